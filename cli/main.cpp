// orvel-cli: the window's operations for scripts and production lines.
// Each command is one operation on the same core as the window, with the
// window's checks, bytes and notices; exit status 0 on success, 1 when the
// operation was refused or failed, 2 for a usage error.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/console.h"
#include "files/file_routines.h"

namespace {

struct Command {
  const char* name;
  const char* summary;
  const char* help;
  std::vector<const char*> valueOptions;   // take a value: --dir DIR or --dir=DIR
  std::vector<const char*> switchOptions;  // stand alone
  std::vector<const char*> listOptions;    // take a value and may be given again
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
    "Every command takes --help, --quiet to leave out the progress, and --json\n"
    "to print its results as one JSON object per file or port.\n"
    "Notices, their causes, progress and a closing summary go to standard\n"
    "error, results to standard output.\n"
    "Exit status: 0 done, 1 refused or failed, 2 usage error.\n"
    "orvel-cli --version prints the version and the system it was built for.\n";

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"import", "make sound files from WAV files",
       "usage: orvel-cli import FILE.wav... [--dir DIR] [--quality standard|best]\n"
       "                        [--search-width N]\n"
       "\n"
       "Makes each WAV file (16-bit mono PCM at 6000, 8000, 11025, 12000 or\n"
       "16000 Hz) into DIR/download/NAME.bin, with the window's checks and bytes.\n"
       "Prints the row the window would add for each: path, data bytes, rate\n"
       "(Hz), duration (s). A refused file does not stop the others.\n"
       "\n"
       "A 12000 Hz file is stored under 11025 Hz's rate code, and the module plays\n"
       "it at 11025 Hz: the command says so.\n"
       "\n"
       "  --dir DIR   base directory, holding download/ (default: the current one);\n"
       "              made when missing\n"
       "  --quality Q standard (default): the window's encoder and bytes; best: a\n"
       "              search for the codes that the module's decoder plays closest\n"
       "              to the input (about 2.9 dB better SNR on speech, slower); an\n"
       "              ordinary sound file all the same\n"
       "  --search-width N\n"
       "              with best: paths the search keeps, 1 to 256 (default 24);\n"
       "              wider is slower and better, 1 gives the standard bytes\n",
       {"dir", "quality", "search-width"},
       {},
       {},
       RunImport},
      {"convert", "make sound files from any audio file",
       "usage: orvel-cli convert FILE... [--dir DIR] [--rate R | --fit] [--model M]\n"
       "                         [--loudness LUFS] [--peak DBFS] [--trim DB] [--list OUT.lst]\n"
       "                         [--quality standard|best] [--search-width N]\n"
       "\n"
       "Makes each audio file (WAV of any depth and channel count, FLAC, Ogg,\n"
       "Opus, MP3, M4A/AAC, and whatever else FFmpeg reads) into\n"
       "DIR/download/NAME.bin: channels mixed to mono, resampled to R, encoded\n"
       "as import encodes. Prints the row the window would add for each: path,\n"
       "data bytes, rate (Hz), duration (s). A refused file does not stop the\n"
       "others.\n"
       "\n"
       "  --dir DIR       base directory, holding download/ (default: the current one)\n"
       "  --rate R        6000, 8000, 11025 or 16000 Hz (default 16000)\n"
       "  --fit           the highest of those rates at which all files together\n"
       "                  fit the model, directory included; nothing is written\n"
       "                  when even 6000 Hz does not fit\n"
       "  --model M       the module's size for --fit: 4 (default), 8, 16, 32 or\n"
       "                  64 (Mbit), or its model name such as ORVEL(08)-08Mb\n"
       "  --loudness L    bring each file's integrated loudness (EBU R128) to L\n"
       "                  LUFS by one gain (off by default: the level is kept)\n"
       "  --peak P        keep every sample at or below P dBFS (default -1 with\n"
       "                  --loudness; alone it only ever lowers the level)\n"
       "  --trim T        cut leading and trailing audio at or below T dBFS,\n"
       "                  keeping 10 ms before and after the sound\n"
       "  --list OUT.lst  also write a list file of the sounds made, for the\n"
       "                  window's 导入列表 (its lines are relative to DIR)\n"
       "  --quality Q     standard (default) or best, as for import\n"
       "  --search-width N  with best: the search's width, 1 to 256 (default 24)\n",
       {"dir", "rate", "model", "loudness", "peak", "trim", "list", "quality", "search-width"},
       {"fit"},
       {},
       RunConvert},
      {"export", "convert sound files back into WAV files",
       "usage: orvel-cli export FILE.bin... [--dir DIR]\n"
       "\n"
       "Converts each sound file into a 16-bit mono WAV file beside it, as the\n"
       "window's export does: NAME.bin gives NAME.wav, any other name gets .wav added.\n"
       "A refused file does not stop the others.\n"
       "\n"
       "  --dir DIR   write the WAV files into DIR instead (made when missing)\n",
       {"dir"},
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
       {},
       RunList},
      {"test", "find the module's rate and memory size",
       "usage: orvel-cli test --port PORT [--port PORT...]\n"
       "\n"
       "Probes the module at 57600, 115200, 230400 and 460800 baud in turn and\n"
       "prints the rate at which it answered and its memory size in Mbit,\n"
       "separated by a tab; with several ports, a table of them. A module whose\n"
       "size no model has fails (download could not use it).\n"
       "\n"
       "  --port PORT    a device path (/dev/ttyUSB0) or COM1...COM16, counted as\n"
       "                 the window counts them (ORVEL_COMn names a device);\n"
       "                 again for more ports, or \"all\" for every serial device\n"
       "  --ports LIST   several ports at once: 'COM1,COM2,/dev/ttyUSB3'\n",
       {"ports"},
       {},
       {"port"},
       RunTest},
      {"download", "write sound files into the module",
       "usage: orvel-cli download --port PORT [--port PORT...] [--baud B] [--model M]\n"
       "                          [--no-verify] [--dir DIR] (LIST.lst | FILE.bin...)\n"
       "\n"
       "Writes the sounds of a list file, or the sound files given, into the\n"
       "module and replaces everything it held. First the link test finds the\n"
       "module's rate and size; a set that does not fit it, or a --model that\n"
       "is not it, is refused before anything is erased. Then the command frame,\n"
       "the model's erase wait, directory pages 1-15, the data pages, directory\n"
       "page 0; then the module is read back and every page compared.\n"
       "There is no question first: the command is the confirmation.\n"
       "With several ports every module is programmed at once, each on its own;\n"
       "a table of them ends the run, and the exit status is 0 only when every\n"
       "one passed.\n"
       "\n"
       "  --port PORT    a device path or COM1...COM16; again for more ports, or\n"
       "                 \"all\" for every serial device present\n"
       "  --ports LIST   several ports at once: 'COM1,COM2,/dev/ttyUSB3'\n"
       "  --baud B       57600, 115200, 230400 or 460800 (default: the rate the\n"
       "                 link test finds)\n"
       "  --model M      the module's size in Mbit: 4, 8, 16, 32 or 64, or its model\n"
       "                 name such as ORVEL(08)-08Mb (default: what the module says)\n"
       "  --no-verify    do not read the module back\n"
       "  --dir DIR      base directory the list's paths are relative to\n",
       {"ports", "baud", "model", "dir"},
       {"verify", "no-verify"},
       {"port"},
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
       "  --dir DIR    base directory, holding upload/ (default: the current one);\n"
       "               made when missing\n",
       {"baud", "name", "dir"},
       {},
       {"port"},
       RunUpload},
      {"plan", "show what a set of sounds takes of each module",
       "usage: orvel-cli plan [--model M] [--dir DIR] (LIST.lst | FILE.bin...)\n"
       "\n"
       "Prints each sound's pages and duration (s), the total pages with the\n"
       "module directory's 16, and that total against the capacity of every\n"
       "model: a bar and a percentage on a terminal, tab-separated figures\n"
       "otherwise. Checks every file as the download does.\n"
       "\n"
       "  --model M  also say whether the set fits this model (4, 8, 16, 32 or\n"
       "             64 Mbit, or its name); exit status 1 when it does not\n"
       "  --dir DIR  base directory the list's paths are relative to\n",
       {"model", "dir"},
       {},
       {},
       RunPlan},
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

namespace {

int Run(int argc, const char* const* argv) {
  if (argc < 2) {
    ProgramHelp(stderr);
    return kExitUsage;
  }
  const std::string first = argv[1];
  if (first == "--version") {
    std::puts("orvel-cli " ORVEL_VERSION " (" ORVEL_BUILT_FOR ")");
    return kExitOk;
  }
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
    if (a == "--quiet" || a == "-q" || a == "--json") {
      args.switches.push_back(a == "--json" ? "json" : "quiet");
      continue;
    }
    if (a.compare(0, 2, "--") != 0) return UsageError(command->name, "unknown option " + a);
    const std::size_t eq = a.find('=');
    const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    if (Contains(command->switchOptions, name) && eq == std::string::npos) {
      args.switches.push_back(name);
    } else if (Contains(command->listOptions, name)) {
      if (eq != std::string::npos) {
        args.lists[name].push_back(a.substr(eq + 1));
      } else if (i + 1 < argc) {
        args.lists[name].push_back(argv[++i]);
      } else {
        return UsageError(command->name, "--" + name + " needs a value");
      }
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
  OutputMode mode;
  mode.quiet = args.Has("quiet");
  mode.json = args.Has("json");
  mode.terminal = StderrIsTerminal();
  SetOutputMode(mode);
  Progress progress;
  return command->run(args, progress);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = PrepareConsole(argc, argv);
  std::vector<const char*> texts;
  for (const std::string& a : arguments) texts.push_back(a.c_str());
  return CheckedExit(Run(static_cast<int>(texts.size()), texts.data()));
}
