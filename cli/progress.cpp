/*
 * Shows progress on stderr in one of three forms: log lines when it is no terminal, one bar
 * redrawn in place, or a board with a line for each of several Progress objects. Begin or
 * BeginWait sets the range, Set moves within it, and Draw picks the form. The open bar and the
 * board are shared by all Progress objects. Begin, Set and the board functions call each other
 * while holding WritingLock, so the same thread must be able to take that lock again.
 */
#include "cli/progress.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "cli/cli.h"
#include "cli/console.h"
#include "files/file_cause.h"

namespace {

constexpr int kBarCells = 30;
// A bar is redrawn at most this often, and at its end, so that a long run
// does not flood the terminal.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

Progress* gOpenBar = nullptr;  // the progress whose bar line is open on the terminal
std::vector<Progress*> gBoard;  // the live lines of several ports
bool gBoardDrawn = false;       // they stand below the last notice
std::chrono::steady_clock::time_point gBoardAt{};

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

void BreakOpenBar() {
  if (gOpenBar) gOpenBar->Break();
}

// Moves up over the board, clears to the end of the screen, writes the text and draws the board
// anew beneath it. The text has to end in a newline, or the board's first line would erase its
// last one.
void WriteAboveBoard(const std::string& text) {
  const bool board = !gBoard.empty() && gBoardDrawn;
  if (board) std::fprintf(stderr, "\x1b[%zuA\x1b[J", gBoard.size());
  std::fputs(text.c_str(), stderr);
  if (board) {
    // The old lines are gone, so DrawBoard must not move the cursor up over them again.
    gBoardDrawn = false;
    DrawBoard(true);
  }
  std::fflush(stderr);
}

Progress::~Progress() { Break(); }

void Progress::Begin(const std::string& caption, int max, int stepBytes) {
  std::lock_guard lock(WritingLock());
  // Ends the line of the previous run before its state is overwritten, so the finished bar stays
  // readable.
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
  std::lock_guard lock(WritingLock());
  Break();
  caption_ = caption;
  max_ = std::max(seconds, 0);
  position_ = 0;
  stepBytes_ = 0;
  wait_ = true;
  if (Output().quiet) return;
  if (Output().terminal) {
    Draw();
    return;
  }
  // Draw logs nothing for a wait, so this one line announces it with its full length.
  std::fprintf(stderr, "%s %s%s%s %d s\n", Now().c_str(), Shown(name_).c_str(), name_.empty() ? "" : " ",
               caption_.c_str(), max_);
  std::fflush(stderr);
}

void Progress::Set(int position) {
  position = std::clamp(position, 0, max_);
  if (position == position_) return;
  std::lock_guard lock(WritingLock());
  position_ = position;
  Draw();
}

void Progress::Draw() {
  if (Output().quiet) return;
  if (!Output().terminal) {
    if (wait_) return;
    // Logs once for each new tenth: with a maximum of 250, position 24 prints nothing, 25 prints
    // 10%, and a jump to 130 prints a single line. An empty range counts as complete. The 64-bit
    // product keeps large positions from overflowing.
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
    // The first and last positions are forced past the redraw limit, so the end state is not left
    // undrawn.
    DrawBoard(position_ == max_ || position_ == 0);
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (open_ && position_ != max_ && position_ != 0 && now - drawnAt_ < kRedrawEvery) return;
  // Another bar still open would be overwritten by the carriage return below, so its line is ended
  // first.
  if (gOpenBar && gOpenBar != this) gOpenBar->Break();
  drawnAt_ = now;
  std::fprintf(stderr, "\r%s", Line().c_str());
  std::fflush(stderr);
  open_ = true;
  gOpenBar = this;
}

std::string Progress::Line() const {
  // Rounds down, so 99 of 100 fills 29 cells and the bar is full only at the maximum.
  const int cells = max_ > 0 ? static_cast<int>(static_cast<int64_t>(position_) * kBarCells / max_) : kBarCells;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - beganAt_).count();
  // No rate in the first tenth of a second, when the quotient would mean little. Later, 50 steps
  // of 1024 bytes in 2 seconds give 25.6 kB/s.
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

// Keeps bare pointers, so the Progress objects must outlive the board until EndBoard. Without a
// terminal the board stays empty and each Progress logs for itself.
void BeginBoard(const std::vector<Progress*>& lines) {
  std::lock_guard lock(WritingLock());
  BreakOpenBar();
  if (Output().quiet || !Output().terminal) return;
  gBoard = lines;
  gBoardDrawn = false;
  DrawBoard(true);
}

void EndBoard() {
  std::lock_guard lock(WritingLock());
  if (!gBoard.empty()) DrawBoard(true);
  gBoard.clear();
  gBoardDrawn = false;
}

void DrawBoard(bool force) {
  std::lock_guard lock(WritingLock());
  if (gBoard.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && gBoardDrawn && now - gBoardAt < kRedrawEvery) return;
  gBoardAt = now;
  std::size_t width = 0;
  for (const Progress* p : gBoard) width = std::max(width, Shown(p->name_).size());
  // Every line ends in a newline, which leaves the cursor below the board; moving up by its size
  // returns to the first line. A first draw has nothing to move over.
  std::string text = gBoardDrawn ? "\x1b[" + std::to_string(gBoard.size()) + "A" : "";
  for (const Progress* p : gBoard) {
    const std::string name = Shown(p->name_);
    // Erasing each line first leaves no remains of a longer text. The padding cannot go negative,
    // since width is the longest name, and "..." stands until a caption is set.
    text += "\r\x1b[2K" + name + std::string(width - name.size() + 2, ' ') + (p->caption_.empty() ? "..." : p->Line()) + "\n";
  }
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  gBoardDrawn = true;
}

void Progress::Break() {
  std::lock_guard lock(WritingLock());
  // Forgets this bar even when its line is already closed, so that the destructor leaves no
  // dangling pointer in gOpenBar.
  if (gOpenBar == this) gOpenBar = nullptr;
  if (!open_) return;
  std::fputc('\n', stderr);
  open_ = false;
}
