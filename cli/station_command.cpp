// station: a programming station on the station room's core. Every port
// runs its cycle (probe, checked download, wait for removal) on a thread of
// its own; this thread watches for a stop, for --count, and with --port all
// for serial devices plugged in meanwhile, and keeps the screen's clock.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "cli/console.h"
#include "cli/port_system.h"
#include "cli/ports.h"
#include "cli/station_screen.h"
#include "files/file_routines.h"
#include "link/download_set.h"
#include "link/uart.h"
#include "station/station_port.h"
#include "station/station_set.h"
#include "station/trace_log.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often the watching thread looks at the stop request, the count and
// the ports' states; a stop reaches every port within this and the port's
// own check (50 ms).
constexpr auto kWatchEvery = std::chrono::milliseconds(50);
// How often --port all looks for devices plugged in meanwhile.
constexpr auto kRescanEvery = std::chrono::seconds(1);
// How often the screen's clock and rate are redrawn while nothing happens.
constexpr auto kClockEvery = std::chrono::seconds(1);

class Station;

// One port: its plan, its own stop (so that --count can let a module being
// programmed finish while the idle ports end), its thread and what it
// tells, handed on to the station with its row.
struct StationPortRun : StationEvents {
  StationPortRun(Station& s, std::size_t i, StationPortPlan p, std::string d)
      : station(s), index(i), plan(std::move(p)), device(std::move(d)) {}
  void StateChanged(const StationStatus& status) override;
  void Progress(const std::string& caption, int done, int total) override;
  void Result(const ModuleRecord& record) override;

  Station& station;
  const std::size_t index;
  const StationPortPlan plan;
  const std::string device;  // the device path its name opens, so that --port all knows it again
  std::atomic<bool> stop{false};
  std::thread thread;
};

class Station {
 public:
  Station(const StationSet& set, const StationPortPlan& pattern, TraceLog* log, int count, StationScreen& screen)
      : set_(set), pattern_(pattern), log_(log), count_(count), screen_(screen) {}

  // Adds a port and starts its thread; the watching thread only.
  void Add(const PortChoice& port) {
    StationPortPlan plan = pattern_;
    plan.portName = port.name;
    plan.portText = port.given;
    {
      std::lock_guard lock(mu_);
      rows_.push_back(StationRow{});
      rows_.back().port = port.given;
      told_.push_back(false);
    }
    ports_.push_back(std::make_unique<StationPortRun>(*this, ports_.size(), plan, PortDevice(port)));
    StationPortRun& run = *ports_.back();
    run.thread = std::thread([this, &run] {
      // The stop signals go to the watching thread, whose sleep they cut
      // short, not to a port's waiting read.
      LeaveStopSignalsToOtherThreads();
      RunStationPort(run.plan, set_, run, run.stop);
    });
  }

  // Whether a port already runs on the device, by its name or another
  // name of it. Both are resolved now: a pseudo-terminal's number, like a
  // device node's, is given again to the next one once its own is gone.
  bool Has(const std::string& device) const {
    const std::string resolved = CanonicalPath(device);
    return std::any_of(ports_.begin(), ports_.end(), [&](const auto& p) {
      return p->device == device || (!p->device.empty() && CanonicalPath(p->device) == resolved);
    });
  }

