/*
 * Writes what the commands have to say to the two standard streams and turns a failed write into
 * the exit status. Lines from any thread pass through one lock, and an open progress bar is broken
 * off before each, so that text and bar do not mix on a terminal. The first error on standard
 * output is kept in an atomic, told once by whichever caller asks first, and looked at again by
 * CheckedExit after the last flush. A few helpers at the end check the operands and set AppDir.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "cli/console.h"
#include "files/app_dir.h"
#include "files/file_routines.h"
#include "list/list_import.h"

namespace {

// errno of the first failed write to standard output; read by the
// station's watching thread while ports write.
std::atomic<int> gOutputError{0};
std::atomic<bool> gOutputFailureSaid{false};

void KeepOutputError(int error) {
  // Only the first error is stored: the exchange succeeds while the value is still 0. An error of
  // 0 becomes EIO, since 0 means that nothing failed.
  int none = 0;
  gOutputError.compare_exchange_strong(none, error != 0 ? error : EIO);
}

OutputMode gMode;

}  // namespace

void SetOutputMode(const OutputMode& mode) { gMode = mode; }
const OutputMode& Output() { return gMode; }

std::recursive_mutex& WritingLock() {
  // Recursive, because a caller that already holds the lock may call Notice or OutputLine, which
  // take it again.
  static std::recursive_mutex writing;
  return writing;
}

void OutputLine(const std::string& line) {
  std::lock_guard lock(WritingLock());
  // The bar and the row may share one terminal: the row starts a line.
  BreakOpenBar();
  // Flushed line by line, so that a full disk or closed pipe shows at the row that met it.
  if (std::fprintf(stdout, "%s\n", line.c_str()) < 0 || std::fflush(stdout) != 0) KeepOutputError(errno);
}

bool OutputFailed() { return gOutputError != 0; }

std::string OutputFailureOnce() {
  // The error is tested first, so that asking before any failure does not use up the single
  // telling.
  if (gOutputError == 0 || gOutputFailureSaid.exchange(true)) return {};
  return std::string("orvel-cli: standard output: ") + std::strerror(gOutputError);
}

void Notice(const std::string& text) {
  std::lock_guard lock(WritingLock());
  BreakOpenBar();
  WriteAboveBoard(text + "\n");
}

void Notice(const std::string& what, const std::string& text) { Notice(Shown(what) + ": " + text); }

void Cause(const std::string& cause) {
  if (!cause.empty()) Notice(cause);
}

void Result(const std::string& line) {
  if (!gMode.json) OutputLine(line);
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
  std::lock_guard lock(WritingLock());
  BreakOpenBar();
  const std::string name = command.empty() ? "orvel-cli" : "orvel-cli " + command;
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", name.c_str(), message.c_str(), name.c_str());
  return kExitUsage;
}

void EndByStopSignal() {
  {
    std::lock_guard lock(WritingLock());
    BreakOpenBar();
    std::fflush(stdout);
    std::fflush(stderr);
  }
  EndAsStopped(kExitFailed);
}

int CheckedExit(int status) {
  // The flush brings out errors of text still buffered; ferror catches an earlier failed write
  // that was not recorded, whose errno is gone.
  if (std::fflush(stdout) != 0) KeepOutputError(errno);
  if (std::ferror(stdout)) KeepOutputError(EIO);
  if (!OutputFailed()) return status;
  const std::string said = OutputFailureOnce();
  if (!said.empty()) Notice(said);
  return status == kExitOk ? kExitFailed : status;
}

int SetOperandsError(const CommandLine& line, const std::string& command) {
  const std::vector<std::string>& given = line.operands;
  if (given.empty()) return UsageError(command, "no list file or sound file given");
  if (given.size() > 1 && std::any_of(given.begin(), given.end(), IsListFileName))
    return UsageError(command, "a list file goes alone");
  return 0;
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
