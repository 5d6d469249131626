// The POSIX signals that stop a process, for the window's safe writes and
// orvel-cli's stop request.
#include <signal.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>

#include "files/safe_write.h"
#include "files/stop_signals.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile std::sig_atomic_t gStop = 0;  // the stop signal's number, 0 while none came

// Ends the process as the signal would have without a handler (the shell
// sees it): its default action back, the signal let through, raised again.
// Safe in a signal handler.
[[noreturn]] void EndBySignal(int signal) {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(signal, &sa, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);  // not reached unless the signal is ignored by force
}

void RemoveTemporariesAndEnd(int signal) {
  RemoveSafeTemporaries();
  EndBySignal(signal);
}

void OnStopSignal(int signal) {
  if (gStop == 0) gStop = signal;
}

}  // namespace

void RemoveSafeTemporariesOnSignals() {
  for (int signal : kStopSignals) std::signal(signal, RemoveTemporariesAndEnd);
}

void CatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a waiting read or sleep returns early
  for (int signal : kStopSignals) ::sigaction(signal, &sa, nullptr);
}

bool StopRequested() { return gStop != 0; }

void EndAsStopped(int) {
  const int signal = gStop != 0 ? static_cast<int>(gStop) : SIGTERM;
  if (signal == SIGQUIT) {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
  }
  EndBySignal(signal);
}

void LeaveStopSignalsToOtherThreads() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal : kStopSignals) sigaddset(&stops, signal);
  ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}