  // Runs until a stop signal, --count passed modules, a record the log
  // did not take or standard output that no longer takes the records; then
  // every port ends and its thread is joined.
  void Watch(bool all) {
    Clock::time_point scanned = Clock::now(), drawn = Clock::now();
    bool stopping = false;
    while (true) {
      {
        std::lock_guard lock(mu_);
        const bool stopAll = StopRequested() || logFailed_;
        // A closed --json pipe: the station says so at once and ends as for
        // --count, its modules under way finished and logged.
        const bool outputFailed = OutputFailed();
        if (outputFailed) {
          const std::string said = OutputFailureOnce();
          if (!said.empty()) screen_.Above(said);
        }
        if (stopAll || outputFailed || (count_ > 0 && passed_ >= count_)) {
          stopping = true;
          // A module being programmed when the count is reached is
          // finished, not spoiled: its port ends once its result is out.
          for (std::size_t i = 0; i < ports_.size(); ++i)
            if (stopAll || rows_[i].state != StationState::Placed) ports_[i]->stop = true;
        }
      }
      if (stopping && std::all_of(ports_.begin(), ports_.end(), [](const auto& p) { return p->stop.load(); })) break;
      const Clock::time_point now = Clock::now();
      if (all && !stopping && now - scanned >= kRescanEvery) {
        scanned = now;
        for (const std::string& device : SerialDevicesPresent())
          if (!Has(device)) Add({device, device});
      }
      if (now - drawn >= kClockEvery) {
        drawn = now;
        Draw();
      }
      std::this_thread::sleep_for(kWatchEvery);
    }
    for (const auto& port : ports_) port->thread.join();
    Draw();
    screen_.End();
  }

  void Draw() {
    std::lock_guard lock(mu_);
    screen_.Draw(rows_, Totals(), true);
  }

  StationTotals Totals() const {
    StationTotals totals;
    totals.passed = passed_;
    totals.failed = failed_;
    totals.unlogged = unlogged_;
    totals.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    return totals;
  }
  bool Failed() const { return failed_ > 0 || logFailed_; }

  // What the ports tell, each on its own thread.
  void StateChanged(std::size_t i, const StationStatus& status) {
    std::lock_guard lock(mu_);
    StationRow& row = rows_[i];
    const StationState before = row.state;
    const bool first = !told_[i];
    told_[i] = true;
    row.state = status.state;
    row.absentCause = status.cause;
    row.caption.clear();
    row.done = row.total = 0;
    switch (status.state) {
      case StationState::Waiting:
        if (first || before == StationState::Absent) screen_.Event(row.port, "waiting");
        if (before == StationState::Remove) screen_.Event(row.port, "removed");
        break;
      case StationState::Placed:
        screen_.Event(row.port, "placed: " + MbitText(status.capacityCode) + " at " + std::to_string(status.baud) +
                                    " baud");
        break;
      case StationState::Absent:
        screen_.Event(row.port, "absent: " + status.cause);
        break;
      case StationState::Remove:
      case StationState::Stopped:
        break;
    }
    screen_.Draw(rows_, Totals(), true);
  }

  void Progress(std::size_t i, const std::string& caption, int done, int total) {
    std::lock_guard lock(mu_);
    StationRow& row = rows_[i];
    const bool begins = caption != row.caption;
    row.caption = caption;
    row.done = done;
    row.total = total;
    screen_.Draw(rows_, Totals(), begins || done == total);
  }

  void Result(std::size_t i, const ModuleRecord& record) {
    // On the disk before it is shown: a power cut loses nothing shown.
    std::string cause;
    const bool kept = !log_ || log_->Append(record, &cause);
    std::lock_guard lock(mu_);
    if (!kept) {
      logFailed_ = true;
      screen_.Above(Shown(log_->Path()) + ": the record of the module on " + Shown(record.port) +
                    " was not written; the station stops");
      if (!cause.empty()) screen_.Above(cause);
    }
    StationRow& row = rows_[i];
    // A module passes only once its record is on the disk.
    const bool unlogged = !kept && record.end == ModuleEnd::Pass;
    row.hasResult = true;
    row.lastEnd = record.end;
    row.lastUnlogged = unlogged;
    row.lastSeconds = record.seconds;
    row.lastError = record.error;
    row.lastCause = record.cause;
    if (unlogged) {
      ++unlogged_;
    } else if (record.end == ModuleEnd::Pass) {
      ++row.passed;
      ++passed_;
    } else {
      ++row.failed;
      ++failed_;
    }
    if (Output().json && !unlogged) OutputLine(TraceJsonLine(record));
    screen_.Event(row.port, StationResultText(record, kept));
    screen_.Draw(rows_, Totals(), true);
    screen_.Bell();
  }

