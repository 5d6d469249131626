// orvel-cli-docs: orvel-cli's manual page and bash completion, from the
// command table that parses its command line, so that neither can offer an
// option the program does not take or miss one it does. Run by the build.
//   orvel-cli-docs man TEMPLATE OUT          fills @SYNOPSIS cmd@, @OPTIONS cmd@,
//                                            @PROGRAM OPTIONS@, @EVERY COMMAND@
//   orvel-cli-docs completion TEMPLATE OUT   fills @TABLE@
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace {

// Text for scdoc, where * and _ mark bold and underline.
std::string Scdoc(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// An option's value in scdoc: a name to fill in underlined, a set of
// words to pick from as they stand.
std::string ScdocValue(const std::string& value) {
  if (value.empty()) return {};
  if (value.find('|') != std::string::npos) return " " + Scdoc(value);
  return " _" + Scdoc(value) + "_";
}

// Operands such as "(LIST.lst | FILE.bin...)": the names underlined.
std::string ScdocOperands(const std::string& operands) {
  std::string out, word;
  const auto flush = [&] {
    std::size_t dots = word.size();
    while (dots > 0 && word[dots - 1] == '.') --dots;
    if (dots > 0) out += "_" + Scdoc(word.substr(0, dots)) + "_";
    out += word.substr(dots);
    word.clear();
  };
  for (char c : operands) {
    if (c == ' ' || c == '(' || c == ')' || c == '|') {
      flush();
      out += c;
    } else {
      word += c;
    }
  }
  flush();
  return out;
}

// The options a text names, in bold: "--peak" as *--peak*.
std::string Bolded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const bool starts = text.compare(i, 2, "--") == 0 && i + 2 < text.size() &&
                        std::islower(static_cast<unsigned char>(text[i + 2])) &&
                        (i == 0 || text[i - 1] == ' ' || text[i - 1] == '(');
    if (!starts) {
      out += text[i++];
      continue;
    }
    std::size_t end = i + 2;
    while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
    out += "*" + text.substr(i, end - i) + "*";
    i = end;
  }
  return out;
}

