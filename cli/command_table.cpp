// The one table of orvel-cli's commands and options. Each option is
// declared once, here: CLI11 parses and checks it, and the same call keeps
// its description for --help, the manual page and the bash completion.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "cli/command_line.h"
#include "cli/text_columns.h"
#include "convert/convert.h"
#include "link/dir_image.h"
#include "link/uart.h"
#include "list/duration.h"
#include "sound/adpcm_search.h"

namespace {

// "a, b, c or d".
std::string Listed(const std::vector<std::string>& items, const std::string& last = " or ") {
  // Joins with commas and puts last before the final item: 4, 8 and 16 give "4, 8 or 16", two
  // items give "4 or 8", one stands alone and none gives an empty text.
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : i + 1 == items.size() ? last : ", ") + items[i];
  return text;
}

template <typename Range>
std::vector<std::string> Texts(const Range& numbers) {
  std::vector<std::string> texts;
  for (const auto n : numbers) texts.push_back(std::to_string(n));
  return texts;
}

std::vector<std::string> ModelMbits() {
  std::vector<std::string> mbits;
  // The size doubles with the index: m = 0 gives 1 << 2 = 4, m = 2 gives 1 << 4 = 16. ModelIndex
  // searches this list by position, so its order must stay that of the model indexes.
  for (int m = 0; m < kModelCount; ++m) mbits.push_back(std::to_string(1 << (m + 2)));
  return mbits;
}

// What a completion offers for --model, sizes first and then names. ModelIndex does its own
// comparison against the same two sources, so both spellings offered here are accepted there.
std::vector<std::string> ModelChoices() {
  std::vector<std::string> choices = ModelMbits();
  for (int m = 0; m < kModelCount; ++m) choices.push_back(ModelName(m));
  return choices;
}

// The checks of option values. Each says what the option takes; the
// parser puts the option's name in front ("--baud takes ..., not 9600").
CLI::Validator OneOf(const std::vector<std::string>& choices, const std::string& said,
                     std::function<std::string(const std::string&)> note = nullptr) {
  // CLI11 takes an empty string from the check as success and any other text as the refusal. The
  // lambda owns copies of its arguments, because it runs during the parse, after the caller's
  // vectors are gone. The comparison is on the text itself, so a number spelled differently from
  // the list is refused. note may add a reason for a particular wrong value.
  return CLI::Validator(
      [choices, said, note](std::string& text) -> std::string {
        if (std::find(choices.begin(), choices.end(), text) != choices.end()) return {};
        return "takes " + said + ", not " + text + (note ? note(text) : std::string());
      },
      "");
}

// 4 ... 64 (Mbit) or a model name, given on as the model's index.
CLI::Validator ModelIndex() {
  // The check rewrites its argument: "16" stands third in the list and becomes "2", and that
  // model's name becomes "2" as well. CLI11 then converts the new text to the integer stored in
  // line_.model. The message names only the sizes, though names are taken too.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        const std::vector<std::string> mbits = ModelMbits();
        for (int m = 0; m < kModelCount; ++m)
          if (text == ModelName(m) || text == mbits[static_cast<std::size_t>(m)]) {
            text = std::to_string(m);
            return {};
          }
        return "takes " + Listed(mbits) + " (Mbit), not " + text;
      },
      "");
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

CLI::Validator NumberFrom(double low, double high) {
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        // strtod must stop at the end of the text, which refuses "3dB". Empty text needs its own
        // test, because strtod gives 0 for it and end already stands on the terminator. isfinite
        // turns away "nan" and "inf", which strtod reads as numbers. Both bounds are themselves
        // allowed.
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (!text.empty() && *end == '\0' && std::isfinite(value) && value >= low && value <= high) return {};
        return "takes a number from " + Number(low) + " to " + Number(high) + ", not " + text;
      },
      "");
}

CLI::Validator WholeFrom(int low, int high) {
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        // Digits only, so signs, spaces and decimal points are refused. The limit of nine digits
        // keeps atoi within int: the largest value is 999,999,999, which is also the upper bound
        // --count asks for. A wider range than that would need another conversion.
        const bool digits =
            !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
        // Text that is no number becomes low - 1, for example 0 when low is 1, so that the range
        // test below refuses it with the same message.
        const int value = digits ? std::atoi(text.c_str()) : low - 1;
        if (value >= low && value <= high) return {};
        return "takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) + ", not " + text;
      },
      "");
}

const char kDirHelp[] = "Base directory the list's paths are relative to (default: the current one).";

// Builds the table: the parser in app, filling line, and its description
// in doc. Both come from the same calls, so they cannot differ.
class Table {
 public:
  // only: the one command to declare (its options are what a run parses),
  // or empty for all of them.
  Table(CLI::App& app, CommandLine& line, ProgramDoc& doc, std::string only = {})
      : app_(app), line_(line), doc_(doc), only_(std::move(only)) {}

  void Build();