 private:
  const StationSet& set_;
  const StationPortPlan pattern_;
  TraceLog* const log_;
  const int count_;
  StationScreen& screen_;
  const Clock::time_point start_ = Clock::now();
  // The watching thread's own.
  std::vector<std::unique_ptr<StationPortRun>> ports_;
  // Shared with the ports' threads, under mu_.
  std::mutex mu_;
  std::vector<StationRow> rows_;
  std::vector<bool> told_;  // the port has told a state
  int passed_ = 0, failed_ = 0;
  int unlogged_ = 0;  // passed, but the log did not take their records
  bool logFailed_ = false;  // a record the log did not take: the station stops
};

void StationPortRun::StateChanged(const StationStatus& status) { station.StateChanged(index, status); }
void StationPortRun::Progress(const std::string& caption, int done, int total) {
  station.Progress(index, caption, done, total);
}
void StationPortRun::Result(const ModuleRecord& record) { station.Result(index, record); }

// The closing line, "orvel-cli station: 9 modules passed, 1 failed, ...".
int Finish(const StationTotals& totals, bool failed) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", totals.seconds);
  Notice("orvel-cli station: " + StationTotalsText(totals) + ", " + seconds);
  return failed ? kExitFailed : kExitOk;
}

}  // namespace

int RunStation(const CommandLine& line, Progress&) {
  int failure = 0;
  std::vector<PortChoice> ports;
  if (!ChoosePorts(line.ports, "station", ports, failure)) return failure;
  if (const int error = SetOperandsError(line, "station")) return error;
  const bool all = std::find(line.ports.begin(), line.ports.end(), "all") != line.ports.end();
  // "all" with no device present yet: the station waits for one.
  ports.erase(std::remove_if(ports.begin(), ports.end(), [](const PortChoice& p) { return p.name.empty(); }),
              ports.end());
  SetAppDirFrom(line);
  const Clock::time_point start = Clock::now();
  auto refused = [&](const std::string& notice, const std::string& cause) {
    Notice(notice);
    Cause(cause);
    return Finish({.seconds = std::chrono::duration<double>(Clock::now() - start).count()}, true);
  };

  const int model = line.model.value_or(-1);
  StationSet set;
  if (const std::optional<LinkFailure> refusal =
          TakeStationSet(line.operands, set, model, model >= 0 ? "--model " + ModelText(model) : ""))
    return refused(refusal->notice, refusal->cause);
  std::unique_ptr<TraceLog> log;
  if (!line.log.empty()) {
    // Records appended to a file of the set would spoil it for the next
    // start; the file is left as it is.
    std::vector<std::string> inputs = line.operands;
    inputs.insert(inputs.end(), set.download.files.begin(), set.download.files.end());
    for (const std::string& input : inputs)
      if (SameFile(line.log, input))
        return UsageError("station", "--log " + Shown(line.log) + ": one of the set's files; name another for the log");
    std::string cause;
    bool foreign = false;
    log = TraceLog::Open(line.log, &cause, &foreign);
    if (foreign) return UsageError("station", "--log " + Shown(line.log) + ": " + cause);
    if (!log) return refused(Shown(line.log) + ": the log cannot be opened", cause);
  }

  StationPortPlan pattern;
  if (line.baud) pattern.rates = {*line.baud};
  pattern.model = model;
  pattern.verify = line.verify;
  const TerminalScreen terminal = Output().terminal ? PrepareStderrScreen() : TerminalScreen{};
  StationScreen screen(set, model >= 0 ? ModelText(model) : "any model", terminal.redraw, terminal.colour,
                       !Output().quiet);
  CatchStopSignals();
  Station station(set, pattern, log.get(), line.count, screen);
  screen.Begin();
  for (const PortChoice& port : ports) station.Add(port);
  station.Draw();
  station.Watch(all);
  return Finish(station.Totals(), station.Failed());
}