// Words filled into lines of about 72 columns, each after a tab. A line
// never starts with "-", which scdoc takes for a list entry.
std::string Indented(const std::string& text) {
  std::istringstream words(text);
  std::string word, out = "\t", line;
  while (words >> word) {
    if (!line.empty() && line.size() + 1 + word.size() > 72 && word[0] != '-') {
      out += line + "\n\t";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return out + line;
}

std::string ManEntries(const std::vector<OptionDoc>& options, bool every) {
  std::string out;
  for (const OptionDoc& o : options) {
    if (o.everyCommand != every) continue;
    if (!out.empty()) out += "\n";
    out += "*" + o.name + "*" + (o.shortName.empty() ? "" : ", *" + o.shortName + "*") + ScdocValue(o.value) + "\n";
    out += Indented(Bolded(Scdoc(o.help))) + "\n";
  }
  if (!out.empty()) out.pop_back();
  return out;
}

std::string ManSynopsis(const CommandDoc& c) {
  return "*orvel-cli " + c.name + "* " +
         Synopsis(
             c, [](const OptionDoc& o) { return "*" + o.name + "*" + ScdocValue(o.value); }, ScdocOperands);
}

const CommandDoc* Find(const std::string& name) {
  for (const CommandDoc& c : Documentation().commands)
    if (c.name == name) return &c;
  return nullptr;
}

// The line the template holds at a marker, or nothing when it is none.
bool ManLine(const std::string& line, std::string& out) {
  if (line.size() < 3 || line.front() != '@' || line.back() != '@') return false;
  const std::string marker = line.substr(1, line.size() - 2);
  const ProgramDoc& doc = Documentation();
  if (marker == "PROGRAM OPTIONS") {
    out = ManEntries(doc.options, false);
    return true;
  }
  if (marker == "EVERY COMMAND") {
    out = ManEntries(doc.commands.front().options, true);
    return true;
  }
  const std::size_t space = marker.find(' ');
  if (space == std::string::npos) return false;
  const CommandDoc* c = Find(marker.substr(space + 1));
  if (!c) return false;
  if (marker.compare(0, space, "SYNOPSIS") == 0) {
    out = ManSynopsis(*c);
    return true;
  }
  if (marker.compare(0, space, "OPTIONS") == 0) {
    out = ManEntries(c->options, false);
    return true;
  }
  return false;
}

// A word for bash, in single quotes when it holds anything but letters,
// digits and -./:
std::string Quoted(const std::string& word) {
  if (word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-./:") == std::string::npos)
    return word;
  return "'" + word + "'";
}

std::string Joined(const std::vector<std::string>& words, bool quote) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + (quote ? Quoted(w) : w);
  return out;
}

std::string CompletionTable() {
  const ProgramDoc& doc = Documentation();
  std::vector<std::string> commands;
  for (const CommandDoc& c : doc.commands) commands.push_back(c.name);
  commands.push_back("help");
  std::string out = "_orvel_cli_commands=\"" + Joined(commands, false) + "\"\n\n";
  out += "# The options each command takes.\n_orvel_cli_options() {\n  case $1 in\n";
  for (const CommandDoc& c : doc.commands) {
    std::vector<std::string> names;
    for (const OptionDoc& o : c.options) names.push_back(o.name);
    out += "    " + c.name + ") echo \"" + Joined(names, false) + "\" ;;\n";
  }
  out += "  esac\n}\n\n";
  out += "# The file extensions a command takes as arguments (none: no file arguments).\n";
  out += "_orvel_cli_extensions() {\n  case $1 in\n";
  for (const CommandDoc& c : doc.commands)
    if (!c.extensions.empty()) out += "    " + c.name + ") echo \"" + Joined(c.extensions, false) + "\" ;;\n";
  out += "  esac\n}\n\n";
  out += "# Completes the value of option $1 of command $2 when it takes one; fails\n";
  out += "# for any other word, so that the caller goes on.\n";
  out += "_orvel_cli_values() {\n  case \"$2 $1\" in\n";
  for (const CommandDoc& c : doc.commands)
    for (const OptionDoc& o : c.options) {
      std::string action;
      switch (o.kind) {
        case ValueKind::None:
          continue;
        case ValueKind::Text:
          break;
        case ValueKind::Choice:
          action = "_orvel_cli_offer < <(printf '%s\\n' " + Joined(o.choices, true) + ")";
          break;
        case ValueKind::Dir:
          action = "_orvel_cli_dirs";
          break;
        case ValueKind::Files:
          action = "_orvel_cli_files " + Joined(o.extensions, false);
          break;
        case ValueKind::Port:
          action = "_orvel_cli_offer < <(_orvel_cli_ports" +
                   (o.choices.empty() ? std::string() : "; printf '%s\\n' " + Joined(o.choices, true)) + ")";
          break;
        case ValueKind::PortList:
          action = "_orvel_cli_port_list";
          break;
      }
      out += "    \"" + c.name + " " + o.name + "\") " + action + " ;;\n";
    }
  out += "    *) return 1 ;;\n  esac\n  return 0\n}";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: orvel-cli-docs man|completion TEMPLATE OUT\n";
    return 2;
  }
  const std::string kind = argv[1];
  std::ifstream in(argv[2]);
  if (!in) {
    std::cerr << "orvel-cli-docs: cannot read " << argv[2] << "\n";
    return 1;
  }
  std::string text, line;
  while (std::getline(in, line)) {
    std::string filled;
    if (kind == "man" && ManLine(line, filled))
      text += filled + "\n";
    else if (kind == "completion" && line == "@TABLE@")
      text += CompletionTable() + "\n";
    else if (line.size() > 2 && line.front() == '@' && line.back() == '@') {
      std::cerr << "orvel-cli-docs: " << argv[2] << ": unknown marker " << line << "\n";
      return 1;
    } else {
      text += line + "\n";
    }
  }
  std::ofstream out(argv[3], std::ios::binary);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "orvel-cli-docs: cannot write " << argv[3] << "\n";
    return 1;
  }
  return 0;
}
