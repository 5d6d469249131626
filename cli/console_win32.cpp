#include <windows.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>

#include "cli/cli.h"
#include "cli/console.h"
#include "files/win32_text.h"

namespace {

std::atomic<bool> gStop{false};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      gStop = true;
      return TRUE;
    case CTRL_CLOSE_EVENT:
      // The process ends when this returns: the operation gets a moment to
      // close the port first (the system allows five seconds).
      gStop = true;
      ::Sleep(3000);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

std::vector<std::string> PrepareConsole(int argc, char** argv) {
  // The console shows the UTF-8 bytes the tool writes; a file or a pipe
  // gets them as they are.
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

bool StopRequested() { return gStop; }

void CatchStopSignals() { ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

// Not STATUS_CONTROL_C_EXIT, the status of a console program that Ctrl+C
// ends: it is negative, and "if errorlevel 1" in a batch file takes any
// status below 1 for success.
void EndAsStopped() { ::ExitProcess(kExitFailed); }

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

bool MakeDir(const std::string& path) {
  const std::wstring wide = WideText(path);
  return !wide.empty() && (::CreateDirectoryW(wide.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
}

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  ::localtime_s(&local, &t);
  return local;
}
