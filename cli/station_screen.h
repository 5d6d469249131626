#pragma once
// What orvel-cli station shows on standard error: on a terminal that takes
// it, one screen redrawn in place (the set, the totals, a row for each
// port); elsewhere one line for each event, with its time and port, so
// that a file or a pipe keeps the station's history.
#include <chrono>
#include <string>
#include <vector>

#include "cli/console.h"
#include "station/station_port.h"
#include "station/station_set.h"
#include "station/trace_log.h"

// One port as the station shows it.
struct StationRow {
  std::string port;  // as the user named it, or the device --port all found
  StationState state = StationState::Waiting;
  std::string absentCause;  // Absent: why the port did not open
  // Placed: the download's activity ("擦除进度：" seconds, "下载进度：" or
  // "校验进度：" pages), done of total; an empty caption before it starts.
  std::string caption;
  int done = 0, total = 0;
  // The last module's result, once there is one.
  bool hasResult = false;
  ModuleEnd lastEnd = ModuleEnd::Pass;
  double lastSeconds = 0;
  std::string lastError, lastCause;
  // The last module passed but the log did not take its record: shown as
  // not logged, never as PASS.
  bool lastUnlogged = false;
  int passed = 0, failed = 0;  // failed: FAIL and STOPPED
};

struct StationTotals {
  int passed = 0, failed = 0;  // failed: FAIL and STOPPED
  int unlogged = 0;            // programmed and checked, but their records not on the disk
  double seconds = 0;          // since the station started
};

// "9 modules passed, 1 failed, yield 90.0 %, 771 modules/h" (", 1 programmed
// but not logged" after the failed when there is one): the totals as the
// screen's second line and the run's closing line give them.
std::string StationTotalsText(const StationTotals& totals);

// What a module that passed shows when the log did not take its record.
inline constexpr char kNotLoggedText[] = "NOT LOGGED";

// A module's result in words: "PASS 11.8 s, verified", "FAIL 3.1 s:
// NOTICE (CAUSE)", "STOPPED 4.0 s: NOTICE (CAUSE)"; a pass whose record is
// not on the disk (logged false): "NOT LOGGED 11.8 s: programmed, verified,
// its record not written".
std::string StationResultText(const ModuleRecord& record, bool logged = true);

class StationScreen {
 public:
  // modelText: the model asked for, or what stands for any. redraw: the
  // screen redrawn in place (else event lines); colour: PASS green, FAIL
  // and STOPPED red; bell: the terminal's bell on each result.
  StationScreen(const StationSet& set, std::string modelText, bool redraw, bool colour, bool bell);

  bool Redraws() const { return redraw_; }
  // Draws the screen anew, at most every 100 ms unless forced; nothing
  // without a screen.
  void Draw(const std::vector<StationRow>& rows, const StationTotals& totals, bool force);
  // One event of port: a line with the time and port, where there is no
  // screen.
  void Event(const std::string& port, const std::string& text);
  // The set, as a line where there is no screen.
  void Begin();
  // The bell, where there is a screen and it is wanted.
  void Bell();
  // A notice above the screen (drawn again below it by the next Draw), or
  // a line of its own.
  void Above(const std::string& text);
  // Leaves the screen as last drawn, the cursor below it.
  void End();

 private:
  // The screen's lines, fitted to a terminal of size (none: as they are).
  std::vector<std::string> Lines(const std::vector<StationRow>& rows, const StationTotals& totals,
                                 const TerminalSize& size) const;
  // What takes the cursor to where the next screen starts, the terminal
  // now being size.
  std::string BackToTop(const TerminalSize& size);
  std::string Row(const StationRow& row, std::size_t nameColumns) const;
  std::string Bar(const StationRow& row) const;
  std::string Coloured(const std::string& text, ModuleEnd end) const;

  const StationSet& set_;
  const std::string modelText_;
  const bool redraw_, colour_, bell_;
  std::size_t drawn_ = 0;  // lines of the screen on the terminal, the cursor below them
  TerminalSize size_;      // the terminal's when they were drawn
  bool cursorHidden_ = false;
  std::chrono::steady_clock::time_point drawnAt_{};
};
