#include "station/station_port.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "files/file_cause.h"
#include "link/frames.h"
#include "link/link_session.h"
#include "station/digest.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at the stop request.
constexpr int kStopCheckMs = 50;
// How long an absent port waits before it is tried again.
constexpr int kAbsentRetryMs = 1000;

// Sleeps until due or a stop request, whichever comes first; false on a stop.
bool SleepUntil(Clock::time_point due, const std::atomic<bool>& stop) {
  for (Clock::time_point now = Clock::now(); now < due; now = Clock::now()) {
    if (stop) return false;
    std::this_thread::sleep_until(std::min(due, now + std::chrono::milliseconds(kStopCheckMs)));
  }
  return !stop;
}

// The download session's hooks: the station's stop flag, the progress as
// the port's events, the failure kept for the module's record.
class StationHooks : public LinkHooks {
 public:
  StationHooks(const StationSet& set, StationEvents& events, const std::atomic<bool>& stop, int waitPercent)
      : set_(set), events_(events), stop_(stop), waitPercent_(waitPercent) {
    sent_.Update(set.download.dirImage.data(), set.download.dirImage.size());
  }
  void Progress(const std::string& caption, int max, int) override {
    caption_ = caption;
    max_ = max;
    if (ReadingBack()) heard = Clock::now();
    events_.Progress(caption_, 0, max_);
  }
  void Position(int position) override {
    if (ReadingBack()) heard = Clock::now();
    events_.Progress(caption_, position, max_);
  }
  bool StopRequested() override { return stop_; }
  bool StopPending() override { return stop_; }
  void Sleep(int ms) override {
    SleepUntil(Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(ms) * waitPercent_ / 100), stop_);
  }
  void Notice(const std::string&) override {}
  // The download reads the set's files as it sends: what went is digested
  // as it goes, so that a file changed and put back meanwhile shows.
  void PageSent(int page, const uint8_t* data) override {
    if (page < static_cast<int>(kDirPages)) {
      dirAsTaken_ = dirAsTaken_ && std::equal(data, data + kPageBytes, set_.download.dirImage.begin() + page * kPageBytes);
    } else {
      dataInOrder_ = dataInOrder_ && page == nextDataPage_;
      ++nextDataPage_;
      sent_.Update(data, kPageBytes);
    }
  }
  void Failed(const LinkFailure& f) override { failure = f; }
  void Stopped(const std::string& notice) override { failure = {LinkFailure::Kind::Link, notice, {}}; }

  // Once the download is done: nothing when the pages sent were the set's
  // bytes, page for page; else the SHA-256 they give.
  std::optional<std::string> SentOtherBytes() {
    const std::string sha256 = Sha256Hex(sent_.Finish());
    if (dirAsTaken_ && dataInOrder_ && nextDataPage_ == set_.pages && sha256 == set_.sha256) return std::nullopt;
    return sha256;
  }

  LinkFailure failure;
  // When the module was last heard from: the read-back's command and each
  // page it sent back. The module answers nothing while it takes a
  // download, so that only the read-back's silence says it has gone.
  std::optional<Clock::time_point> heard;

 private:
  bool ReadingBack() const { return caption_ == kReadBackCaption; }

  const StationSet& set_;
  StationEvents& events_;
  const std::atomic<bool>& stop_;
  const int waitPercent_;
  std::string caption_;
  int max_ = 0;
  // The set's digest is that of its directory image, then its data pages.
  Sha256 sent_;
  bool dirAsTaken_ = true;
  bool dataInOrder_ = true;
  int64_t nextDataPage_ = static_cast<int64_t>(kDirPages);
};

class PortCycle {
 public:
  PortCycle(const StationPortPlan& plan, const StationSet& set, StationEvents& events, const std::atomic<bool>& stop)
      : plan_(plan), set_(set), events_(events), stop_(stop),
        portText_(plan.portText.empty() ? plan.portName : plan.portText),
        state_(std::make_unique<OwnedLinkState>()) {}