 private:
  // Starts a command and makes it the current one. The helpers below add to command_ and to the
  // last entry of doc_.commands, so this must run before them for each command.
  CLI::App* Command(CommandDoc doc) {
    doc_.commands.push_back(std::move(doc));
    CLI::App* sub = app_.add_subcommand(doc_.commands.back().name, doc_.commands.back().summary);
    // Arguments this command does not know are collected instead of thrown, and ParseCommandLine
    // reports the first of them as an unknown option.
    sub->allow_extras();
    sub->get_help_ptr()->disable_flag_override();
    command_ = sub;
    return sub;
  }
  // The reference holds only until the next Command, whose push_back may move the entries.
  CommandDoc& Doc() { return doc_.commands.back(); }
  bool Wanted(const char* name) const { return only_.empty() || only_ == name; }

  // An option with a value, stored in into, and its check.
  template <typename T>
  CLI::Option* Value(T& into, OptionDoc doc) {
    // One value each time it is given: "--port A file" leaves file an operand.
    CLI::Option* option = command_->add_option(Names(doc), into, doc.help)->allow_extra_args(false);
    Doc().options.push_back(std::move(doc));
    return option;
  }
  template <typename T>
  CLI::Option* Value(T& into, OptionDoc doc, const CLI::Validator& check) {
    return Value(into, std::move(doc))->check(check);
  }
  // A switch takes no value: "--json=false" is refused, not read as off.
  CLI::Option* Switch(bool& into, OptionDoc doc) {
    CLI::Option* option = command_->add_flag(Names(doc), into, doc.help)->disable_flag_override();
    Doc().options.push_back(std::move(doc));
    return option;
  }
  static std::string Names(const OptionDoc& doc) {
    return doc.shortName.empty() ? doc.name : doc.shortName + "," + doc.name;
  }
  // The operands, in line_.operands.
  void Operands() { command_->add_option("operands", line_.operands)->expected(0, -1); }

  // The options every command takes, after its own. CLI11's own help
  // switch is the command's --help.
  void EveryCommand() {
    Switch(line_.quiet,
           {.name = "--quiet", .shortName = "-q", .help = "Leave out the progress.", .everyCommand = true});
    Switch(line_.json,
           {.name = "--json",
            .help = "Print the results as one JSON object per file or port, each on one line of standard output "
                    "(a table, if any, goes to standard error).",
            .everyCommand = true});
    // Only described, not declared: CLI11 gives a subcommand the help switch by itself, and adding
    // a second option of that name would throw.
    Doc().options.push_back({.name = "--help",
                             .shortName = "-h",
                             .help = "Explain the command and exit; orvel-cli --help lists the commands.",
                             .everyCommand = true});
  }

  // The options several commands share, worded once.
  void Dir(const std::string& help) {
    Value(line_.dir, {.name = "--dir", .value = "DIR", .help = help, .kind = ValueKind::Dir});
  }
  void Model(const std::string& help) {
    // A transform, not a check: it gives the model's index on to the value.
    Value(line_.model,
          {.name = "--model", .value = "M", .help = help, .kind = ValueKind::Choice, .choices = ModelChoices()})
        ->transform(ModelIndex());
  }
  void Baud(const std::string& help) {
    const std::vector<std::string> bauds = Texts(kLinkBauds);
    Value(line_.baud, {.name = "--baud", .value = "B", .help = help, .kind = ValueKind::Choice, .choices = bauds},
          OneOf(bauds, Listed(bauds)));
  }
  // --port, and for a command that takes several ports --ports and "all".
  void Ports(bool several, const std::string& help) {
    OptionDoc port{.name = "--port",
                   .value = "PORT",
                   .help = help,
                   .kind = ValueKind::Port,
                   .repeatable = several,
                   .needed = true};
    // "all" is stored in ports as that word; the parse does not expand it into devices. A command
    // for a single port does not offer it.
    if (several) port.choices = {"all"};
    // Each --port adds one element to the vector, since a single use takes one value. --ports
    // fills a list of its own, which ParseCommandLine appends after these.
    Value(line_.ports, port);
    if (several)
      Value(portList_, {.name = "--ports",
                        .value = "LIST",
                        .help = "Several ports at once, separated by commas: COM1,COM2,/dev/ttyUSB3.",
                        .kind = ValueKind::PortList})
          ->delimiter(',');
  }
  // The read-back is the default; --verify is taken for scripts that say it, not offered.
  void NoVerify() {
    // Both switches are recorded separately, so that ParseCommandLine can see that they were given
    // together and refuse that. This one gets no entry in doc, so neither the help nor the other
    // generated texts show it.
    command_->add_flag("--verify", verify_)->group("");
    Switch(noVerify_,
           {.name = "--no-verify",
            .help = "Do not read the module back. Nothing then confirms that the module kept what was sent: exit "
                    "status 0 says only that every frame went out (a module whose erase outlasts the wait, or a model "
                    "larger than the module, loses the sounds all the same)."});
  }
  void Quality() {
    const std::vector<std::string> qualities = {"standard", "best"};
    // quality_ and searchWidth_ stay empty unless given. ParseCommandLine needs that difference:
    // the width depends on the quality, and the two options can come in either order, so neither
    // can be settled while parsing.
    Value(quality_,
          {.name = "--quality",
           .value = "standard|best",
           .help = "standard (the default) encodes as the window does, byte for byte. best searches for the codes "
                   "that the module's own decoder plays closest to the input: on speech about 2.9 dB better SNR, at "
                   "some 30 times real time for 16 kHz audio. The sound file is an ordinary one, played by every "
                   "module; where the search would come out worse than the standard encoder, the standard "
                   "encoder's bytes are written.",
           .kind = ValueKind::Choice,
           .choices = qualities},
          OneOf(qualities, "standard or best"));
    Value(searchWidth_,
          {.name = "--search-width",
           .value = "N",
           .help = "With --quality best: the paths the search keeps after every sample, " +
                   std::to_string(kSearchWidthMin) + " to " + std::to_string(kSearchWidthMax) + " (default " +
                   std::to_string(kSearchWidthDefault) +
                   "). Wider finds a little more and takes longer, in proportion; 1 follows the standard "
                   "encoder and gives its bytes.",
           .kind = ValueKind::Text},
          WholeFrom(kSearchWidthMin, kSearchWidthMax));
  }

