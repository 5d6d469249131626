#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "cli/console.h"
#include "files/app_dir.h"
#include "files/file_routines.h"
#include "files/json_text.h"
#include "list/list_import.h"

namespace {

constexpr int kBarCells = 30;
// A bar is redrawn at most this often, and at its end, so that a long run
// does not flood the terminal.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

int gOutputError = 0;  // errno of the first failed write to standard output

// Writes one line of results; a failure is kept for the exit status.
void OutputLine(const std::string& line) {
  if (std::fprintf(stdout, "%s\n", line.c_str()) < 0 || std::fflush(stdout) != 0) {
    if (gOutputError == 0) gOutputError = errno != 0 ? errno : EIO;
  }
}

OutputMode gMode;
// Standard output and error are written from several threads at once when
// several ports run; each line goes out whole.
std::recursive_mutex gWriting;
Progress* gOpenBar = nullptr;  // the progress whose bar line is open on the terminal
std::vector<Progress*> gBoard;  // the live lines of several ports
bool gBoardDrawn = false;       // they stand below the last notice
std::chrono::steady_clock::time_point gBoardAt{};

void BreakOpenBar() {
  if (gOpenBar) gOpenBar->Break();
}

std::string Now() {
  const std::time_t t = std::time(nullptr);
  const std::tm local = LocalTime(t);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string RateText(int64_t bytesPerSecond) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f kB/s", static_cast<double>(bytesPerSecond) / 1000.0);
  return text;
}

}  // namespace

void SetOutputMode(const OutputMode& mode) { gMode = mode; }
const OutputMode& Output() { return gMode; }

Progress::~Progress() { Break(); }

void Progress::Begin(const std::string& caption, int max, int stepBytes) {
  std::lock_guard lock(gWriting);
  Break();
  stepBytes_ = stepBytes;
  beganAt_ = std::chrono::steady_clock::now();
  caption_ = caption;
  max_ = std::max(max, 0);
  position_ = 0;
  loggedTenth_ = 0;
  wait_ = false;
  Draw();
}

void Progress::BeginWait(const std::string& caption, int seconds) {
  std::lock_guard lock(gWriting);
  Break();
  caption_ = caption;
  max_ = std::max(seconds, 0);
  position_ = 0;
  stepBytes_ = 0;
  wait_ = true;
  if (gMode.quiet) return;
  if (gMode.terminal) {
    Draw();
    return;
  }
  std::fprintf(stderr, "%s %s%s%s %d s\n", Now().c_str(), Shown(name_).c_str(), name_.empty() ? "" : " ",
               caption_.c_str(), max_);
  std::fflush(stderr);
}

void Progress::Set(int position) {
  position = std::clamp(position, 0, max_);
  if (position == position_) return;
  std::lock_guard lock(gWriting);
  position_ = position;
  Draw();
}

void Progress::Draw() {
  if (gMode.quiet) return;
  if (!gMode.terminal) {
    if (wait_) return;
    const int tenth = max_ > 0 ? static_cast<int>(static_cast<int64_t>(position_) * 10 / max_) : 10;
    if (tenth <= loggedTenth_) return;
    loggedTenth_ = tenth;
    std::fprintf(stderr, "%s %s%s%s %d%% %d/%d\n", Now().c_str(), Shown(name_).c_str(), name_.empty() ? "" : " ",
                 caption_.c_str(), max_ > 0 ? static_cast<int>(static_cast<int64_t>(position_) * 100 / max_) : 100,
                 position_, max_);
    std::fflush(stderr);
    return;
  }
  if (std::find(gBoard.begin(), gBoard.end(), this) != gBoard.end()) {
    DrawBoard(position_ == max_ || position_ == 0);
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (open_ && position_ != max_ && position_ != 0 && now - drawnAt_ < kRedrawEvery) return;
  if (gOpenBar && gOpenBar != this) gOpenBar->Break();
  drawnAt_ = now;
  std::fprintf(stderr, "\r%s", Line().c_str());
  std::fflush(stderr);
  open_ = true;
  gOpenBar = this;
}

std::string Progress::Line() const {
  const int cells = max_ > 0 ? static_cast<int>(static_cast<int64_t>(position_) * kBarCells / max_) : kBarCells;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - beganAt_).count();
  const bool rate = stepBytes_ > 0 && position_ > 0 && seconds > 0.1;
  std::string line = caption_ + " [" + std::string(static_cast<std::size_t>(cells), '#') +
                     std::string(static_cast<std::size_t>(kBarCells - cells), '.') + "] " + std::to_string(position_) +
                     "/" + std::to_string(max_) + (wait_ ? " s" : "");
  // Appended, not added: MinGW-w64's GCC 12 takes " " + a temporary for an
  // overlapping copy (-Wrestrict) and warns.
  if (rate)
    line.append(" ").append(RateText(static_cast<int64_t>(position_ * static_cast<double>(stepBytes_) / seconds)));
  return line;
}

void BeginBoard(const std::vector<Progress*>& lines) {
  std::lock_guard lock(gWriting);
  BreakOpenBar();
  if (gMode.quiet || !gMode.terminal) return;
  gBoard = lines;
  gBoardDrawn = false;
  DrawBoard(true);
}

void EndBoard() {
  std::lock_guard lock(gWriting);
  if (!gBoard.empty()) DrawBoard(true);
  gBoard.clear();
  gBoardDrawn = false;
}

