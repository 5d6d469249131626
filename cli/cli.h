#pragma once
// orvel-cli: what the commands share. Notices (the system's own texts),
// their causes, progress and the closing summary go to standard error;
// results (rows, the link test's answer, tables, JSON objects) to standard
// output.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cli/progress.h"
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
// Standard output and error are written from several threads at once when
// several ports run: every writer holds this lock, so that each line goes
// out whole.
std::recursive_mutex& WritingLock();
// A line on standard output whatever the mode (a result, a JSON line),
// starting a line of its own below an open bar; a failed write is kept for
// CheckedExit.
void OutputLine(const std::string& line);
// Whether a write to standard output has failed (a full disk, a closed
// pipe): a run that goes on writes nothing more there that anyone reads.
bool OutputFailed();
// The failure said in words, "orvel-cli: standard output: Broken pipe",
// the first time it is asked for once a write failed; empty otherwise, so
// that it is said once, when it is first seen or else by CheckedExit.
std::string OutputFailureOnce();

// A notice on standard error: the text alone, or "what: text" when a
// command handles several files (what is printed as Shown).
void Notice(const std::string& text);
void Notice(const std::string& what, const std::string& text);
// The cause of the notice just given, in a line of its own; nothing when
// cause is empty.
void Cause(const std::string& cause);
// A result line on standard output (not with --json).
void Result(const std::string& line);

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

// The set download, plan and station take: a list file alone, or sound
// files. 0 when the operands are that; else command's usage error (its
// status).
int SetOperandsError(const CommandLine& line, const std::string& command);

// AppDir from --dir (default: the current directory).
void SetAppDirFrom(const CommandLine& line);
// Creates AppDir + name when missing, AppDir included, as the window does
// at start; a failure shows later as the failure to create a file inside it.
void EnsureWorkDir(const std::string& name);

int RunImport(const CommandLine& line, Progress& progress);
int RunExport(const CommandLine& line, Progress& progress);
int RunList(const CommandLine& line, Progress& progress);
int RunTest(const CommandLine& line, Progress& progress);
int RunDownload(const CommandLine& line, Progress& progress);
int RunUpload(const CommandLine& line, Progress& progress);
// Only in builds with the audio libraries; otherwise it says so in one line.
int RunConvert(const CommandLine& line, Progress& progress);
int RunPlan(const CommandLine& line, Progress& progress);
// Runs until stopped (a stop signal, or --count passed modules).
int RunStation(const CommandLine& line, Progress& progress);

// Reports a usage error of command ("" for the program itself) and gives
// kExitUsage.
int UsageError(const std::string& command, const std::string& message);
// The exit status once the command has ended with status: standard output
// that could not be written (a full disk, a closed pipe) makes it a failure,
// said on standard error unless already said.
int CheckedExit(int status);