 public:
  // What the parse leaves to be put together once it has ended.
  std::optional<std::string> quality_;
  std::optional<int> searchWidth_;
  std::vector<std::string> portList_;
  bool noVerify_ = false, verify_ = false;

 private:
  // CLI11 holds references to fields of line_ and to the members above and fills them while it
  // parses, so the table has to stay alive and in place until the parse has ended.
  CLI::App& app_;
  CommandLine& line_;
  ProgramDoc& doc_;
  std::string only_;
  CLI::App* command_ = nullptr;
};

void Table::Build() {
  doc_.usage = "orvel-cli COMMAND [OPTIONS] [ARGUMENTS]";
  doc_.description = "The ORVEL voice module manager's operations without its window.";
  doc_.closing =
      "Every command takes --help, --quiet to leave out the progress, and --json\n"
      "to print its results as one JSON object per file or port.\n"
      "Notices, their causes, progress and a closing summary go to standard\n"
      "error, results to standard output.\n"
      "Exit status: 0 done, 1 refused or failed, 2 usage error.\n"
      "orvel-cli --version prints the version and the system it was built for.\n";
  // --version is described here and declared in ParseCommandLine, so a change of one needs the
  // other.
  doc_.options = {
      {.name = "--version",
       .help = "Print the version and the system the program was built for (\"orvel-cli 1.0.0 (Linux x86_64)\", "
               "\"orvel-cli 1.0.0 (Windows x86_64)\") and exit, so that a user can tell which package or zip file it "
               "came from."}};

  // Two orders of the same rates: the completion gets them as kConvertRates lists them, the
  // sentences in the help and the messages get them reversed.
  const std::vector<std::string> rates = Texts(kConvertRates);
  const std::vector<std::string> ratesUp(rates.rbegin(), rates.rend());

  // Each block follows one pattern: Command first, then its options in the order the help and the
  // usage line show them, and EveryCommand last. Operands only tells the parser to collect plain
  // words; the help takes its wording from the operands text of the description, so its place
  // among the calls does not change the help.
  if (Wanted("import")) {
    Command(
        {.name = "import",
         .summary = "make sound files from WAV files",
         .description =
             "Makes each WAV file (16-bit mono PCM at 6000, 8000, 11025, 12000 or 16000 Hz) into "
             "DIR/download/NAME.bin, with the window's checks and bytes. Prints the row the window would add for each: "
             "path, data bytes, rate (Hz), duration (s). A refused file does not stop the others.\n"
             "A 12000 Hz file is stored under 11025 Hz's rate code, and the module plays it at 11025 Hz: the command "
             "says so.",
         .operands = "FILE.wav...",
         .operandsFirst = true,
         .extensions = {"wav"}});
    Operands();
    Dir("Base directory, holding download/ (default: the current one); it and download/ in it are made when missing.");
    Quality();
    EveryCommand();
  }

  if (Wanted("convert")) {
    Command(
        {.name = "convert",
         .summary = "make sound files from any audio file",
         .description =
             "Makes each audio file (WAV of any depth and channel count, FLAC, Ogg, Opus, MP3, M4A/AAC, and whatever "
             "else FFmpeg reads) into DIR/download/NAME.bin: channels mixed to mono, resampled to R, encoded as import "
             "encodes. Prints the row the window would add for each: path, data bytes, rate (Hz), duration (s). A "
             "refused file does not stop the others.",
         .operands = "FILE...",
         .operandsFirst = true,
         .extensions = {"wav", "mp3", "m4a", "aac", "flac", "ogg", "oga", "opus", "wma", "aif", "aiff", "caf", "mka",
                        "webm", "mp4"}});
    Operands();
    Dir("Base directory, holding download/ (default: the current one).");
    CLI::Option* rate =
        Value(line_.rate,
              {.name = "--rate",
               .value = "R",
               .help = Listed(ratesUp) + " Hz (default " + std::to_string(kDefaultConvertRate) +
                       "). 12000 is not offered: the sound file stores it under 11025 Hz's rate code.",
               .kind = ValueKind::Choice,
               .choices = rates},
              OneOf(rates, Listed(ratesUp), [](const std::string& text) {
                // 12000 gets a reason of its own, because import accepts a WAV file at that rate
                // while convert refuses to produce one.
                return text == "12000" ? std::string(" (a sound file stores 12000 Hz as 11025 Hz: it would play slow)")
                                       : std::string();
              }));
    // orPrevious refers to the option declared just before, so --fit must follow --rate directly:
    // Synopsis then writes "[--rate R | --fit]". excludes makes the parser refuse the pair, and
    // Worded turns that refusal into "cannot be given together".
    Switch(line_.fit,
           {.name = "--fit",
            .help = "The highest of those rates at which all the files together, with the module directory, fit "
                    "the model; nothing is written when even 6000 Hz does not fit, and the command says how many "
                    "pages are missing. With --fit or --list at most " +
                    std::to_string(kSoundRowLimit) +
                    " files are taken (the list's limit); more are refused before anything is converted.",
            .orPrevious = true})
        ->excludes(rate);
    Model("The model for --fit: " + Listed(ModelMbits()) + " (Mbit; default 4), or its name such as " + ModelName(1) +
          ".");
    // loudness, peak and trim are optional numbers that stay empty when not given. The default of
    // -1 named for --peak is not filled in here, so the conversion can tell a ceiling that was
    // asked for from one that was not.
    Value(line_.loudness,
          {.name = "--loudness",
           .value = "LUFS",
           .help = "Brings each file's integrated loudness (EBU R128) to LUFS by one gain, lowered further where "
                   "needed to keep the peak under --peak (off by default: the level is kept).",
           .kind = ValueKind::Text},
          NumberFrom(-70, 0));
    Value(line_.peak,
          {.name = "--peak",
           .value = "DBFS",
           .help = "The ceiling for every sample the module plays (default -1 with --loudness); alone it only ever "
                   "lowers the level.",
           .kind = ValueKind::Text},
          NumberFrom(-70, 0));
    Value(line_.trim,
          {.name = "--trim",
           .value = "DB",
           .help = "Cuts leading and trailing audio at or below DB dBFS, keeping 10 ms before the first and after "
                   "the last sound above it.",
           .kind = ValueKind::Text},
          NumberFrom(-120, 0));
    // An optional text, so that ParseCommandLine can tell --list with an empty name, which it
    // refuses, from no --list at all.
    Value(line_.list,
          {.name = "--list",
           .value = "OUT.lst",
           .help = "Also writes a list file of the sounds made, in the window's format, for its 导入列表 (its lines "
                   "are relative to DIR). Only a list is written over: OUT.lst naming a file to convert, a sound file "
                   "the run makes, or a file there that is not a list is refused before anything is made. A run that "
                   "makes no sound writes no list.",
           .kind = ValueKind::Files,
           .extensions = {"lst"}});
    Quality();
    EveryCommand();
  }

  if (Wanted("export")) {
    Command({.name = "export",
             .summary = "convert sound files back into WAV files",
             .description =
                 "Converts each sound file into a 16-bit mono WAV file beside it, as the window's export does: NAME.bin "
                 "gives NAME.wav, any other name gets .wav added. A refused file does not stop the others.",
             .operands = "FILE.bin...",
             .operandsFirst = true,
             .extensions = {"bin"}});
    Operands();
    // Here --dir names the output folder itself, while for import and convert the files go into
    // download/ below it; both arrive in the same field, line_.dir.
    Dir("Write the WAV files into DIR instead (made when missing).");
    EveryCommand();
  }

  if (Wanted("list")) {
    Command(
        {.name = "list",
         .summary = "show the rows a list file gives",
         .description =
             "Prints the rows a list import would give (number, path, data bytes, rate in Hz, duration in s), or stops "
             "with the notice at which the import would stop (exit status 1).",
         .operands = "FILE.lst",
         .operandsFirst = true,
         .extensions = {"lst"}});
    Operands();
    Dir(kDirHelp);
    EveryCommand();
  }

  const std::string rateList = Listed(Texts(kLinkBauds), " and ");
  if (Wanted("test")) {
    Command({
        .name = "test",
        .summary = "find the module's rate and memory size",
        .description =
            "Probes the module at " + rateList +
            " baud in turn and prints the rate at which it answered and its memory size in Mbit, separated by a "
            "tab; with several ports, a table of them. A module whose size no model has fails (download could "
            "not use it).",
    });
    Ports(true,
          "A device path (/dev/ttyUSB0, /dev/serial/by-id/...) or COM1 ... COM16, counted as the window counts them "
          "(ORVEL_COMn names a device). Given again for more ports; all for every serial device present.");
    // The test has no operands in its description, but plain words are still collected. They then
    // reach the command in line.operands; without this they would be left over and reported as
    // unknown options.
    Operands();
    EveryCommand();
  }

  if (Wanted("download")) {
    Command({.name = "download",
             .summary = "write sound files into the module",
             .description =
                 "Writes the sounds of a list file, or the sound files given, into the module and replaces everything it "
                 "held. First the link test finds the module's rate and size; a set that does not fit it, or a --model "
                 "that is not it, is refused before anything is erased. Then the command frame, the model's erase wait, "
                 "directory pages 1-15, the data pages, directory page 0; then the module is read back and every page "
                 "compared.\n"
                 "There is no question first: the command is the confirmation. With several ports every module is "
                 "programmed at once, each on its own; a table of them ends the run, and the exit status is 0 only when "
                 "every one passed.",
             .operands = "(LIST.lst | FILE.bin...)",
             .extensions = {"lst", "bin"}});
    Ports(true,
          "A device path or COM1 ... COM16; given again for more ports, or all for every serial device present "
          "(with none present, all fails as a missing port).");
    Baud("Only this rate is tried (default: the rate the link test finds).");
    Model("The module's size in Mbit: " + Listed(ModelMbits()) + ", or its model name such as " + ModelName(1) +
          " (default: what the module says). A model that is not the module's is refused.");
    NoVerify();
    Dir(kDirHelp);
    Operands();
    EveryCommand();
  }

  if (Wanted("station")) {
    Command({.name = "station",
             .summary = "program each module placed on a fixture, for hours",
             .description =
                 "A programming station: every port waits for a module (the link test's probe about every 250 ms), "
                 "programs the one that answers as download does (its size weighed against the set, a module too "
                 "small failed before anything is sent; the command frame, the erase wait, the pages, the "
                 "read-back), says PASS or FAIL, and waits until the module has been taken off (silent for about "
                 "a second) before it waits for the next. A module left in place is never programmed twice. The "
                 "set is taken and checked once, at start, as download checks it.\n"
                 "On a terminal one screen is redrawn in place: the set (name, sounds, pages, model, the SHA-256 "
                 "of the bytes a module holds once it has the set), the totals (passed, failed, yield, modules per "
                 "hour) and a row for each port, with the bell on each result (not with --quiet). Otherwise one "
                 "line for each event (waiting, placed, PASS, FAIL, STOPPED, removed, absent) with its time (ISO "
                 "8601, UTC) and port. With --json each module's record is a JSON line on standard output.\n"
                 "SIGINT (Ctrl-C), SIGTERM, SIGHUP or SIGQUIT ends every port at once: a download under way ends as "
                 "STOPPED and its module is left erased. The totals end the run; the exit status is 0 when no "
                 "module failed or was stopped and every record was written, else 1.",
             .operands = "(LIST.lst | FILE.bin...)",
             .operandsFirst = true,
             .extensions = {"lst", "bin"}});
    Operands();
    Ports(true,
          "A device path or COM1 ... COM16 with a fixture on it; given again for more ports, or all for every serial "
          "device present, looked for again about every second so that an adapter plugged in later joins and one "
          "unplugged shows as absent.");
    Baud("Only this rate is probed (default: all four in turn).");
    Model("The modules' size in Mbit: " + Listed(ModelMbits()) + ", or its model name such as " + ModelName(1) +
          " (default: what each module says). A module of another model fails.");
    NoVerify();
    Value(line_.log,
          {.name = "--log",
           .value = "FILE",
           .help = "Appends one record for each module to FILE, put on the disk before its result is shown: time, "
                   "port, device, model, Mbit, baud, set, SHA-256, result, verified, seconds, error, cause. CSV when "
                   "FILE ends in .csv (a header row first when the file is new), JSON lines otherwise. One of the "
                   "set's files, or a file there that is no such log, is refused (exit status 2).",
           .kind = ValueKind::Files,
           .extensions = {"csv", "jsonl", "log"}});
    // The range starts at 1 because a count of 0 in CommandLine stands for no limit. The upper
    // bound is the largest number with the nine digits WholeFrom takes.
    Value(line_.count,
          {.name = "--count",
           .value = "N",
           .help = "Ends once N modules have passed; a module already being programmed on another port is "
                   "finished first.",
           .kind = ValueKind::Text},
          WholeFrom(1, 999999999));
    Dir(kDirHelp);
    EveryCommand();
  }

  if (Wanted("upload")) {
    Command({
        .name = "upload",
        .summary = "read every sound back from the module",
        .description =
            "Reads every sound the module holds into DIR/upload/BASE001.bin, BASE002.bin, ... and prints their rows "
            "(number, path, data bytes, rate in Hz, duration in s).",
    });
    Ports(false, "A device path or COM1 ... COM16.");
    // The first entry of kLinkBauds is named as the default, and the rest are copied from the
    // second entry on, so the array's order matters to this text. The field itself stays empty
    // when --baud is not given.
    Baud(std::to_string(kLinkBauds[0]) + " (default), or " +
         Listed(Texts(std::vector<int>(std::begin(kLinkBauds) + 1, std::end(kLinkBauds)))) + ".");
    Value(line_.name, {.name = "--name",
                       .value = "BASE",
                       .help = "Base name of the files (default: 上传文件名).",
                       .kind = ValueKind::Text});
    Dir("Base directory, holding upload/ (default: the current one); it and upload/ in it are made when missing.");
    Operands();
    EveryCommand();
  }

  if (Wanted("plan")) {
    Command({.name = "plan",
             .summary = "show what a set of sounds takes of each module",
             .description =
                 "Prints each sound's pages and duration (s), the total pages with the module directory's 16, and that "
                 "total against the capacity of every model: a bar and a percentage on a terminal, tab-separated figures "
                 "otherwise. Checks every file as the download does.",
             .operands = "(LIST.lst | FILE.bin...)",
             .extensions = {"lst", "bin"}});
    Model("Also says whether the set fits this model (" + Listed(ModelMbits()) +
          " Mbit, or its name); the exit status is 1 when it does not.");
    Dir(kDirHelp);
    Operands();
    EveryCommand();
  }
}

}  // namespace

