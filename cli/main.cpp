// orvel-cli: the window's operations for scripts and production lines.
// Each command is one operation on the same core as the window, with the
// window's checks, bytes and notices; exit status 0 on success, 1 when the
// operation was refused or failed, 2 for a usage error.

#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "cli/console.h"
#include "files/file_routines.h"

namespace {

struct Command {
  const char* name;
  int (*run)(const CommandLine&, Progress&);
};

// What each command of the table runs.
constexpr Command kCommands[] = {
    {"import", RunImport}, {"convert", RunConvert},   {"export", RunExport}, {"list", RunList},
    {"test", RunTest},     {"download", RunDownload}, {"upload", RunUpload}, {"plan", RunPlan},
    {"station", RunStation},
};

int Run(int argc, const char* const* argv) {
  if (argc < 2) {
    std::fputs(HelpText(Documentation(), "").c_str(), stderr);
    return kExitUsage;
  }
  const Parsed parsed = ParseCommandLine(argc, argv);
  const CommandLine& line = parsed.line;
  if (parsed.error) return UsageError(line.command, *parsed.error);
  if (line.action == CommandLine::Action::Version) {
    std::puts("orvel-cli " ORVEL_VERSION " (" ORVEL_BUILT_FOR ")");
    return kExitOk;
  }
  if (line.action == CommandLine::Action::Help) {
    std::fputs(HelpText(parsed.doc, line.command).c_str(), stdout);
    return kExitOk;
  }
  // Several orvel-cli processes may read one sound set at once, one
  // adapter each.
  SetSharedReading(true);
  OutputMode mode;
  mode.quiet = line.quiet;
  mode.json = line.json;
  mode.terminal = StderrIsTerminal();
  SetOutputMode(mode);
  Progress progress;
  for (const Command& c : kCommands)
    if (line.command == c.name) return c.run(line, progress);
  return UsageError("", "unknown command " + line.command);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = PrepareConsole(argc, argv);
  std::vector<const char*> texts;
  for (const std::string& a : arguments) texts.push_back(a.c_str());
  return CheckedExit(Run(static_cast<int>(texts.size()), texts.data()));
}
