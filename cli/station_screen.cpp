#include "cli/station_screen.h"

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <mutex>

#include "cli/cli.h"
#include "cli/text_columns.h"
#include "files/file_cause.h"

namespace {

// "1 sound", "3 sounds", "24 pages".
std::string Counted(int64_t count, const std::string& unit) {
  return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

constexpr int kBarCells = 20;
// The screen is redrawn at most this often for progress, so that eight
// ports' pages do not flood the terminal.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

// ANSI sequences: the cursor up n lines, the cursor to the window's top
// with the window erased, a line erased, the lines below erased, automatic
// wrapping off and on (a row longer than the terminal is cut, so that it
// stays one line and the cursor movement stays right), the cursor hidden
// and shown, colours.
std::string Up(std::size_t lines) { return "\x1b[" + std::to_string(lines) + "A"; }
constexpr char kTopErased[] = "\x1b[H\x1b[J";
constexpr char kEraseLine[] = "\r\x1b[2K";
constexpr char kEraseBelow[] = "\x1b[J";
constexpr char kWrapOff[] = "\x1b[?7l";
constexpr char kWrapOn[] = "\x1b[?7h";
constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kShowCursor[] = "\x1b[?25h";
constexpr char kGreen[] = "\x1b[32m";
constexpr char kRed[] = "\x1b[31m";
constexpr char kPlain[] = "\x1b[0m";

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Padded(const std::string& text, std::size_t columns) {
  const std::size_t has = TextColumns(text);
  return has >= columns ? text : text + std::string(columns - has, ' ');
}

// "0:05:12".
std::string ClockText(double seconds) {
  const long whole = static_cast<long>(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  return text;
}

// The longest a progress caption is, in columns: every activity's caption
// is five wide characters.
constexpr std::size_t kCaptionColumns = 10;

}  // namespace

std::string StationTotalsText(const StationTotals& totals) {
  const int modules = totals.passed + totals.failed + totals.unlogged;
  std::string text = Counted(totals.passed, "module") + " passed, " + std::to_string(totals.failed) + " failed";
  if (totals.unlogged > 0) text += ", " + std::to_string(totals.unlogged) + " programmed but not logged";
  if (modules == 0) return text;
  text += ", yield " + Fixed(100.0 * totals.passed / modules, 1) + " %";
  if (totals.seconds > 0) text += ", " + Fixed(modules * 3600.0 / totals.seconds, 0) + " modules/h";
  return text;
}

std::string StationResultText(const ModuleRecord& record, bool logged) {
  const bool unlogged = !logged && record.end == ModuleEnd::Pass;
  std::string text = std::string(unlogged ? kNotLoggedText : ModuleEndText(record.end)) + " " +
                     Fixed(record.seconds, 1) + " s";
  if (unlogged) return text + ": programmed, " + (record.verified ? "verified" : "not verified") + ", its record not written";
  if (record.end == ModuleEnd::Pass) return text + (record.verified ? ", verified" : ", not verified");
  if (!record.error.empty()) text += ": " + record.error;
  if (!record.cause.empty()) text += " (" + record.cause + ")";
  return text;
}

StationScreen::StationScreen(const StationSet& set, std::string modelText, bool redraw, bool colour, bool bell)
    : set_(set), modelText_(std::move(modelText)), redraw_(redraw), colour_(colour), bell_(bell) {}

void StationScreen::Begin() {
  if (redraw_) return;
  Notice(IsoTimeText(std::chrono::system_clock::now()) + " set " + Shown(set_.name) + ": " + Counted(set_.sounds, "sound") +
         ", " + Counted(set_.pages, "page") + ", " + modelText_ +
         ", SHA-256 " + set_.sha256);
}

void StationScreen::Event(const std::string& port, const std::string& text) {
  if (redraw_) return;
  Notice(IsoTimeText(std::chrono::system_clock::now()) + " " + Shown(port) + " " + text);
}

void StationScreen::Bell() {
  if (!redraw_ || !bell_) return;
  std::lock_guard lock(WritingLock());
  std::fputc('\a', stderr);
  std::fflush(stderr);
}

void StationScreen::Above(const std::string& text) {
  std::lock_guard lock(WritingLock());
  if (redraw_ && drawn_ > 0) {
    std::fputs((BackToTop(StderrTerminalSize()) + "\r" + kEraseBelow).c_str(), stderr);
    drawn_ = 0;
  }
  Notice(text);
}

void StationScreen::Draw(const std::vector<StationRow>& rows, const StationTotals& totals, bool force) {
  if (!redraw_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && drawn_ > 0 && now - drawnAt_ < kRedrawEvery) return;
  drawnAt_ = now;
  const TerminalSize size = StderrTerminalSize();
  const std::vector<std::string> lines = Lines(rows, totals, size);
  std::string text = BackToTop(size);
  if (!cursorHidden_) text += kHideCursor;
  cursorHidden_ = true;
  text += kWrapOff;
  for (const std::string& line : lines) text += kEraseLine + line + "\n";
  // A screen with fewer lines than the one before leaves none of it below.
  text += kEraseBelow;
  text += kWrapOn;
  std::lock_guard lock(WritingLock());
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = lines.size();
}

void StationScreen::End() {
  if (!redraw_ || !cursorHidden_) return;
  std::lock_guard lock(WritingLock());
  std::fputs(kShowCursor, stderr);
  std::fflush(stderr);
  cursorHidden_ = false;
  drawn_ = 0;
}

std::string StationScreen::BackToTop(const TerminalSize& size) {
  // A resized terminal may have rewrapped the lines drawn or moved them up:
  // counting them back up would leave some of them above the new screen.
  std::string text;
  if (drawn_ > 0) text = size == size_ ? Up(drawn_) : kTopErased;
  size_ = size;
  return text;
}

std::vector<std::string> StationScreen::Lines(const std::vector<StationRow>& rows, const StationTotals& totals,
                                              const TerminalSize& size) const {
  std::vector<std::string> lines;
  lines.push_back("orvel-cli station  set " + Shown(set_.name) + ": " + Counted(set_.sounds, "sound") + ", " +
                  Counted(set_.pages, "page") + ", " + modelText_ + ", SHA-256 " + set_.sha256);
  lines.push_back(StationTotalsText(totals) + "  " + ClockText(totals.seconds));
  // Below the terminal's height, the cursor on its last line, so that no
  // redraw scrolls: the ports beyond it summed up in one line.
  const std::size_t room = size.lines > 1 ? static_cast<std::size_t>(size.lines - 1) : SIZE_MAX;
  std::size_t shown = rows.size();
  if (lines.size() + rows.size() > room) shown = room > lines.size() + 1 ? room - lines.size() - 1 : 0;
  std::size_t nameColumns = 4;
  for (const StationRow& row : rows) nameColumns = std::max(nameColumns, TextColumns(Shown(row.port)));
  for (std::size_t i = 0; i < shown; ++i) lines.push_back(Row(rows[i], nameColumns));
  if (shown < rows.size()) {
    std::string rest = "… " + Counted(static_cast<int64_t>(rows.size() - shown), "more port") + ":";
    const StationState states[] = {StationState::Placed, StationState::Remove, StationState::Waiting,
                                   StationState::Absent, StationState::Stopped};
    const char* separator = " ";
    for (StationState state : states) {
      const auto count = std::count_if(rows.begin() + static_cast<std::ptrdiff_t>(shown), rows.end(),
                                       [&](const StationRow& row) { return row.state == state; });
      if (count == 0) continue;
      rest += separator + std::to_string(count) + " " + StationStateText(state);
      separator = ", ";
    }
    lines.push_back(rest);
  }
  if (rows.empty()) lines.push_back("no serial device present: waiting for one");
  if (lines.size() > room) lines.resize(room);
  if (size.columns > 0)
    for (std::string& line : lines) line = CutToColumns(line, static_cast<std::size_t>(size.columns));
  return lines;
}

std::string StationScreen::Row(const StationRow& row, std::size_t nameColumns) const {
  std::string line = Padded(Shown(row.port), nameColumns + 2) + Padded(StationStateText(row.state), 9) +
                     Padded(std::to_string(row.passed) + " passed, " + std::to_string(row.failed) + " failed", 22) +
                     Bar(row);
  if (row.state == StationState::Absent) {
    line += "  " + row.absentCause;
  } else if (row.hasResult) {
    std::string last = std::string(row.lastUnlogged ? kNotLoggedText : ModuleEndText(row.lastEnd)) + " " +
                       Fixed(row.lastSeconds, 1) + " s";
    if (!row.lastError.empty()) last += ": " + row.lastError;
    if (!row.lastCause.empty()) last += " (" + row.lastCause + ")";
    line += "  " + Coloured(last, row.lastUnlogged ? ModuleEnd::Fail : row.lastEnd);
  }
  return line;
}

// The download's activity while a module is placed, or as many blanks, so
// that the last results stand in one column.
std::string StationScreen::Bar(const StationRow& row) const {
  const std::string most = std::to_string(std::max<int64_t>(set_.pages, 99));
  const std::size_t columns = kCaptionColumns + 2 + kBarCells + 2 + 2 * most.size() + 1;
  if (row.state != StationState::Placed || row.caption.empty()) return std::string(columns, ' ');
  const int cells = row.total > 0 ? static_cast<int>(static_cast<int64_t>(row.done) * kBarCells / row.total) : 0;
  return Padded(row.caption + " [" + std::string(static_cast<std::size_t>(cells), '#') +
                    std::string(static_cast<std::size_t>(kBarCells - cells), '.') + "] " + std::to_string(row.done) +
                    "/" + std::to_string(row.total),
                columns);
}

std::string StationScreen::Coloured(const std::string& text, ModuleEnd end) const {
  if (!colour_) return text;
  return (end == ModuleEnd::Pass ? kGreen : kRed) + text + kPlain;
}