namespace {

// A CLI11 refusal in this program's words: "--dir needs a value", "--model
// given twice", "--baud takes ..., not 9600".
std::string Worded(const CLI::ParseError& e) {
  // CLI11 begins many of its messages with the option's name and ": ". Cut there, "--baud: takes 1
  // or 2, not 3" becomes "--baud takes 1 or 2, not 3", which is why the checks' texts start with
  // "takes". The branches depend on CLI11's wording; a message that matches none of them is
  // returned as it came.
  const std::string text = e.what();
  const std::size_t colon = text.find(": ");
  const std::string name = colon == std::string::npos ? std::string() : text.substr(0, colon);
  if (!name.empty() && dynamic_cast<const CLI::ValidationError*>(&e)) return name + " " + text.substr(colon + 2);
  // Only a switch can fail to convert a value that passed its check.
  if (dynamic_cast<const CLI::ConversionError*>(&e)) {
    // The text holds the option between the first "--" and " = ", and only that part is kept.
    const std::size_t at = text.find("--");
    const std::size_t eq = text.find(" = ", at);
    if (at != std::string::npos && eq != std::string::npos) return text.substr(at, eq - at) + " takes no value";
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
    // "json was given a disallowed flag override": a switch given a value.
    const std::size_t given = text.find(" was given a disallowed flag override");
    if (given != std::string::npos) return "--" + text.substr(0, given) + " takes no value";
    // CLI11 says "missing" when there were too few values. The other case left is too many, which
    // for an option of one value means that it was repeated.
    if (!name.empty()) return name + (text.find("missing") != std::string::npos ? " needs a value" : " given twice");
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&e)) {
    // Takes the name before " excludes " and the one after it, ten characters on: "--fit excludes
    // --rate" becomes "--fit and --rate cannot be given together".
    const std::size_t excludes = text.find(" excludes ");
    if (excludes != std::string::npos)
      return text.substr(0, excludes) + " and " + text.substr(excludes + 10) + " cannot be given together";
  }
  return text;
}

