// The console events that stop a Windows process (Ctrl+C, Ctrl+Break,
// closing the console, logging off), for safe writes and orvel-cli's stop
// request.
#include <windows.h>

#include <atomic>

#include "files/safe_write.h"
#include "files/stop_signals.h"

namespace {

std::atomic<bool> gStop{false};

BOOL WINAPI EndByConsoleEvent(DWORD) {
  RemoveSafeTemporaries();
  return FALSE;  // the next handler, the system's, ends the process as before
}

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

void RemoveSafeTemporariesOnSignals() { ::SetConsoleCtrlHandler(EndByConsoleEvent, TRUE); }

void CatchStopSignals() { ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

bool StopRequested() { return gStop; }

void EndAsStopped(int status) { ::ExitProcess(static_cast<UINT>(status)); }

void LeaveStopSignalsToOtherThreads() {}
