// test, download and upload: the window's link test, download and upload
// over the same serial seam and frames, and the download's read-back check.
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "cli/json_output.h"
#include "cli/ports.h"
#include "cli/table.h"
#include "files/app_dir.h"
#include "files/file_routines.h"
#include "link/dir_image.h"
#include "link/download_set.h"
#include "link/link_session.h"
#include "link/sound_layout.h"
#include "link/uart.h"
#include "list/duration.h"
#include "list/list_import.h"

namespace {

const char kDefaultUploadName[] = "上传文件名";

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

// What one port came to.
struct PortOutcome {
  bool ok = false;
  int baud = 0;       // the rate the module answered at (0: none)
  int code = -1;      // its capacity code (-1: no answer)
  int model = -1;     // the model index used
  int64_t pages = 0;  // page frames sent to the module
  std::string verify = "skipped";  // "passed", "failed" or "skipped"
  bool emptied = false;  // erased by the download, which did not complete
  std::string error, cause;
  double seconds = 0;
};

// Says a failure of a port: its notice (named when several ports run) and
// its cause, and keeps both for the table and the JSON object.
struct PortVoice {
  const PortChoice& port;
  bool named;
  PortOutcome& outcome;

  void Say(const std::string& text) const {
    if (named)
      Notice(port.given, text);
    else
      Notice(text);
  }
  // A cause that begins with the port's own name (why it cannot be opened,
  // what the link test met on it) is said as it stands: named again it
  // would read "/dev/x: /dev/x: no such device".
  void SayCause(const std::string& cause) const {
    const std::string name = Shown(port.given);
    const auto then = [&](const std::string& text) { return cause.compare(name.size(), text.size(), text) == 0; };
    const bool namesPort = cause.compare(0, name.size(), name) == 0 && (then(": ") || then(" → "));
    if (namesPort)
      Notice(cause);
    else
      Say(cause);
  }
  bool Fail(const std::string& notice, const std::string& cause = {}) const {
    Say(notice);
    if (!cause.empty()) SayCause(cause);
    outcome.error = notice;
    outcome.cause = cause;
    outcome.ok = false;
    return false;
  }
};

// A session shown on standard error: the progress display (named after
// the port), sleeping in short steps so that a stop signal is seen within
// 100 ms, the signal flag as the stop request, notices and causes through
// the port's voice. Each session runs on a state of its own.
// A session failure's cause line: a port's names the device tried, any
// other's is the core's own.
std::string CauseLine(const PortChoice& port, const LinkFailure& failure) {
  return failure.kind == LinkFailure::Kind::Port ? PortCause(port, failure.cause) : failure.cause;
}

class CliHooks : public LinkHooks {
 public:
  CliHooks(const PortChoice& port, ::Progress& progress, const PortVoice& voice)
      : port_(port), progress_(progress), voice_(voice) {}
  void Progress(const std::string& caption, int max, int stepBytes) override { progress_.Begin(caption, max, stepBytes); }
  void WaitBegins(const std::string& caption, int seconds) override { progress_.BeginWait(caption, seconds); }
  void Position(int position) override { progress_.Set(position); }
  bool StopRequested() override { return ::StopRequested(); }
  bool StopPending() override { return ::StopRequested(); }
  void Sleep(int ms) override {
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!::StopRequested() && std::chrono::steady_clock::now() < due)
      std::this_thread::sleep_until(std::min(due, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
  }
  void Notice(const std::string& text) override { voice_.Say(text); }
  void Failed(const LinkFailure& failure) override { voice_.Fail(failure.notice, CauseLine(port_, failure)); }
  void Stopped(const std::string& notice) override { voice_.Fail(notice); }

 protected:
  const PortChoice& port_;
  ::Progress& progress_;
  const PortVoice& voice_;
};

// The link test as a step of a command: the answer is kept in the port's
// outcome, and what is said of it is the command's to say.
class CliProbeHooks : public CliHooks {
 public:
  CliProbeHooks(const PortChoice& port, ::Progress& progress, const PortVoice& voice, const std::vector<int>& rates)
      : CliHooks(port, progress, voice), rates_(rates) {}
  void Notice(const std::string&) override {}
  void Failed(const LinkFailure& failure) override {
    if (failure.kind == LinkFailure::Kind::Link)
      voice_.Fail(failure.notice, Shown(PortDevice(port_)) + ": " + failure.cause);
    else
      CliHooks::Failed(failure);
  }
  void Answered(int rateIndex, int capacityCode) override {
    voice_.outcome.baud = rates_[static_cast<std::size_t>(rateIndex)];
    voice_.outcome.code = capacityCode;
  }