// CLI11 reads "--dir=" as "--dir" alone and takes the next argument for its
// value, whatever it is ("--json", a file), and reads a switch given "=" or
// "=true" as the switch alone. Both are refused before the parse, so that
// an option written with "=" means the same wherever it stands. Arguments
// from to before to of the command's, with a value taken as "--dir VALUE"
// passed over, whatever it looks like.
std::optional<std::string> EqualsRefusal(CLI::App& command, int from, int to, const char* const* argv) {
  for (int i = from; i < to; ++i) {
    const std::string arg = argv[i];
    if (arg.size() <= 2 || arg.compare(0, 2, "--") != 0) continue;
    const std::size_t equals = arg.find('=');
    // The name without dashes and value: for "--dir=x" equals is 5, so three characters from
    // position 2 give "dir".
    const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const std::vector<CLI::Option*> found =
        command.get_options([&](CLI::Option* o) { return !name.empty() && o->check_lname(name); });
    if (found.empty()) continue;  // the parse names an unknown option
    const bool takesValue = found.front()->get_items_expected_max() > 0;
    if (equals == std::string::npos) {
      // The next argument is this option's value. Skipping it keeps "--dir --json=" from being
      // refused as a switch with a value.
      if (takesValue) ++i;
    } else if (!takesValue) {
      return "--" + name + " takes no value";
    } else if (equals + 1 == arg.size()) {
      return "--" + name + " needs a value";
    }
  }
  return std::nullopt;
}