  void Run() {
    while (!stop_ && !plan_.rates.empty()) {
      int code = -1, baud = 0;
      if (!WaitForModule(code, baud)) continue;
      WaitForRemoval(baud, Program(code, baud));
    }
    Tell({StationState::Stopped, -1, 0, {}});
  }

 private:
  UartPort& Port() { return state_->Port(); }

  void Tell(const StationStatus& status) {
    if (toldAny_ && status.state == told_ && status.state != StationState::Placed) return;
    told_ = status.state;
    toldAny_ = true;
    events_.StateChanged(status);
  }

  // Opens the port at baud with the cycle's stop as the port's stop check
  // (a session's own check goes with the session), so that a device that
  // never falls quiet keeps no stop waiting in the opening's drain.
  UartOpenResult OpenAt(int baud) {
    Port().SetStopCheck([this] { return stop_.load(); });
    return Port().Open(plan_.portName, baud);
  }

  // Opens the port at baud; absent (and a second's wait) when it does not open.
  bool Open(int baud) {
    const UartOpenResult opened = OpenAt(baud);
    if (opened) return true;
    Tell({StationState::Absent, -1, 0, opened.cause});
    SleepUntil(Clock::now() + std::chrono::milliseconds(kAbsentRetryMs), stop_);
    return false;
  }

  // Probes at every rate in turn until a module answers: true with its
  // capacity code and rate, false at a stop or when the port did not open.
  bool WaitForModule(int& code, int& baud) {
    if (!Open(plan_.rates[0])) return false;
    Tell({StationState::Waiting, -1, 0, {}});
    Clock::time_point opened = Clock::now();
    bool answered = false;
    while (!stop_) {
      if (Clock::now() - opened >= std::chrono::milliseconds(plan_.reopenMs)) {
        Port().Close();
        if (!Open(plan_.rates[0])) return false;
        Tell({StationState::Waiting, -1, 0, {}});
        opened = Clock::now();
      }
      const Clock::time_point due = Clock::now() + std::chrono::milliseconds(plan_.probeMs);
      const int at = ProbeRates(Port(), plan_.rates.data(), static_cast<int>(plan_.rates.size()), code);
      if (at >= 0) {
        baud = plan_.rates[static_cast<std::size_t>(at)];
        answered = true;
        break;
      }
      if (!SleepUntil(due, stop_)) break;
    }
    Port().Close();
    return answered && !stop_;
  }

  // Programs the module that answered; returns when it was last heard from.
  Clock::time_point Program(int code, int baud) {
    const Clock::time_point start = Clock::now();
    std::optional<Clock::time_point> heard;
    Tell({StationState::Placed, code, baud, {}});
    ModuleRecord record;
    record.port = portText_;
    // Named now, not at start: the adapter on the port may have been
    // plugged in since, or into another socket.
    record.device = StableDeviceName(UartDevicePath(plan_.portName), plan_.byPathDir);
    record.capacityCode = code;
    record.baud = baud;
    record.setName = set_.name;
    record.setSha256 = set_.sha256;
    const std::string deviceText = Shown(record.device.empty() ? portText_ : record.device);
    std::optional<LinkFailure> refused = ModuleRefusal(set_.download, code, plan_.model, deviceText);
    if (!refused) refused = StationSetChanged(set_, kSetChangedNotice);
    if (refused) {
      record.error = refused->notice;
      record.cause = refused->cause;
    } else {
      const DownloadSet& d = set_.download;
      std::copy(d.dirImage.begin(), d.dirImage.end(), state_->DirImage());
      DownloadPlan plan;
      plan.portName = plan_.portName;
      plan.portText = portText_;
      plan.baud = baud;
      plan.model = ModelOfCapacityCode(code);
      plan.rows = d.shown;
      plan.files = d.files;
      plan.layout = d.layout;
      plan.waitLineTime = true;
      plan.verify = plan_.verify;
      StationHooks hooks(set_, events_, stop_, plan_.waitPercent);
      const LinkOutcome session = RunDownloadSession(state_->State(), hooks, plan);
      heard = hooks.heard;
      record.verified = session.readBack == ReadBack::Passed;
      record.end = session.end == LinkEnd::Done ? ModuleEnd::Pass
                   : session.end == LinkEnd::Stopped ? ModuleEnd::Stopped
                                                     : ModuleEnd::Fail;
      if (session.end != LinkEnd::Done) {
        record.error = hooks.failure.notice;
        record.cause = hooks.failure.kind == LinkFailure::Kind::Port && !hooks.failure.cause.empty()
                           ? deviceText + ": " + hooks.failure.cause
                           : hooks.failure.cause;
        if (session.emptied) record.cause += (record.cause.empty() ? "" : "; ") + std::string(kModuleEmptiedCause);
      } else if (const std::optional<LinkFailure> changed = StationSetChanged(set_, kSetChangedMeanwhileNotice)) {
        // What went is not surely the set the log names.
        record.end = ModuleEnd::Fail;
        record.error = changed->notice;
        record.cause = changed->cause;
      } else if (const std::optional<std::string> sent = hooks.SentOtherBytes()) {
        // Changed and put back while they were read: the module holds
        // bytes the log does not name.
        record.end = ModuleEnd::Fail;
        record.error = kSetChangedMeanwhileNotice;
        record.cause = "the pages sent give SHA-256 " + *sent + "; program the module again";
      }
    }
    record.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    record.time = std::chrono::system_clock::now();
    const Clock::time_point result = Clock::now();
    events_.Result(record);
    return heard.value_or(result);
  }

