#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "cli/console.h"

namespace {

volatile std::sig_atomic_t gStop = 0;  // the stop signal's number, 0 while none came

void OnStopSignal(int signal) {
  if (gStop == 0) gStop = signal;
}

}  // namespace

std::vector<std::string> PrepareConsole(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool StopRequested() { return gStop != 0; }

void CatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a waiting read or sleep returns early
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(signal, &sa, nullptr);
}

void EndAsStopped() {
  const int signal = gStop != 0 ? static_cast<int>(gStop) : SIGTERM;
  if (signal == SIGQUIT) {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
  }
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

std::string CurrentDir() {
  char cwd[4096];
  return ::getcwd(cwd, sizeof cwd) ? cwd : ".";
}

bool MakeDir(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  return local;
}