std::string SelectedCommand(const CLI::App& app) {
  const std::vector<CLI::App*> selected = app.get_subcommands();
  return selected.empty() ? std::string() : selected.front()->get_name();
}

bool IsCommand(const ProgramDoc& doc, const std::string& name) {
  return std::any_of(doc.commands.begin(), doc.commands.end(), [&](const CommandDoc& c) { return c.name == name; });
}

// Words of text filled into lines of at most width columns on a terminal;
// lines after the first start with indent.
std::string Wrapped(const std::string& text, std::size_t width, const std::string& indent, std::size_t first = 0) {
  // first is the width already used on the line the text continues. Each word moves to a new line
  // when it, with the space before it, would pass width. With width 10, "abcd efgh ij" keeps the
  // first two words, 9 columns, and moves "ij", which would reach 12. A word wider than the line
  // is not split and stands alone past the edge.
  std::string out;
  std::size_t column = first;
  std::size_t from = 0;
  bool lineEmpty = true;
  while (from < text.size()) {
    std::size_t to = text.find(' ', from);
    if (to == std::string::npos) to = text.size();
    const std::string word = text.substr(from, to - from);
    from = to + 1;
    if (word.empty()) continue;
    // Columns and not bytes are compared: the help holds Chinese names, whose UTF-8 bytes
    // outnumber their characters.
    if (!lineEmpty && column + 1 + TextColumns(word) > width) {
      out += "\n" + indent;
      column = TextColumns(indent);
      lineEmpty = true;
    }
    if (!lineEmpty) {
      out += " ";
      ++column;
    }
    out += word;
    column += TextColumns(word);
    lineEmpty = false;
  }
  return out;
}

