// orvel-sim: a stand-in for the module on a pseudo-terminal. It puts a
// symbolic link to its device at the path given, so that the tool can be
// pointed at it with ORVEL_COM1=<path>, and reports what it sees as JSON
// lines on standard output until it is interrupted. SIGUSR1 puts a new
// module on its fixture and SIGUSR2 takes it off, as an operator does.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "link/uart.h"
#include "sim/module_sim.h"

namespace {

// Goes to standard output for --help, and to standard error for a bad argument or a missing
// --link, so that standard output carries no error text.
const char kUsage[] =
    "usage: orvel-sim --link PATH [options]\n"
    "  --link PATH        put a symbolic link to the device here\n"
    "  --flash FILE       flash image, kept between runs (default: memory only)\n"
    "  --mbit N           memory size: 4, 8, 16, 32 or 64 Mbit (default 4)\n"
    "  --baud RATE        the only rate it answers at: 57600, 115200, 230400, 460800 (default 115200)\n"
    "  --erase-ms MS      erase time after a download command (default 2000)\n"
    "  --pace             bytes take their line time (10 bits each)\n"
    "  --reply BYTE       answer the probe with BYTE (0..255, 0x.. allowed)\n"
    "  --silent           never answer the probe\n"
    "  --noise B:A        send B bytes of 0xA5 just before its probe answer and A just after\n"
    "  --stop-after P     stream no page after page P\n"
    "  --bad-sum P        stream page P with a wrong checksum\n"
    "  --bad-page P       stream page P under the number P+1\n"
    "  --pause P:MS       pause MS milliseconds before streaming page P\n"
    "  --deaf             read nothing after a download's command frame until the port closes\n"
    "  --spoil P:B        store byte B (0..255) of page P wrong when a download brings it\n"
    "  --ignore-reads N   answer none of the first N upload commands\n"
    "  --absent           start with no module on the fixture\n"
    "  --answer-after MS  a module put on answers only MS milliseconds later (default 0)\n"
    "  --remove-after MS  take the module off MS milliseconds after a complete download (default: never)\n"
    "  --version          print the version and the system it was built for\n"
    "signals: SIGUSR1 puts a new module on (its flash erased), SIGUSR2 takes it off\n";

// Base 0 lets strtol take decimal, 0x hexadecimal and leading-zero octal, so "010" is 8. Empty
// text, trailing characters, negative values and values above 100000000 are refused, and out then
// keeps what it had. The upper bound also keeps the cast to int from losing anything.
bool Number(const char* text, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 0);
  if (!*text || *end || v < 0 || v > 100000000) return false;
  out = static_cast<int>(v);
  return true;
}

// The code is the power of two of the size in Mbit: 16 gives 4, since 1 << 4 is 16. A size such as
// 12 gives -1, which the caller takes as a bad argument.
int CodeOfMbit(int mbit) {
  for (int k = 2; k <= 6; ++k)
    if (mbit == (1 << k)) return k;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  SimOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Null for the last argument. The options that stand alone are tested first, so a closing
    // --pace is fine while a closing --link is refused.
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    int n = 0;
    bool ok = true;
    if (a == "--pace") {
      o.pace = true;
    } else if (a == "--silent") {
      o.silent = true;
    } else if (a == "--deaf") {
      o.deafAfterCommand = true;
    } else if (a == "--absent") {
      o.absent = true;
    } else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--version") {
      std::cout << "orvel-sim " ORVEL_VERSION " (" ORVEL_BUILT_FOR ")\n";
      return 0;
    } else if (!v) {
      ok = false;
    } else {
      // The value is used up here, even for an unknown option, which ends in the last else and is
      // reported by its own name, held in a.
      ++i;
      if (a == "--link") o.linkPath = v;
      else if (a == "--flash") o.flashPath = v;
      else if (a == "--mbit") ok = Number(v, n) && (o.capacityCode = CodeOfMbit(n)) >= 0;
      else if (a == "--baud") ok = Number(v, o.baud) && UartSpeed(o.baud) != kNoUartSpeed;
      else if (a == "--erase-ms") ok = Number(v, o.eraseMs);
      else if (a == "--reply") ok = Number(v, o.replyByte) && o.replyByte <= 255;
      else if (a == "--stop-after") ok = Number(v, o.stopAfterPage);
      else if (a == "--bad-sum") ok = Number(v, o.badSumPage);
      else if (a == "--bad-page") ok = Number(v, o.badNumberPage);
      else if (a == "--ignore-reads") ok = Number(v, o.ignoreReads);
      else if (a == "--answer-after") ok = Number(v, o.answerAfterMs);
      else if (a == "--remove-after") ok = Number(v, o.removeAfterMs);
      else if (a == "--spoil") {
        const char* colon = std::strchr(v, ':');
        // The && order keeps a missing colon from being used as a pointer. "3:0x10" gives page 3
        // and byte 16; --noise and --pause split their values the same way.
        ok = colon && Number(std::string(v, colon).c_str(), o.spoilPage) && Number(colon + 1, o.spoilByte) &&
             o.spoilByte <= 255;
      } else if (a == "--noise") {
        const char* colon = std::strchr(v, ':');
        ok = colon && Number(std::string(v, colon).c_str(), o.noiseBefore) && Number(colon + 1, o.noiseAfter) &&
             o.noiseBefore <= 4096 && o.noiseAfter <= 4096;
      } else if (a == "--pause") {
        const char* colon = std::strchr(v, ':');
        ok = colon && Number(std::string(v, colon).c_str(), o.pausePage) && Number(colon + 1, o.pauseMs);
      } else ok = false;
    }
    if (!ok) {
      std::cerr << "orvel-sim: bad argument " << a << "\n" << kUsage;
      return 2;
    }
  }
  if (o.linkPath.empty()) {
    std::cerr << kUsage;
    return 2;
  }

  // The module's thread must not take the signals: main waits for them,
  // so that placing and removing run as ordinary code, not in a handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGUSR2);
  // A new thread inherits the mask of the one that creates it, so this must come before Start;
  // sigwait also needs the signals blocked.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  ModuleSim sim(o);
  // Set before Start, which already reports the ready line. Each line is flushed at once, so a
  // program reading a pipe sees an event when it happens.
  sim.SetReporter([](const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  });
  std::string error;
  if (!sim.Start(&error)) {
    std::cerr << "orvel-sim: " << error << "\n";
    return 1;
  }
  for (;;) {
    int sig = 0;
    if (sigwait(&signals, &sig) != 0) continue;
    // Place and Remove return once the change is made, so signals are handled one after the other.
    // SIGINT, SIGTERM and SIGHUP leave the loop.
    if (sig == SIGUSR1) sim.Place(true);
    else if (sig == SIGUSR2) sim.Remove();
    else break;
  }
  // Ending here and not by the signal itself lets Stop join the thread and take away the symbolic
  // link.
  sim.Stop();
  return 0;
}
