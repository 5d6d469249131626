#pragma once
// One port of the programming station: an endless cycle, on the caller's
// thread (one thread per port), of
//   waiting  the probe about every 250 ms at the rates given, nothing else sent;
//   placed   a module answered: its capacity against the set (too small:
//            failed at once, nothing sent beyond the probe), else the checked
//            download orvel-cli download runs (erase wait, pages, read-back
//            unless not asked for);
//   result   PASS, FAIL or STOPPED with its cause and seconds;
//   remove   the probe at the module's rate until it has not answered for
//            about a second (taken off the fixture), then waiting again;
// so that a module left in place is never programmed twice. A port that
// cannot be opened is absent and tried again every second; one that is
// waiting is opened afresh about every second, so that an adapter
// unplugged and plugged in again (a new device under the same name) is
// found again.
//
// A stop request (an atomic flag the caller sets, from a signal handler or
// another thread) ends the cycle within about a second; a download under
// way then ends as stopped.
#include <atomic>
#include <string>
#include <vector>

#include "link/uart.h"
#include "station/station_set.h"
#include "station/trace_log.h"

enum class StationState {
  Absent,   // the port did not open (cause says why); tried again every second
  Waiting,  // probing for a module
  Placed,   // a module answered: checked and programmed
  Remove,   // its result is out; waiting for it to be taken off
  Stopped,  // the cycle has ended
};

// "absent", "waiting", "placed", "remove", "stopped".
const char* StationStateText(StationState state);

struct StationStatus {
  StationState state = StationState::Waiting;
  int capacityCode = -1;  // Placed: from the probe reply (2^k Mbit)
  int baud = 0;           // Placed: the rate it answered at
  std::string cause;      // Absent: why the port did not open, in words
};

// What the caller hears of a port; every call comes on the port's thread,
// so that a caller with several ports must guard what they share.
class StationEvents {
 public:
  virtual ~StationEvents() = default;
  virtual void StateChanged(const StationStatus&) {}
  // An activity of the download: the erase wait ("擦除进度：", seconds), the
  // pages ("下载进度：") or the read-back ("校验进度："), done of total.
  virtual void Progress(const std::string& /*caption*/, int /*done*/, int /*total*/) {}
  // A module's result, before the port goes on to wait for its removal. A
  // caller with a TraceLog appends the record here, before showing it.
  virtual void Result(const ModuleRecord& record) = 0;
};

struct StationPortPlan {
  std::string portName;  // what the serial seam opens: "COMn" or a device path
  std::string portText;  // as the user named it (empty: portName)
  // The probe's rates, tried in turn: all four, or the one asked for.
  std::vector<int> rates = std::vector<int>(std::begin(kLinkBauds), std::end(kLinkBauds));
  int model = -1;        // the model asked for; -1: any the set fits
  bool verify = true;    // read the module back after the download
  int probeMs = 250;     // from one probe to the next
  int goneMs = 1000;     // silence after which a module counts as taken off
  int reopenMs = 1000;   // while waiting, the port is opened afresh this often
  // How much of each wait of the download is waited, in percent: the erase
  // wait is the model's, a real module needs all of it; a stand-in that
  // erases at once does not.
  int waitPercent = 100;
  // Where the stable names of serial devices are looked for (StableDeviceName).
  std::string byPathDir = "/dev/serial/by-path/";
};

// Runs the port's cycle until stop is set; the set was taken by
// TakeStationSet.
void RunStationPort(const StationPortPlan& plan, const StationSet& set, StationEvents& events,
                    const std::atomic<bool>& stop);

// The stable name of a serial device: the entry of byPathDir (udev's
// /dev/serial/by-path/, named after the socket an adapter is plugged
// into) that points at it, else device as it is.
std::string StableDeviceName(const std::string& device, const std::string& byPathDir = "/dev/serial/by-path/");