constexpr std::size_t kHelpWidth = 79;

}  // namespace

const ProgramDoc& Documentation() {
  // Built once, at first use, from a parser that is thrown away. No command is named, so all of
  // them are declared, and built owns its texts and keeps nothing of app or line.
  static const ProgramDoc doc = [] {
    ProgramDoc built;
    CommandLine line;
    CLI::App app;
    Table(app, line, built).Build();
    return built;
  }();
  return doc;
}

Parsed ParseCommandLine(int argc, const char* const* argv) {
  Parsed parsed;
  CommandLine& line = parsed.line;
  ProgramDoc& doc = parsed.doc;
  CLI::App app;
  // Words the parser cannot place are kept in app.remaining(), where an unknown command is found
  // after the parse, instead of CLI11 throwing in its own words.
  app.allow_extras();
  // One command a run: another command's name later on is a file name.
  app.require_subcommand(0, 1);
  // A run declares only the command it names, so that a script that runs
  // orvel-cli once a file pays for one command's options; help declares all.
  const std::string first = argc > 1 ? argv[1] : "";
  // For "orvel-cli import a.wav" only import is declared. An unknown name declares no command, so
  // it ends up among the remaining words.
  Table table(app, line, doc, first.empty() || first[0] == '-' || first == "help" ? std::string() : first);
  table.Build();
  bool version = false;
  app.add_flag("--version", version);
  std::string topic;
  // help is a subcommand of the parser alone, added outside the table, so it has no entry in doc
  // and no place in the command list.
  CLI::App* help = app.add_subcommand("help");
  help->add_option("command", topic);
  // What follows "--" is operands, whatever it looks like. CLI11 2.1 hands
  // it to the command's parent instead, so it is kept from the parser and
  // added to the operands once the command is known.
  int parsedCount = argc;
  // The search starts behind the command's name and ends at the first "--". For "orvel-cli import
  // -- -x.wav" parsedCount becomes 2, the parser sees only the program and the command, and
  // argv[3] joins the operands at the end.
  for (int i = 2; i < argc; ++i)
    if (std::string(argv[i]) == "--") {
      parsedCount = i;
      break;
    }
  for (CLI::App* command : app.get_subcommands([&](CLI::App* c) { return c->get_name() == first; }))
    if (const std::optional<std::string> refused = EqualsRefusal(*command, 2, parsedCount, argv)) {
      line.command = first;
      parsed.error = *refused;
      return parsed;
    }
  try {
    app.parse(parsedCount, argv);
  } catch (const CLI::CallForHelp&) {
    // CallForHelp derives from ParseError, so it has to be caught before it, or a request for help
    // would become a usage error.
    line.action = CommandLine::Action::Help;
    line.command = SelectedCommand(app);
    // "help import -h" asks for import's help.
    if (line.command == "help") line.command = topic;
    if (!line.command.empty() && !IsCommand(doc, line.command)) {
      parsed.error = "unknown command " + line.command;
      line.command.clear();
    }
    return parsed;
  } catch (const CLI::ParseError& e) {
    // The command's name goes with the error, so that the message and its --help hint name the
    // right command.
    line.command = SelectedCommand(app);
    parsed.error = Worded(e);
    return parsed;
  }
  if (version) {
    line.action = CommandLine::Action::Version;
    return parsed;
  }
  line.command = SelectedCommand(app);
  // The command comes first: anything before it is no command.
  if (!app.remaining().empty()) {
    parsed.error = "unknown command " + app.remaining().front();
    line.command.clear();
    return parsed;
  }
  if (line.command == "help") {
    line.action = CommandLine::Action::Help;
    line.command = topic;
    if (!topic.empty() && !IsCommand(doc, topic)) {
      line.command.clear();
      parsed.error = "unknown command " + topic;
    }
    return parsed;
  }
  if (line.command.empty()) {
    parsed.error = "unknown command";
    return parsed;
  }
  // The loop returns on its first pass, so it acts only when something is left and names the first
  // of it. Plain words went to the operands, so what is left looks like an option.
  for (const std::string& rest : app.get_subcommand(line.command)->remaining()) {
    parsed.error = "unknown option " + rest;
    return parsed;
  }
  // Added after what the parser collected, which keeps the order of the command line. Without "--"
  // parsedCount equals argc and nothing is added.
  for (int i = parsedCount + 1; i < argc; ++i) line.operands.push_back(argv[i]);
  line.ports.insert(line.ports.end(), table.portList_.begin(), table.portList_.end());
  line.verify = !table.noVerify_;
  // From here to the return the checks do not stop at the first error: a later one replaces the
  // earlier message.
  if (table.verify_ && table.noVerify_) parsed.error = "--verify and --no-verify cannot be given together";
  // searchWidth stays 0, the standard encoder, unless best is asked for; then it is the given
  // width or the default. A width without best is refused, also when --quality standard is written
  // out.
  if (table.quality_.value_or("standard") == "best") {
    line.searchWidth = table.searchWidth_.value_or(kSearchWidthDefault);
  } else if (table.searchWidth_) {
    parsed.error = "--search-width goes with --quality best";
  }
  if (line.list && line.list->empty()) parsed.error = "--list needs a file name";
  return parsed;
}

