#pragma once
// What orvel-cli needs of the system around it, one form per platform
// (console_posix.cpp, console_win32.cpp; the build picks one): the command
// line, the console, the current folder, the local time. The stop request
// is files/stop_signals.h's, folders are made by files/file_routines.h's
// MakeDirs.
#include <ctime>
#include <string>
#include <vector>

// Readies standard output and error and gives the command line as UTF-8
// texts, the program's name first. On Windows the texts come from the
// system's UTF-16 command line, so that Chinese names arrive whole, and the
// console shows UTF-8 (the notices are Chinese). A write to a pipe whose
// reader has gone then fails as any other write does (on Linux SIGPIPE is
// ignored; Windows has no such signal), so that the run finishes what it
// is doing, its files and the station's records, and says so.
std::vector<std::string> PrepareConsole(int argc, char** argv);

// True when standard error is a terminal (a console window), where progress
// is a redrawn bar.
bool StderrIsTerminal();
// True when standard output is a terminal (on Windows any character
// device, as the C library's isatty says there), where plan draws its
// capacities as bars.
bool StdoutIsTerminal();

// What standard error, a terminal, takes of a screen redrawn in place.
struct TerminalScreen {
  bool redraw = false;  // ANSI cursor movement and erasing
  bool colour = false;  // ANSI colours
};
// Readies standard error, a terminal, for a screen redrawn in place and
// says what it takes: nothing on a terminal that says it is dumb (TERM=dumb);
// on Windows the console's virtual-terminal mode, switched on here, or
// nothing where the console has none. No colour where NO_COLOR is set.
TerminalScreen PrepareStderrScreen();

// The size of the terminal standard error is, as it is now (a window
// resized meanwhile included); 0 lines and columns when it is none or says
// nothing.
struct TerminalSize {
  int lines = 0, columns = 0;
  bool operator==(const TerminalSize&) const = default;
};
TerminalSize StderrTerminalSize();

// The current folder as UTF-8 with "/" separators; "." when unknown.
std::string CurrentDir();
// The local time of t.
std::tm LocalTime(std::time_t t);
