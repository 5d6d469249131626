#pragma once
// orvel-cli: what the commands share. Notices (the system's own texts),
// their causes, progress and the closing summary go to standard error;
// results (rows, the link test's answer, tables, JSON objects) to standard
// output.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "files/file_cause.h"  // Shown, FileCause
#include "files/stop_signals.h"

struct CommandLine;

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // refused or failed
inline constexpr int kExitUsage = 2;

// How this run shows itself, fixed once in main.
struct OutputMode {
  bool quiet = false;     // no progress
  bool json = false;      // results as JSON objects, one a line
  bool terminal = false;  // standard error is a terminal
};
void SetOutputMode(const OutputMode& mode);
const OutputMode& Output();

// Progress on standard error, for one port or file (its name). On a
// terminal a bar redrawn in place; otherwise one line at each tenth, with
// the time and the name, so that a log stays short. Quiet shows nothing.
class Progress {
 public:
  Progress() = default;
  explicit Progress(std::string name) : name_(std::move(name)) {}
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void SetName(const std::string& name) { name_ = name; }
  const std::string& Name() const { return name_; }
  // A new activity: its caption (the window's, such as "导入进度：") and its
  // number of steps; the position starts at 0. With stepBytes (the bytes a
  // step moves on the line) the bar shows the rate reached.
  void Begin(const std::string& caption, int max, int stepBytes = 0);
  // A wait of that many seconds (the erase wait): a log says it once, when
  // it starts, rather than every tenth of it.
  void BeginWait(const std::string& caption, int seconds);
  void Set(int position);
  void Step() { Set(position_ + 1); }
  int Position() const { return position_; }
  int Max() const { return max_; }
  // Ends the bar's line on a terminal, so that what follows starts on its own.
  void Break();

 private:
  void Draw();
  std::string Line() const;
  friend void DrawBoard(bool);
  std::string name_;
  bool open_ = false;  // a bar line is on the terminal without its end
  bool wait_ = false;
  std::string caption_;
  int max_ = 0;
  int position_ = 0;
  int loggedTenth_ = 0;
  int stepBytes_ = 0;
  std::chrono::steady_clock::time_point beganAt_{};
  std::chrono::steady_clock::time_point drawnAt_{};
};

// Several ports at once on a terminal: one live line each, redrawn
// together below whatever notices come meanwhile. Outside a terminal, or
// quiet, each progress goes on logging on its own.
void BeginBoard(const std::vector<Progress*>& lines);
void EndBoard();

// A notice on standard error: the text alone, or "what: text" when a
// command handles several files (what is printed as Shown).
void Notice(const std::string& text);
void Notice(const std::string& what, const std::string& text);
// The cause of the notice just given, in a line of its own; nothing when
// cause is empty.
void Cause(const std::string& cause);
// The cause of a list file's line the import could not list: what the line
// itself holds ("<why>: <list file>"), or else FileCause() for its sound file.
struct ListLineFailure;
std::string ListLineCause(const ListLineFailure& line, const std::string& listPath);
// A result line on standard output (not with --json).
void Result(const std::string& line);

// One JSON object, built field by field and printed on one line.
class Json {
 public:
  Json& Add(const std::string& key, const std::string& value);
  Json& Add(const std::string& key, const char* value) { return Add(key, std::string(value)); }
  Json& Add(const std::string& key, int64_t value);
  Json& Add(const std::string& key, int value) { return Add(key, static_cast<int64_t>(value)); }
  Json& Add(const std::string& key, double value, int decimals);
  Json& Add(const std::string& key, bool value);
  Json& AddNull(const std::string& key);
  // value, or null when it is empty (a cause or an error there is none of).
  Json& AddOrNull(const std::string& key, const std::string& value);
  // value is JSON already (an object or a list).
  Json& AddRaw(const std::string& key, const std::string& value);
  std::string Text() const { return "{" + body_ + "}"; }
  // Prints it on standard output.
  void Print() const;

 private:
  void Key(const std::string& key);
  std::string body_;
};

// The one-line summary every run ends with, on standard error:
// "orvel-cli COMMAND: 3 files ok, 0.4 s" or
// "orvel-cli COMMAND: 2 of 3 files ok, 1 failed, 0.4 s".
class Tally {
 public:
  Tally(std::string command, std::string unit) : command_(std::move(command)), unit_(std::move(unit)) {}
  void Count(bool ok) { (ok ? ok_ : failed_) += 1; }
  int Failed() const { return failed_; }
  // Prints the summary and gives the exit status: 0 when nothing failed.
  int Finish() const;
  double Seconds() const;

 private:
  std::string command_, unit_;
  int ok_ = 0, failed_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The stop request is files/stop_signals.h's (CatchStopSignals,
// StopRequested): once a command has asked for it, a stop from outside ends
// the running operation at its next stop check, closing the port or
// removing its unfinished output first.
//
// Ends the process as the caught stop would have ended it, once output is
// flushed (EndAsStopped): the shell sees 128 + the signal's number (130 for
// Ctrl-C) and a script's loop stops as it would on an uncaught signal. On
// Windows the exit status is kExitFailed, a failure to every batch file.
[[noreturn]] void EndByStopSignal();

// AppDir from --dir (default: the current directory).
void SetAppDirFrom(const CommandLine& line);
// Creates AppDir + name when missing, AppDir included, as the window does
// at start; a failure shows later as the failure to create a file inside it.
void EnsureWorkDir(const std::string& name);

void DrawBoard(bool force);

int RunImport(const CommandLine& line, Progress& progress);
int RunExport(const CommandLine& line, Progress& progress);
int RunList(const CommandLine& line, Progress& progress);
int RunTest(const CommandLine& line, Progress& progress);
int RunDownload(const CommandLine& line, Progress& progress);
int RunUpload(const CommandLine& line, Progress& progress);
// Only in builds with the audio libraries; otherwise it says so in one line.
int RunConvert(const CommandLine& line, Progress& progress);
int RunPlan(const CommandLine& line, Progress& progress);

// Reports a usage error of command ("" for the program itself) and gives
// kExitUsage.
int UsageError(const std::string& command, const std::string& message);
// The exit status once the command has ended with status: standard output
// that could not be written (a full disk, a closed pipe) makes it a failure,
// said on standard error.
int CheckedExit(int status);