std::string Synopsis(const CommandDoc& command, const std::function<std::string(const OptionDoc&)>& item,
                     const std::function<std::string(const std::string&)>& operands) {
  std::string text = command.operandsFirst ? operands(command.operands) : std::string();
  std::string open;  // an optional option not yet closed: its alternatives may follow
  for (const OptionDoc& o : command.options) {
    // Left out of the line because the program's help names them for all commands; the command's
    // options section still lists them.
    if (o.everyCommand) continue;
    // For convert, open is "[--rate R" when --fit comes and grows to "[--rate R | --fit"; --model
    // then closes it with "]". After a needed option open is empty, so the alternative would be
    // written on its own.
    if (o.orPrevious && !open.empty()) {
      open += " | " + item(o);
      continue;
    }
    if (!open.empty()) text += (text.empty() ? "" : " ") + open + "]";
    open.clear();
    const std::string one = item(o);
    if (o.needed) {
      text += (text.empty() ? "" : " ") + one + (o.repeatable ? " [" + one + "...]" : "");
    } else {
      open = "[" + one + (o.repeatable ? "..." : "");
    }
  }
  if (!open.empty()) text += (text.empty() ? "" : " ") + open + "]";
  if (!command.operandsFirst && !command.operands.empty()) text += " " + operands(command.operands);
  return text;
}

std::string HelpText(const ProgramDoc& doc, const std::string& command) {
  if (command.empty()) {
    std::string text = "usage: " + doc.usage + "\n\n" + doc.description + "\n\ncommands:\n";
    for (const CommandDoc& c : doc.commands) {
      char line[128];
      // The buffer limits a line to 127 characters, the newline among them. With a name of up to
      // nine letters, a summary may have 114; a longer one would be cut and run into the next.
      std::snprintf(line, sizeof line, "  %-9s %s\n", c.name.c_str(), c.summary.c_str());
      text += line;
    }
    return text + "\n" + doc.closing;
  }
  const auto found =
      std::find_if(doc.commands.begin(), doc.commands.end(), [&](const CommandDoc& c) { return c.name == command; });
  if (found == doc.commands.end()) return {};
  const CommandDoc& c = *found;
  const std::string head = "usage: orvel-cli " + c.name + " ";
  // "\x01" holds an option and its value together on one line.
  const std::string usage = Synopsis(
      c, [](const OptionDoc& o) { return o.name + (o.value.empty() ? "" : "\x01" + o.value); },
      [](const std::string& operands) { return operands; });
  std::string text = head + Wrapped(usage, kHelpWidth, std::string(head.size(), ' '), head.size()) + "\n";
  // Done after the wrapping, which breaks only at spaces: until then an option and its value are
  // one word and cannot be split between two lines.
  std::replace(text.begin(), text.end(), '\x01', ' ');
  std::size_t from = 0;
  // One pass for each paragraph, split at newlines and wrapped by itself with a blank line before
  // it. At the last one to is the text's size, so from passes it and the loop ends.
  while (from <= c.description.size()) {
    std::size_t to = c.description.find('\n', from);
    if (to == std::string::npos) to = c.description.size();
    text += "\n" + Wrapped(c.description.substr(from, to - from), kHelpWidth, "") + "\n";
    from = to + 1;
  }
  // Option names in a column, their help beside them, or below when a
  // name is too long for the column.
  constexpr std::size_t kColumn = 22;
  text += "\noptions:\n";
  for (const OptionDoc& o : c.options) {
    std::string label =
        "  " + o.name + (o.shortName.empty() ? "" : ", " + o.shortName) + (o.value.empty() ? "" : " " + o.value);
    // Two spaces at least separate label and help, so a label may take 20 columns. "
    // --search-width N" has 18 and is padded by 4; "  --quality standard|best" has 25, so its help
    // starts on the next line, indented to the same column.
    if (label.size() + 2 > kColumn)
      label += "\n" + std::string(kColumn, ' ');
    else
      label += std::string(kColumn - label.size(), ' ');
    text += label + Wrapped(o.help, kHelpWidth, std::string(kColumn, ' '), kColumn) + "\n";
  }
  return text;
}
