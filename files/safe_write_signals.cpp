// The POSIX signals that end a process, for the window's safe writes.
#include <pthread.h>
#include <signal.h>

#include <csignal>

#include "files/safe_write.h"

namespace {

void EndBySignal(int signal) {
  RemoveSafeTemporaries();
  // Ends as the signal would have without the handler (the shell sees it).
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void RemoveSafeTemporariesOnSignals() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(signal, EndBySignal);
}

void LeaveStopSignalsToOtherThreads() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stops, signal);
  ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}
