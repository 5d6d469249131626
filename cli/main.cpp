// orvel-cli: the window's operations for scripts and production lines.
// Each command is one operation on the same core as the window, with the
// window's checks, bytes and notices; exit status 0 on success, 1 when the
// operation was refused or failed, 2 for a usage error.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/file_routines.h"
#include "cli/cli.h"

namespace {

struct Command {
  const char* name;
  const char* summary;
  const char* help;
  std::vector<const char*> valueOptions;   // take a value: --dir DIR or --dir=DIR
  std::vector<const char*> switchOptions;  // stand alone
  int (*run)(const Args&, Progress&);
};

const char kProgramHelp[] =
    "usage: orvel-cli COMMAND [OPTIONS] [ARGUMENTS]\n"
    "\n"
    "The ORVEL voice module manager's operations without its window.\n"
    "\n"
    "commands:\n";

const char kProgramHelpEnd[] =
    "\n"
    "Every command takes --help, and --quiet to leave out the progress.\n"
    "Notices go to standard error, results to standard output.\n"
    "Exit status: 0 done, 1 refused or failed, 2 usage error.\n";

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"import", "make sound files from WAV files",
       "usage: orvel-cli import FILE.wav... [--dir DIR]\n"
       "\n"
       "Makes each WAV file (16-bit mono PCM at 6000, 8000, 11025, 12000 or\n"
       "16000 Hz) into DIR/download/NAME.bin, with the window's checks and bytes.\n"
       "Prints the row the window would add for each: path, data bytes, rate\n"
       "(Hz), duration (s). A refused file does not stop the others.\n"
       "\n"
       "  --dir DIR   base directory, holding download/ (default: the current one)\n",
       {"dir"},
       {},
       RunImport},
      {"export", "convert sound files back into WAV files",
       "usage: orvel-cli export FILE.bin...\n"
       "\n"
       "Converts each sound file into a 16-bit mono WAV file beside it, its name\n"
       "with the last three characters made \"wav\", as the window's export does.\n"
       "A refused file does not stop the others.\n",
       {},
       {},
       RunExport},
      {"list", "show the rows a list file gives",
       "usage: orvel-cli list FILE.lst [--dir DIR]\n"
       "\n"
       "Prints the rows a list import would give (number, path, data bytes,\n"
       "rate in Hz, duration in s), or stops with the notice at which the\n"
       "import would stop (exit status 1).\n"
       "\n"
       "  --dir DIR   base directory the list's paths are relative to\n"
       "              (default: the current one)\n",
       {"dir"},
       {},
       RunList},
      {"test", "find the module's rate and memory size",
       "usage: orvel-cli test --port PORT\n"
       "\n"
       "Probes the module at 57600, 115200, 230400 and 460800 baud in turn and\n"
       "prints the rate at which it answered and its memory size in Mbit,\n"
       "separated by a tab.\n"
       "\n"
       "  --port PORT  a device path (/dev/ttyUSB0) or COM1...COM16, counted as\n"
       "               the window counts them (ORVEL_COMn names a device)\n",
       {"port"},
       {},
       RunTest},
      {"download", "write sound files into the module",
       "usage: orvel-cli download --port PORT [--baud B] [--model M] [--verify]\n"
       "                          [--dir DIR] (LIST.lst | FILE.bin...)\n"
       "\n"
       "Writes the sounds of a list file, or the sound files given, into the\n"
       "module and replaces everything it held: command frame, the model's\n"
       "erase wait, directory pages 1-15, the data pages, directory page 0.\n"
       "There is no question first: the command is the confirmation.\n"
       "\n"
       "  --port PORT  a device path or COM1...COM16\n"
       "  --baud B     57600 (default), 115200, 230400 or 460800\n"
       "  --model M    the module's size in Mbit: 4 (default), 8, 16, 32 or 64,\n"
       "               or its model name such as ORVEL(08)-08Mb\n"
       "  --verify     then read the module back and compare every page sent,\n"
       "               naming the first difference\n"
       "  --dir DIR    base directory the list's paths are relative to\n",
       {"port", "baud", "model", "dir"},
       {"verify"},
       RunDownload},
      {"upload", "read every sound back from the module",
       "usage: orvel-cli upload --port PORT [--baud B] [--name BASE] [--dir DIR]\n"
       "\n"
       "Reads every sound the module holds into DIR/upload/BASE001.bin,\n"
       "BASE002.bin, ... and prints their rows (number, path, data bytes, rate\n"
       "in Hz, duration in s).\n"
       "\n"
       "  --port PORT  a device path or COM1...COM16\n"
       "  --baud B     57600 (default), 115200, 230400 or 460800\n"
       "  --name BASE  base name of the files (default: 上传文件名)\n"
       "  --dir DIR    base directory, holding upload/ (default: the current one)\n",
       {"port", "baud", "name", "dir"},
       {},
       RunUpload},
  };
  return commands;
}

const Command* FindCommand(const std::string& name) {
  for (const Command& c : Commands())
    if (name == c.name) return &c;
  return nullptr;
}

void ProgramHelp(std::FILE* to) {
  std::fputs(kProgramHelp, to);
  for (const Command& c : Commands()) std::fprintf(to, "  %-9s %s\n", c.name, c.summary);
  std::fputs(kProgramHelpEnd, to);
}

bool Contains(const std::vector<const char*>& names, const std::string& name) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    ProgramHelp(stderr);
    return kExitUsage;
  }
  const std::string first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    if (argc > 2) {
      if (const Command* c = FindCommand(argv[2])) {
        std::fputs(c->help, stdout);
        return kExitOk;
      }
      return UsageError("", std::string("unknown command ") + argv[2]);
    }
    ProgramHelp(stdout);
    return kExitOk;
  }
  const Command* command = FindCommand(first);
  if (!command) return UsageError("", "unknown command " + first);

  Args args;
  bool optionsEnd = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (optionsEnd || a.size() < 2 || a[0] != '-') {
      args.operands.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnd = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      std::fputs(command->help, stdout);
      return kExitOk;
    }
    if (a == "--quiet" || a == "-q") {
      args.switches.push_back("quiet");
      continue;
    }
    if (a.compare(0, 2, "--") != 0) return UsageError(command->name, "unknown option " + a);
    const std::size_t eq = a.find('=');
    const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    if (Contains(command->switchOptions, name) && eq == std::string::npos) {
      args.switches.push_back(name);
    } else if (Contains(command->valueOptions, name)) {
      if (args.values.count(name)) return UsageError(command->name, "--" + name + " given twice");
      if (eq != std::string::npos) {
        args.values[name] = a.substr(eq + 1);
      } else if (i + 1 < argc) {
        args.values[name] = argv[++i];
      } else {
        return UsageError(command->name, "--" + name + " needs a value");
      }
    } else {
      return UsageError(command->name, "unknown option " + a);
    }
  }
  // Several orvel-cli processes may read one sound set at once, one
  // adapter each.
  SetSharedReading(true);
  Progress progress(args.Has("quiet"));
  return command->run(args, progress);
}
