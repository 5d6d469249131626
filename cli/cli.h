#pragma once
// orvel-cli: what the commands share. Notices (the system's own texts) and
// progress go to standard error, results (rows, the link test's answer) to
// standard output.
#include <chrono>
#include <map>
#include <string>
#include <vector>

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // refused or failed
inline constexpr int kExitUsage = 2;

// A command line after parsing: option values by name (without "--"),
// switches, and the remaining arguments in order.
struct Args {
  std::map<std::string, std::string> values;
  std::vector<std::string> switches;
  std::vector<std::string> operands;

  bool Has(const std::string& name) const;
  std::string Value(const std::string& name, const std::string& fallback = {}) const;
};

// Progress on standard error: a redrawn bar when it is a terminal, one line
// per step otherwise. Quiet shows nothing.
class Progress {
 public:
  explicit Progress(bool quiet);
  ~Progress();
  // A new activity: its caption (the window's, such as "导入进度：") and its
  // number of steps; the position starts at 0.
  void Begin(const std::string& caption, int max);
  void Set(int position);
  void Step() { Set(position_ + 1); }
  int Position() const { return position_; }
  int Max() const { return max_; }
  // Ends the bar's line on a terminal, so that a notice starts on its own.
  void Break();

 private:
  void Draw();
  bool quiet_;
  bool terminal_;
  bool open_ = false;  // a bar line is on the terminal without its end
  std::string caption_;
  int max_ = 0;
  int position_ = 0;
  std::chrono::steady_clock::time_point drawnAt_{};
};

// A notice on standard error: the text alone, or "what: text" when a
// command handles several files.
void Notice(const std::string& text);
void Notice(const std::string& what, const std::string& text);
// A result line on standard output.
void Result(const std::string& line);

// Set by SIGINT or SIGTERM once a link command has asked for them: the
// running operation ends at its next stop check, closing the port first.
bool StopRequested();
void CatchStopSignals();

// AppDir from --dir (default: the current directory).
void SetAppDirFrom(const Args& args);
// Creates AppDir + name when missing, as the window does at start; a
// failure shows later as the failure to create a file inside it.
void EnsureWorkDir(const std::string& name);

int RunImport(const Args& args, Progress& progress);
int RunExport(const Args& args, Progress& progress);
int RunList(const Args& args, Progress& progress);
int RunTest(const Args& args, Progress& progress);
int RunDownload(const Args& args, Progress& progress);
int RunUpload(const Args& args, Progress& progress);

// Reports a usage error of command ("" for the program itself) and gives
// kExitUsage.
int UsageError(const std::string& command, const std::string& message);
