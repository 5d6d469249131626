#include <windows.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

#include "cli/console.h"
#include "files/win32_text.h"

std::vector<std::string> PrepareConsole(int argc, char** argv) {
  // The console shows the UTF-8 bytes the tool writes; a file or a pipe
  // gets them as they are. A pipe whose reader has gone fails the write
  // (there is no SIGPIPE to ignore here).
  ::SetConsoleOutputCP(CP_UTF8);
  // Whole lines reach the console in one write, so that no character is
  // split between two writes (each line is flushed on its own).
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);

  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(Utf8Text(wide[i]));
  ::LocalFree(wide);
  return args;
}

bool StderrIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))), &mode) != 0;
}

bool StdoutIsTerminal() { return ::_isatty(_fileno(stdout)) != 0; }

TerminalScreen PrepareStderrScreen() {
  // Older MinGW-w64 headers lack the flag; the console has had it since
  // Windows 10 (1511).
  constexpr DWORD kVirtualTerminal = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
  TerminalScreen screen;
  const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr)));
  DWORD mode = 0;
  if (::GetConsoleMode(console, &mode) == 0) return screen;
  screen.redraw = (mode & kVirtualTerminal) != 0 || ::SetConsoleMode(console, mode | kVirtualTerminal) != 0;
  const char* noColour = std::getenv("NO_COLOR");
  screen.colour = screen.redraw && !(noColour && *noColour);
  return screen;
}

TerminalSize StderrTerminalSize() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))), &info) == 0) return {};
  return {info.srWindow.Bottom - info.srWindow.Top + 1, info.srWindow.Right - info.srWindow.Left + 1};
}

std::string CurrentDir() {
  const DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return ".";
  std::wstring wide(n, L'\0');
  const DWORD got = ::GetCurrentDirectoryW(n, wide.data());
  wide.resize(got);
  std::string dir = Utf8Text(wide);
  for (char& c : dir)
    if (c == '\\') c = '/';
  return dir.empty() ? "." : dir;
}

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  ::localtime_s(&local, &t);
  return local;
}
