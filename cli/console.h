#pragma once
// What orvel-cli needs of the system around it, one form per platform
// (console_posix.cpp, console_win32.cpp; the build picks one): the command
// line, the console, the stop request, the current folder.
#include <ctime>
#include <string>
#include <vector>

// Readies standard output and error and gives the command line as UTF-8
// texts, the program's name first. On Windows the texts come from the
// system's UTF-16 command line, so that Chinese names arrive whole, and the
// console shows UTF-8 (the notices are Chinese).
std::vector<std::string> PrepareConsole(int argc, char** argv);

// True when standard error is a terminal (a console window), where progress
// is a redrawn bar.
bool StderrIsTerminal();

// From now on an interrupt (SIGINT, SIGTERM, SIGHUP or SIGQUIT on Linux;
// Ctrl+C, Ctrl+Break and closing the console on Windows) sets the stop
// request instead of ending the process, so that the running operation
// closes the port or removes its unfinished output first.
void CatchStopSignals();
bool StopRequested();
// Ends the process as the interrupt that came would have ended it (output
// already flushed): on Linux by that signal again, its handler taken away
// (no core dump for SIGQUIT), so a shell sees 128 plus its number; on
// Windows with status 1, a failure to every batch file.
[[noreturn]] void EndAsStopped();

// The current folder as UTF-8 with "/" separators; "." when unknown.
std::string CurrentDir();
// Creates one folder (its parent is there). True when it is there now.
bool MakeDir(const std::string& path);
// The local time of t.
std::tm LocalTime(std::time_t t);
