// The console events that end a Windows process (Ctrl+C, Ctrl+Break,
// closing the console, logging off), for safe writes.
#include <windows.h>

#include "files/safe_write.h"

namespace {

BOOL WINAPI EndByConsoleEvent(DWORD) {
  RemoveSafeTemporaries();
  return FALSE;  // the next handler, the system's, ends the process as before
}

}  // namespace

void RemoveSafeTemporariesOnSignals() { ::SetConsoleCtrlHandler(EndByConsoleEvent, TRUE); }

void LeaveStopSignalsToOtherThreads() {}
