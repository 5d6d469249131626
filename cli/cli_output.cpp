#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "app/app_dir.h"
#include "cli/cli.h"

namespace {

constexpr int kBarCells = 30;
// A bar is redrawn at most this often, and at its end, so that a long run
// does not flood the terminal.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

volatile std::sig_atomic_t gStop = 0;

void OnStopSignal(int) { gStop = 1; }

Progress* gActive = nullptr;  // the progress whose bar a notice must break

}  // namespace

bool Args::Has(const std::string& name) const {
  return values.count(name) != 0 || std::find(switches.begin(), switches.end(), name) != switches.end();
}

std::string Args::Value(const std::string& name, const std::string& fallback) const {
  const auto it = values.find(name);
  return it == values.end() ? fallback : it->second;
}

Progress::Progress(bool quiet) : quiet_(quiet), terminal_(::isatty(STDERR_FILENO) == 1) { gActive = this; }

Progress::~Progress() {
  Break();
  if (gActive == this) gActive = nullptr;
}

void Progress::Begin(const std::string& caption, int max) {
  Break();
  caption_ = caption;
  max_ = std::max(max, 0);
  position_ = 0;
  Draw();
}

void Progress::Set(int position) {
  position = std::clamp(position, 0, max_);
  if (position == position_) return;
  position_ = position;
  Draw();
}

void Progress::Draw() {
  if (quiet_) return;
  if (!terminal_) {
    std::fprintf(stderr, "%s %d/%d\n", caption_.c_str(), position_, max_);
    return;
  }
  const int cells = max_ > 0 ? static_cast<int>(static_cast<int64_t>(position_) * kBarCells / max_) : kBarCells;
  const auto now = std::chrono::steady_clock::now();
  if (open_ && position_ != max_ && position_ != 0 && now - drawnAt_ < kRedrawEvery) return;
  drawnAt_ = now;
  std::fprintf(stderr, "\r%s [%s%s] %d/%d", caption_.c_str(), std::string(static_cast<std::size_t>(cells), '#').c_str(),
               std::string(static_cast<std::size_t>(kBarCells - cells), '.').c_str(), position_, max_);
  std::fflush(stderr);
  open_ = true;
}

void Progress::Break() {
  if (!open_) return;
  std::fputc('\n', stderr);
  open_ = false;
}

void Notice(const std::string& text) {
  if (gActive) gActive->Break();
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

void Notice(const std::string& what, const std::string& text) { Notice(what + ": " + text); }

void Result(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

int UsageError(const std::string& command, const std::string& message) {
  if (gActive) gActive->Break();
  const std::string name = command.empty() ? "orvel-cli" : "orvel-cli " + command;
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", name.c_str(), message.c_str(), name.c_str());
  return kExitUsage;
}

bool StopRequested() { return gStop != 0; }

void CatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a waiting read or sleep returns early
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

void SetAppDirFrom(const Args& args) {
  const std::string dir = args.Value("dir");
  if (!dir.empty()) {
    AppDir = MakeAppDir(dir);
    return;
  }
  char cwd[4096];
  AppDir = MakeAppDir(::getcwd(cwd, sizeof cwd) ? cwd : ".");
}

void EnsureWorkDir(const std::string& name) {
  const std::string path = AppDir + name;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) ::mkdir(path.c_str(), 0755);
}
