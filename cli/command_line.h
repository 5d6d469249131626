#pragma once
// orvel-cli's command line: every command and option declared once, in one
// table (command_table.cpp), which parses it, refuses a wrong value with one
// style of message, prints the help, and describes itself for the manual
// page and the bash completion that the build generates from it.
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What one option offers a shell completion for its value.
enum class ValueKind {
  None,      // a switch: no value
  Text,      // a name or a number: nothing to offer
  Choice,    // one of choices
  Dir,       // a directory
  Files,     // a file with one of the extensions
  Port,      // a serial device or COMn (and "all" when it is among choices)
  PortList,  // ports separated by commas
};

struct OptionDoc {
  std::string name{};       // "--dir"
  std::string shortName{};  // "-q", or empty
  std::string value{};      // what the value is called ("DIR", "standard|best"); empty for a switch
  std::string help{};       // one paragraph
  ValueKind kind = ValueKind::None;
  std::vector<std::string> choices{};     // ValueKind::Choice, and "all" for ValueKind::Port
  std::vector<std::string> extensions{};  // ValueKind::Files
  bool repeatable = false;                // may be given again
  bool needed = false;                    // shown without brackets in the usage line
  bool everyCommand = false;              // one of the options every command takes
  bool orPrevious = false;                // the usage line shows it as the alternative of the one before
};

struct CommandDoc {
  std::string name{};
  std::string summary{};                  // one line, in the program's list of commands
  std::string description{};              // paragraphs between the usage line and the options
  std::string operands{};                 // "FILE.wav...", "(LIST.lst | FILE.bin...)", or empty
  bool operandsFirst = false;             // before the options in the usage line
  std::vector<std::string> extensions{};  // of the files it takes as operands
  std::vector<OptionDoc> options{};       // its own, then those every command takes
};

// The program's own description: its usage line, what it is, what every
// command shares, its options (--version).
struct ProgramDoc {
  std::string usage, description, closing;
  std::vector<OptionDoc> options;
  std::vector<CommandDoc> commands;
};

// What a command line asks for, its values checked and converted.
struct CommandLine {
  enum class Action { Run, Help, Version };
  Action action = Action::Run;
  std::string command;  // empty: the program's own help
  bool quiet = false, json = false;
  std::vector<std::string> operands;
  std::string dir;
  int searchWidth = 0;      // 0: the standard encoder; else the searching encoder's width
  std::optional<int> rate;  // convert --rate
  bool fit = false;
  std::optional<int> model;  // a model index
  std::optional<double> loudness, peak, trim;
  std::optional<std::string> list;  // convert --list
  std::vector<std::string> ports;   // --port, then the members of --ports
  std::optional<int> baud;
  bool verify = true;
  std::string name;  // upload --name
  std::string log;   // station --log (empty: none)
  int count = 0;     // station --count (0: no end but a stop)
};

// The result of parsing: the command line, or a usage error of command (""
// for the program itself) with its message.
struct Parsed {
  CommandLine line;
  std::optional<std::string> error;
  ProgramDoc doc;  // the commands the parse declared: every one for a help request
};
Parsed ParseCommandLine(int argc, const char* const* argv);

// The table as documentation.
const ProgramDoc& Documentation();

// The usage line of a command after "orvel-cli NAME ", its options written
// by item and its operands by operands: "FILE... [--dir DIR] [--rate R |
// --fit]", "--port PORT [--port PORT...] [--baud B]".
std::string Synopsis(const CommandDoc& command, const std::function<std::string(const OptionDoc&)>& item,
                     const std::function<std::string(const std::string&)>& operands);

// The help of command (empty: the program's) in doc, as --help prints it.
std::string HelpText(const ProgramDoc& doc, const std::string& command);