  // Probes at the module's rate until it has been silent for goneMs since
  // it was last heard from (a module taken off during its read-back has
  // been silent since) and has missed two probes in a row here: a slow
  // disk or a busy machine between its result and the first probe is no
  // silence of the module's. A port that no longer opens has lost its
  // module too.
  void WaitForRemoval(int baud, Clock::time_point heard) {
    if (stop_) return;
    Tell({StationState::Remove, -1, 0, {}});
    const UartOpenResult opened = OpenAt(baud);
    if (!opened) return;
    int missed = 0;
    while (!stop_) {
      const Clock::time_point now = Clock::now();
      int code = 0;
      if (ProbeRates(Port(), &baud, 1, code) >= 0)
        heard = Clock::now(), missed = 0;
      else if (++missed >= 2 && Clock::now() - heard >= std::chrono::milliseconds(plan_.goneMs))
        break;
      if (!SleepUntil(now + std::chrono::milliseconds(plan_.probeMs), stop_)) break;
    }
    Port().Close();
  }

  const StationPortPlan& plan_;
  const StationSet& set_;
  StationEvents& events_;
  const std::atomic<bool>& stop_;
  const std::string portText_;
  // A port, its scratch buffer and a directory of its own: the cycle shares
  // nothing with the other ports'.
  std::unique_ptr<OwnedLinkState> state_;
  StationState told_ = StationState::Waiting;
  bool toldAny_ = false;
};

}  // namespace

const char* StationStateText(StationState state) {
  switch (state) {
    case StationState::Absent: return "absent";
    case StationState::Waiting: return "waiting";
    case StationState::Placed: return "placed";
    case StationState::Remove: return "remove";
    case StationState::Stopped: return "stopped";
  }
  return "";
}

void RunStationPort(const StationPortPlan& plan, const StationSet& set, StationEvents& events,
                    const std::atomic<bool>& stop) {
  PortCycle(plan, set, events, stop).Run();
}

std::string StableDeviceName(const std::string& device, const std::string& byPathDir) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path target = fs::canonical(fs::path(device), error);
  if (error) return device;
  std::vector<std::string> names;
  for (fs::directory_iterator it(fs::path(byPathDir), error), end; !error && it != end; it.increment(error)) {
    std::error_code pointed;
    if (fs::canonical(it->path(), pointed) == target && !pointed) names.push_back(it->path().string());
  }
  // Several names for one device (udev's older and newer forms): the first
  // in name order, so that the same device is always named alike.
  if (names.empty()) return device;
  return *std::min_element(names.begin(), names.end());
}