 private:
  const std::vector<int>& rates_;
};

// The link test on one port: the rates tried in order (only baud when it is
// given), the first answer wins. The port is closed again at the end.
bool LinkTest(const PortChoice& port, int baud, Progress& progress, const PortVoice& voice) {
  std::vector<int> rates(std::begin(kLinkBauds), std::end(kLinkBauds));
  if (baud != 0) rates = {baud};
  OwnedLinkState state;
  CliProbeHooks hooks(port, progress, voice, rates);
  return RunProbeSession(state.State(), hooks, port.name, rates, port.given).end == LinkEnd::Done;
}

// The download's end is said once the session is over, when it is known
// whether the module was left erased.
class CliDownloadHooks : public CliHooks {
 public:
  using CliHooks::CliHooks;
  void Failed(const LinkFailure& failure) override {
    notice = failure.notice;
    cause = CauseLine(port_, failure);
  }
  void Stopped(const std::string& text) override { notice = text; }
  // The window's done notice asks the user to watch the module's light;
  // a checked download says its verdict instead, and only that.
  void Sent() override {
    if (!verify) CliHooks::Sent();
  }

  bool verify = false;
  std::string notice, cause;
};

struct DownloadChoice {
  int baud = 0;    // 0: the rate the link test finds
  int model = -1;  // -1: the module's own
  bool verify = true;
};

// A checked download on one port: link test, the set measured against the
// module found, the download, the read-back.
void DownloadOn(const PortChoice& port, const DownloadSet& set, const DownloadChoice& choice, Progress& progress,
                const PortVoice& voice) {
  PortOutcome& out = voice.outcome;
  const auto start = std::chrono::steady_clock::now();
  auto done = [&](bool ok) {
    out.ok = ok;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  progress.SetName(port.given);
  if (!LinkTest(port, choice.baud, progress, voice)) return done(false);
  out.model = ModelOfCapacityCode(out.code);
  if (const std::optional<LinkFailure> refused =
          ModuleRefusal(set, out.code, choice.model, Shown(PortDevice(port)))) {
    voice.Fail(refused->notice, refused->cause);
    return done(false);
  }
  OwnedLinkState state;
  std::copy_n(set.dirImage.data(), kDirImageBytes, state.DirImage());
  DownloadPlan plan;
  plan.portName = port.name;
  plan.portText = port.given;
  plan.baud = out.baud;
  plan.model = out.model;
  plan.rows = set.shown;
  plan.files = set.files;
  plan.layout = set.layout;
  plan.waitLineTime = true;
  plan.verify = choice.verify;
  CliDownloadHooks hooks(port, progress, voice);
  hooks.verify = choice.verify;
  const LinkOutcome session = RunDownloadSession(state.State(), hooks, plan);
  out.pages = session.pages;
  out.emptied = session.emptied;
  if (session.readBack != ReadBack::Skipped) out.verify = session.readBack == ReadBack::Passed ? "passed" : "failed";
  if (session.end != LinkEnd::Done) {
    std::string cause = hooks.cause;
    if (session.emptied) cause += (cause.empty() ? "" : "; ") + std::string(kModuleEmptiedCause);
    voice.Fail(hooks.notice, cause);
  }
  done(session.end == LinkEnd::Done);
}

Json OutcomeJson(const PortChoice& port, const PortOutcome& out) {
  Json object;
  object.Add("port", port.given).AddOrNull("device", PortDevice(port)).Add("result", out.ok ? "ok" : "failed");
  return object;
}

void AddError(Json& object, const PortOutcome& out) {
  object.AddOrNull("error", out.error).AddOrNull("cause", out.cause);
}

// The upload's rows and its JSON file list as each file is kept; a failure
// is kept for the command's closing report, which says it.
class CliUploadHooks : public LinkHooks {
 public:
  CliUploadHooks(const PortChoice& port, ::Progress& progress, nlohmann::ordered_json& files)
      : port_(port), progress_(progress), files_(files) {}
  // The upload's bar shows no rate.
  void Progress(const std::string& caption, int max, int) override { progress_.Begin(caption, max); }
  void Position(int position) override { progress_.Set(position); }
  bool StopRequested() override { return ::StopRequested(); }
  bool StopPending() override { return ::StopRequested(); }
  void Sleep(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  void Notice(const std::string& text) override { ::Notice(text); }
  void Failed(const LinkFailure& failure) override {
    error = failure.notice;
    cause = CauseLine(port_, failure);
  }
  void Stopped(const std::string& notice) override { error = notice; }
  void FileKept(const UploadFile& file) override { Row(file, file.dataBytes, {}); }
  // What an interrupted upload had of the file it was writing is kept
  // under a name of its own: its row names that and says so.
  void FileCut(const UploadFile& file) override {
    Row(file, static_cast<int64_t>(file.pagesKept) * 256,
        "incomplete: " + std::to_string(file.pagesKept) + " of " + std::to_string(file.pages) + " pages");
  }

  std::string error, cause;

 private:
  void Row(const UploadFile& file, int64_t bytes, const std::string& incomplete) {
    const std::string duration = DurationText(static_cast<int32_t>(bytes), file.rate);
    const std::string& path = file.partial.empty() ? file.row : file.partial;
    Result(std::to_string(file.number) + "\t" + Shown(path) + "\t" + std::to_string(bytes) + "\t" +
           std::to_string(file.rate) + "\t" + duration + (incomplete.empty() ? "" : "\t" + incomplete));
    Json json;
    json.Add("number", file.number).Add("path", path).Add("bytes", bytes).Add("rate", file.rate).Add("duration", duration);
    if (!incomplete.empty()) json.Add("complete", false).Add("pages", file.pagesKept).Add("entry_pages", file.pages);
    files_.push_back(json.Value());
  }

  const PortChoice& port_;
  ::Progress& progress_;
  nlohmann::ordered_json& files_;
};

}  // namespace

int RunTest(const CommandLine& line, Progress& progress) {
  int failure = 0;
  std::vector<PortChoice> ports;
  if (!ChoosePorts(line.ports, "test", ports, failure)) return failure;
  if (!line.operands.empty()) return UsageError("test", "unexpected argument " + line.operands[0]);
  const bool several = ports.size() > 1;
  Tally tally("test", "port");
  std::vector<std::vector<std::string>> table = {{"port", "result", "baud", "Mbit", "model", "error"}};
  // A stop signal ends the probe in progress with its port's settings put
  // back; the ports after it are not tried.
  CatchStopSignals();
  for (const PortChoice& port : ports) {
    if (StopRequested()) break;
    PortOutcome out;
    const PortVoice voice{port, several, out};
    if (LinkTest(port, 0, progress, voice)) {
      out.model = ModelOfCapacityCode(out.code);
      const std::string said = ProbeDoneNotice(out.code);
      if (!several) Result(std::to_string(out.baud) + "\t" + std::to_string(1 << out.code));
      if (out.model < 0) {
        // The window would leave no model selected; a download could not use it.
        voice.Say(said);
        voice.Fail(kNoModelNotice, Shown(PortDevice(port)) + ": the module holds " + MbitText(out.code) +
                                 ", which no model has: download cannot use it");
      } else {
        out.ok = true;
        voice.Say(said);
      }
    }
    tally.Count(out.ok);
    table.push_back({Shown(port.given), out.ok ? "ok" : "FAILED", out.baud ? std::to_string(out.baud) : "-",
                     out.code >= 0 ? std::to_string(1 << out.code) : "-", out.model >= 0 ? ModelName(out.model) : "-",
                     out.error});
    if (Output().json) {
      Json object = OutcomeJson(port, out);
      if (out.baud) object.Add("baud", out.baud); else object.AddNull("baud");
      if (out.code >= 0) object.Add("mbit", 1 << out.code); else object.AddNull("mbit");
      if (out.model >= 0) object.Add("model", ModelName(out.model)); else object.AddNull("model");
      AddError(object, out);
      object.Print();
    }
  }
  if (several) PrintTable(table);
  return tally.Finish();
}

int RunDownload(const CommandLine& line, Progress& progress) {
  int failure = 0;
  std::vector<PortChoice> ports;
  if (!ChoosePorts(line.ports, "download", ports, failure)) return failure;
  DownloadChoice choice;
  choice.model = line.model.value_or(-1);
  choice.baud = line.baud.value_or(0);
  choice.verify = line.verify;
  if (const int error = SetOperandsError(line, "download")) return error;
  SetAppDirFrom(line);
  Tally tally("download", "port");
  auto refuse = [&](const std::string& notice, const std::string& cause) {
    Notice(notice);
    Cause(cause);
    for (const PortChoice& port : ports) {
      tally.Count(false);
      if (!Output().json) continue;
      Json object = OutcomeJson(port, PortOutcome());
      object.AddNull("model").Add("pages", 0).Add("seconds", 0.0, 1).AddNull("baud").Add("verify", "skipped");
      object.Add("module_empty", false);
      object.Add("error", notice).AddOrNull("cause", cause).Print();
    }
    return tally.Finish();
  };

  // The rows, as the window's list would hold them: a list file's lines
  // (relative to AppDir), or the sound files as given. The module's own
  // capacity is measured on each port once its link test has found it.
  DownloadSet set;
  if (const std::optional<LinkFailure> refused = TakeDownloadSet(
          line.operands, set, choice.model, choice.model >= 0 ? "--model " + ModelText(choice.model) : ""))
    return refuse(refused->notice, refused->cause);

  CatchStopSignals();
  const bool several = ports.size() > 1;
  std::vector<PortOutcome> outcomes(ports.size());
  if (!several) {
    DownloadOn(ports[0], set, choice, progress, PortVoice{ports[0], false, outcomes[0]});
  } else {
    // Every port on a thread of its own, each session on a state of its
    // own; one port's failure leaves the others to go on.
    std::vector<std::unique_ptr<Progress>> lines;
    std::vector<Progress*> board;
    for (const PortChoice& port : ports) {
      lines.push_back(std::make_unique<Progress>(port.given));
      board.push_back(lines.back().get());
    }
    BeginBoard(board);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ports.size(); ++i)
      threads.emplace_back([&, i] { DownloadOn(ports[i], set, choice, *lines[i], PortVoice{ports[i], true, outcomes[i]}); });
    for (std::thread& t : threads) t.join();
    EndBoard();
  }

  std::vector<std::vector<std::string>> table = {{"port", "result", "pages", "seconds", "error"}};
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const PortOutcome& out = outcomes[i];
    tally.Count(out.ok);
    table.push_back({Shown(ports[i].given), out.ok ? "ok" : "FAILED", std::to_string(out.pages), SecondsText(out.seconds), out.error});
    if (!Output().json) continue;
    Json object = OutcomeJson(ports[i], out);
    if (out.model >= 0) object.Add("model", ModelName(out.model)); else object.AddNull("model");
    object.Add("pages", out.pages).Add("seconds", out.seconds, 1);
    if (out.baud) object.Add("baud", out.baud); else object.AddNull("baud");
    object.Add("verify", out.verify).Add("module_empty", out.emptied);
    AddError(object, out);
    object.Print();
  }
  if (several) PrintTable(table);
  return tally.Finish();
}

int RunUpload(const CommandLine& line, Progress& progress) {
  int failure = 0;
  std::vector<PortChoice> ports;
  if (!ChoosePorts(line.ports, "upload", ports, failure)) return failure;
  const int baud = line.baud.value_or(kLinkBauds[0]);
  if (ports.size() != 1) return UsageError("upload", "one port at a time");
  if (!line.operands.empty()) return UsageError("upload", "unexpected argument " + line.operands[0]);
  const PortChoice& port = ports[0];
  progress.SetName(port.given);
  SetAppDirFrom(line);
  EnsureWorkDir("upload");
  const std::string base = line.name.empty() ? kDefaultUploadName : line.name;
  Tally tally("upload", "port");
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  auto end = [&](const std::string& error, const std::string& cause) {
    if (!error.empty()) {
      Notice(error);
      Cause(cause);
    }
    tally.Count(error.empty());
    if (Output().json) {
      Json object;
      object.Add("port", port.given).AddOrNull("device", PortDevice(port)).Add("result", error.empty() ? "ok" : "failed");
      object.Add("files", files);
      if (error.empty())
        object.AddNull("error").AddNull("cause");
      else
        object.Add("error", error).AddOrNull("cause", cause);
      object.Print();
    }
    return tally.Finish();
  };

  UploadPlan plan;
  plan.portName = port.name;
  plan.portText = port.given;
  plan.baud = baud;
  plan.base = base;
  plan.fileOf = [](const std::string& row) { return FullPath(row); };
  // A base name that would put a file outside upload/ is refused like one
  // the file system does not take.
  if (const std::optional<LinkFailure> refused = UploadNameRefusal(plan))
    return end(refused->notice, refused->cause);

  CatchStopSignals();
  OwnedLinkState state;
  CliUploadHooks hooks(port, progress, files);
  const LinkOutcome session = RunUploadSession(state.State(), hooks, plan);
  if (session.end == LinkEnd::Done) return end({}, {});
  return end(hooks.error, hooks.cause);
}
