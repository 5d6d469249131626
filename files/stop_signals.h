#pragma once
// The ways a process is stopped from outside, one form per platform
// (stop_signals_posix.cpp, stop_signals_win32.cpp; the build picks one):
// SIGINT, SIGTERM, SIGHUP and SIGQUIT on Linux, the console's control
// events on Windows. They are taken one of two ways: the window lets a stop
// end the process at once, once the safe writes' temporaries are gone;
// orvel-cli turns it into a stop request that the running operation sees at
// its next check, and ends as stopped when it has closed up.

// The window's way: a stop removes the temporaries of the safe writes under
// way (RemoveSafeTemporaries) and ends the process as it would have without
// this (on Windows: every console event, whose handling then goes on to the
// system's, which ends the process).
void RemoveSafeTemporariesOnSignals();

// orvel-cli's way: from now on a stop (on Windows Ctrl+C, Ctrl+Break and
// closing the console) sets the stop request instead of ending the process,
// so that the running operation closes the port or removes its unfinished
// output first. A waiting read or sleep returns early. Closing the console
// ends a Windows process all the same, after a few seconds.
void CatchStopSignals();
bool StopRequested();
// Ends the process as the stop that came would have ended it (output
// already flushed): on Linux by that signal again, its handler taken away
// (SIGTERM when none came; no core dump for SIGQUIT), so a shell sees 128
// plus its number; on Windows with exit status status, since the status
// Ctrl+C ends a console program with is negative, and "if errorlevel 1" in
// a batch file takes any status below 1 for success.
[[noreturn]] void EndAsStopped(int status);

// Called first on a thread the process starts for work of its own: the
// signals that stop the process then reach the thread that watches for
// them, and cut short its waiting calls, never this one's. (Windows hands
// console events to a thread of their own: nothing to do there.)
void LeaveStopSignalsToOtherThreads();
