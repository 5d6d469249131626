#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "cli/console.h"

std::vector<std::string> PrepareConsole(int argc, char** argv) {
  // Set before any thread starts, so that every thread's write to a closed
  // pipe fails with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  return std::vector<std::string>(argv, argv + argc);
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

TerminalScreen PrepareStderrScreen() {
  TerminalScreen screen;
  const char* term = std::getenv("TERM");
  screen.redraw = StderrIsTerminal() && !(term && std::strcmp(term, "dumb") == 0);
  const char* noColour = std::getenv("NO_COLOR");
  screen.colour = screen.redraw && !(noColour && *noColour);
  return screen;
}

TerminalSize StderrTerminalSize() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_row, size.ws_col};
}

std::string CurrentDir() {
  char cwd[4096];
  return ::getcwd(cwd, sizeof cwd) ? cwd : ".";
}

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  return local;
}