void DrawBoard(bool force) {
  std::lock_guard lock(gWriting);
  if (gBoard.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && gBoardDrawn && now - gBoardAt < kRedrawEvery) return;
  gBoardAt = now;
  std::size_t width = 0;
  for (const Progress* p : gBoard) width = std::max(width, Shown(p->name_).size());
  std::string text = gBoardDrawn ? "\x1b[" + std::to_string(gBoard.size()) + "A" : "";
  for (const Progress* p : gBoard) {
    const std::string name = Shown(p->name_);
    text += "\r\x1b[2K" + name + std::string(width - name.size() + 2, ' ') + (p->caption_.empty() ? "..." : p->Line()) + "\n";
  }
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  gBoardDrawn = true;
}

void Progress::Break() {
  std::lock_guard lock(gWriting);
  if (gOpenBar == this) gOpenBar = nullptr;
  if (!open_) return;
  std::fputc('\n', stderr);
  open_ = false;
}

void Notice(const std::string& text) {
  std::lock_guard lock(gWriting);
  BreakOpenBar();
  // Above the live lines of several ports, which are drawn again below it.
  const bool board = !gBoard.empty() && gBoardDrawn;
  if (board) std::fprintf(stderr, "\x1b[%zuA\x1b[J", gBoard.size());
  std::fprintf(stderr, "%s\n", text.c_str());
  if (board) {
    gBoardDrawn = false;
    DrawBoard(true);
  }
  std::fflush(stderr);
}

void Notice(const std::string& what, const std::string& text) { Notice(Shown(what) + ": " + text); }

void Cause(const std::string& cause) {
  if (!cause.empty()) Notice(cause);
}

std::string ListLineCause(const ListLineFailure& line, const std::string& listPath) {
  std::string why;
  switch (line.fault) {
    case ListLineFault::None: return FileCause();
    case ListLineFault::Overlong: why = "the line is longer than " + std::to_string(kListLineMax) + " bytes"; break;
    case ListLineFault::Nul: why = "the line holds a NUL byte"; break;
    case ListLineFault::Utf16Nul:
      why = "the line holds a NUL byte (the file looks like UTF-16 without a byte-order mark)";
      break;
  }
  return why + ": " + Shown(listPath);
}

void Result(const std::string& line) {
  if (gMode.json) return;
  std::lock_guard lock(gWriting);
  // The bar and the row may share one terminal: the row starts a line.
  BreakOpenBar();
  OutputLine(line);
}

void Json::Key(const std::string& key) {
  if (!body_.empty()) body_ += ",";
  body_ += JsonText(key) + ":";
}

Json& Json::Add(const std::string& key, const std::string& value) {
  Key(key);
  body_ += JsonText(value);
  return *this;
}

Json& Json::Add(const std::string& key, int64_t value) {
  Key(key);
  body_ += std::to_string(value);
  return *this;
}

Json& Json::Add(const std::string& key, double value, int decimals) {
  Key(key);
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  body_ += text;
  return *this;
}

Json& Json::Add(const std::string& key, bool value) {
  Key(key);
  body_ += value ? "true" : "false";
  return *this;
}

Json& Json::AddNull(const std::string& key) {
  Key(key);
  body_ += "null";
  return *this;
}

Json& Json::AddOrNull(const std::string& key, const std::string& value) {
  return value.empty() ? AddNull(key) : Add(key, value);
}

Json& Json::AddRaw(const std::string& key, const std::string& value) {
  Key(key);
  body_ += value;
  return *this;
}

void Json::Print() const {
  std::lock_guard lock(gWriting);
  BreakOpenBar();
  OutputLine(Text());
}

double Tally::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

int Tally::Finish() const {
  const int total = ok_ + failed_;
  const std::string units = unit_ + (total == 1 ? "" : "s");
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", Seconds());
  std::string line = "orvel-cli " + command_ + ": ";
  if (failed_ == 0)
    line += std::to_string(total) + " " + units + " ok";
  else
    line += std::to_string(ok_) + " of " + std::to_string(total) + " " + units + " ok, " + std::to_string(failed_) +
            " failed";
  Notice(line + ", " + seconds);
  return failed_ == 0 ? kExitOk : kExitFailed;
}

int UsageError(const std::string& command, const std::string& message) {
  std::lock_guard lock(gWriting);
  BreakOpenBar();
  const std::string name = command.empty() ? "orvel-cli" : "orvel-cli " + command;
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", name.c_str(), message.c_str(), name.c_str());
  return kExitUsage;
}

void EndByStopSignal() {
  {
    std::lock_guard lock(gWriting);
    BreakOpenBar();
    std::fflush(stdout);
    std::fflush(stderr);
  }
  EndAsStopped(kExitFailed);
}

int CheckedExit(int status) {
  if (std::fflush(stdout) != 0 && gOutputError == 0) gOutputError = errno;
  if (gOutputError == 0 && std::ferror(stdout)) gOutputError = EIO;
  if (gOutputError == 0) return status;
  std::lock_guard lock(gWriting);
  BreakOpenBar();
  std::fprintf(stderr, "orvel-cli: standard output: %s\n", std::strerror(gOutputError));
  return status == kExitOk ? kExitFailed : status;
}

void SetAppDirFrom(const CommandLine& line) {
  const std::string& dir = line.dir;
  if (!dir.empty()) {
    AppDir = MakeAppDir(dir);
    return;
  }
  AppDir = MakeAppDir(CurrentDir());
}

void EnsureWorkDir(const std::string& name) { MakeDirs(AppDir + name); }
