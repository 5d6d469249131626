// The link on the kernel's own serial drivers: orvel-cli in a QEMU guest
// talks through ftdi_sio (a USB adapter that can be pulled and plugged
// again) and the 8250 driver (two 16550As), while the module stand-in
// answers on this host's pseudo-terminals. One guest serves every case;
// each case wires fresh stand-ins to its lines, since QEMU holds a line's
// terminal open for as long as it is wired and the stand-in never sees the
// tool close it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "link/dir_image.h"
#include "link/frames.h"
#include "sim/module_sim.h"
#include "tests/link_support.h"
#include "tests/support/temp_dir.h"
#include "tests/vm/guest.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The sets in the guest, each a number of sounds of a number of pages:
// /data/big (with the directory 1216 pages, a good part of a 4 Mbit
// module) for the USB adapter; /data/small (96 pages) for the 16550As,
// whose emulated line carries some 10 KB/s whatever its rate, and for the
// station; /data/full (all 2048 pages of a 4 Mbit module) for the bench.
struct Set {
  const char* name;
  int sounds;
  int pages;
  int Pages() const { return static_cast<int>(kDirPages) + sounds * pages; }
};
constexpr Set kBig{"big", 5, 240};
constexpr Set kSmall{"small", 2, 40};
constexpr Set kFull{"full", 8, 254};

// The model's erase wait for a 4 Mbit module, which every download spends.
constexpr double kEraseWaitS = 10;

// The JSON objects among a command's lines.
std::vector<json> JsonLines(const GuestRun& run) {
  std::vector<json> objects;
  for (const std::string& line : run.lines)
    if (!line.empty() && line.front() == '{') {
      json j = json::parse(line, nullptr, false);
      if (!j.is_discarded()) objects.push_back(std::move(j));
    }
  return objects;
}

// The one JSON object a command printed; an empty one when it printed none
// or several.
json OnlyJson(const GuestRun& run) {
  const std::vector<json> objects = JsonLines(run);
  return objects.size() == 1 ? objects.front() : json::object();
}

// A field's text; empty when it is missing, null or not text.
std::string Str(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A cause names the port's fault first; what it did to the module follows.
bool NamesThePortsFault(const json& result) {
  const std::string cause = Str(result, "cause");
  return cause.starts_with("the port failed: Input/output error") || cause.starts_with("the port hung up or went away");
}

bool HasLine(const GuestRun& run, const std::string& line) {
  return std::find(run.lines.begin(), run.lines.end(), line) != run.lines.end();
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A path orvel-cli printed, as the guest's shell opens it: relative to the
// folder the command ran in, and with the window's backslashes.
std::string GuestPath(const std::string& dir, std::string printed) {
  std::replace(printed.begin(), printed.end(), '\\', '/');
  return printed.starts_with("/") ? printed : dir + "/" + printed;
}

std::string Files(const Set& set) {
  std::string files;
  for (int i = 1; i <= set.sounds; ++i) files += std::string(" /data/") + set.name + "/s" + std::to_string(i) + ".bin";
  return files;
}

// Waits until done() holds, up to timeout.
template <typename F>
bool Until(F done, std::chrono::milliseconds timeout, std::chrono::milliseconds step = 20ms) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

class KernelDrivers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = new TempDir;
    for (const Set& set : {kBig, kSmall, kFull}) {
      std::filesystem::create_directories(*files_ / set.name);
      for (int i = 1; i <= set.sounds; ++i)
        std::ofstream(*files_ / (std::string(set.name) + "/s" + std::to_string(i) + ".bin"), std::ios::binary)
            << SoundFileBytes(2, set.pages, static_cast<unsigned>(i + 10 * set.pages));
    }
    const std::string build = ORVEL_BUILD_DIR_FOR_VM;
    guest_ = new Guest({ORVEL_VM_MAKE_GUEST, build + "/vm/cache", build + "/vm", ORVEL_CLI_PROGRAM,
                        ORVEL_VM_SET_BASE, files_->path()});
    if (!guest_->Start(&bootError_)) bootError_ = bootError_.empty() ? "the guest did not start" : bootError_;
  }
  static void TearDownTestSuite() {
    delete guest_;
    guest_ = nullptr;
    delete files_;
    files_ = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(bootError_.empty()) << bootError_; }

  // Commands a case left in the background end; the lines go back to no
  // stand-in before the stand-ins go, so that QEMU never writes to a
  // terminal whose far side has closed.
  void TearDown() override {
    if (!guest_ || !bootError_.empty()) return;
    guest_->Run("for f in /tmp/*.pid; do [ -e \"$f\" ] && kill -KILL $(cat \"$f\"); rm -f \"$f\"; done; true", 30s);
    std::string error;
    EXPECT_TRUE(guest_->PullAdapter(&error)) << error;
    for (const char* uart : {Guest::kPcUart, Guest::kFastUart})
      EXPECT_TRUE(guest_->WireUart(uart, "", &error)) << error;
    sims_.clear();
    if (HasFailure()) std::cerr << "The guest's console, last lines:\n" << guest_->ConsoleTail(60);
  }

  ModuleSim& NewSim(int baud, SimOptions o = {}) {
    o.baud = baud;
    o.eraseMs = 500;
    sims_.push_back(std::make_unique<ModuleSim>(o));
    std::string error;
    EXPECT_TRUE(sims_.back()->Start(&error)) << error;
    return *sims_.back();
  }
  void Plug(const ModuleSim& sim) {
    std::string error;
    ASSERT_TRUE(guest_->PlugAdapter(sim.DevicePath(), &error)) << error;
  }
  void Pull() {
    std::string error;
    ASSERT_TRUE(guest_->PullAdapter(&error)) << error;
  }
  // The module stops sending (taken off), and a moment later the adapter
  // is pulled while the tool still waits for the rest of the stream.
  void QuietThenPull(ModuleSim& sim) {
    sim.Remove();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Pull();
  }
  void Wire(const char* uart, const ModuleSim& sim) {
    std::string error;
    ASSERT_TRUE(guest_->WireUart(uart, sim.DevicePath(), &error)) << error;
  }

  // In the guest: orvel-cli's upload into a fresh folder, then each file
  // compared with the set's sound of the same number.
  void ExpectUploadGives(const std::string& port, const Set& set) {
    const std::string dir = "/tmp/up-" + std::to_string(++uploads_);
    const GuestRun up = guest_->Run("mkdir -p " + dir + " && (cd " + dir + " && orvel-cli upload --port " + port + " --json)");
    json result = OnlyJson(up);
    ASSERT_EQ(up.status, 0) << up.Text();
    ASSERT_TRUE(result["files"].is_array() && result["files"].size() == static_cast<std::size_t>(set.sounds))
        << up.Text();
    std::string compare;
    for (int i = 0; i < set.sounds; ++i)
      compare += "cmp /data/" + std::string(set.name) + "/s" + std::to_string(i + 1) + ".bin " +
                 Quoted(GuestPath(dir, Str(result["files"][i], "path"))) + " && ";
    const GuestRun same = guest_->Run(compare + "echo same");
    EXPECT_EQ(same.Text(), "same\n");
  }

  static Guest* guest_;
  static TempDir* files_;
  static std::string bootError_;
  std::vector<std::unique_ptr<ModuleSim>> sims_;
  int uploads_ = 0;
};

Guest* KernelDrivers::guest_ = nullptr;
TempDir* KernelDrivers::files_ = nullptr;
std::string KernelDrivers::bootError_;

const std::string kByPath = Guest::kByPath;
const std::string kById = Guest::kById;

// A stand-in that sends at its line's pace, as a module does. Every one
// whose adapter is pulled is paced, and one that is sending is silenced a
// moment before the pull (QuietThenPull): QEMU 7.2's USB serial device
// pulled while bytes come in from the host's terminal hangs or crashes
// QEMU itself, now and then at the line's pace, always when flooded.
SimOptions Paced() {
  SimOptions o;
  o.pace = true;
  return o;
}

TEST_F(KernelDrivers, UsbAdapterFindsTheRateDownloadsCheckedAndUploadsByteForByte) {
  ModuleSim& sim = NewSim(460800);
  Plug(sim);
  // The stand-in answers only when the line runs at 460800: the rate the
  // tool set went through the driver, the USB bus and QEMU to the host.
  const GuestRun test = guest_->Run("appear " + kByPath + " && orvel-cli test --port " + kByPath + " --json");
  json found = OnlyJson(test);
  ASSERT_EQ(Str(found, "result"), "ok") << test.Text();
  EXPECT_EQ(found["baud"], 460800);
  EXPECT_EQ(found["mbit"], 4);

  const GuestRun down = guest_->Run("orvel-cli download --port " + kById + " --json" + Files(kBig));
  json done = OnlyJson(down);
  EXPECT_EQ(down.status, 0) << down.Text();
  EXPECT_EQ(Str(done, "verify"), "passed") << down.Text();
  EXPECT_EQ(done["pages"], kBig.Pages());
  const std::vector<SimDownload> seen = sim.Downloads();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].complete);
  EXPECT_TRUE(seen[0].lostPages.empty());
  EXPECT_EQ(seen[0].checksumErrors + seen[0].orderErrors + seen[0].syncErrors, 0);

  ExpectUploadGives(kByPath, kBig);
}

// The PC's own UART at its top rate, and the fast one at 460800: the link
// test, a checked download and an upload on each.
TEST_F(KernelDrivers, UartsTestDownloadAndUploadAtTheirRates) {
  for (const auto& [uart, baud] : {std::pair{Guest::kPcUart, 115200}, std::pair{Guest::kFastUart, 460800}}) {
    SCOPED_TRACE(std::string(uart) + " at " + std::to_string(baud));
    // A module streams its whole memory after an upload command, and the
    // stand-in cannot see the tool close the port through QEMU: it would
    // keep the UART busy for a minute after each read-back. This one ends
    // its stream with the set.
    SimOptions o;
    o.stopAfterPage = kSmall.Pages() - 1;
    ModuleSim& sim = NewSim(baud, o);
    Wire(uart, sim);
    const std::string port = uart;
    json found = OnlyJson(guest_->Run("orvel-cli test --port " + port + " --json"));
    EXPECT_EQ(Str(found, "result"), "ok") << found;
    EXPECT_EQ(found["baud"], baud);

    const GuestRun down = guest_->Run("orvel-cli download --port " + port + " --json" + Files(kSmall));
    EXPECT_EQ(Str(OnlyJson(down), "verify"), "passed") << down.Text();
    ASSERT_EQ(sim.Downloads().size(), 1u);
    EXPECT_TRUE(sim.Downloads()[0].complete);
    ExpectUploadGives(port, kSmall);
  }
}

// A module that stops taking data after the command frame: the UART's
// queue fills, and the write gives up once the port has taken no byte for
// 3 s, naming why. A stop asked meanwhile ends the wait at once.
TEST_F(KernelDrivers, AModuleThatStopsTakingDataFailsTheUartWithinTheBound) {
  SimOptions deaf;
  deaf.deafAfterCommand = true;
  const std::string download = "orvel-cli download --port " + std::string(Guest::kFastUart) + " --json" + Files(kSmall);
  {
    Wire(Guest::kFastUart, NewSim(460800, deaf));
    // The guest samples the UART's count of bytes sent every 0.1 s. The
    // write's bound runs from the port's last byte taken, which comes after
    // the count stops: the driver's queue and QEMU's UART still take bytes
    // for a while (some 3 s in our runs, the failure 6.1 to 6.5 s after the
    // count stopped). So the check is that the write never gives up before
    // its bound and gives up within a few seconds more.
    const GuestRun down = guest_->Run(
        "(while :; do echo \"$(cut -d' ' -f1 /proc/uptime) $(sed -n 's/^1:.* tx:\\([0-9]*\\).*/\\1/p' "
        "/proc/tty/driver/serial)\"; sleep 0.1; done) >/tmp/tx.log & echo $! >/tmp/tx.pid; " +
        download + "; echo \"ended $(cut -d' ' -f1 /proc/uptime)\"; kill $(cat /tmp/tx.pid); rm /tmp/tx.pid");
    json failed = OnlyJson(down);
    EXPECT_EQ(Str(failed, "result"), "failed") << down.Text();
    EXPECT_TRUE(Str(failed, "cause").starts_with("the module stopped taking data: the port took no byte for 3 s"))
        << failed;
    EXPECT_EQ(failed["module_empty"], true);

    double ended = 0, lastSent = 0;
    std::string lastCount;
    for (const std::string& line : down.lines)
      if (line.starts_with("ended ")) ended = std::stod(line.substr(6));
    std::istringstream samples(guest_->Run("cat /tmp/tx.log").Text());
    for (std::string at, count; samples >> at >> count;)
      if (count != lastCount) {
        lastCount = count;
        lastSent = std::stod(at);
      }
    ASSERT_GT(lastSent, 0) << "no sample of the UART's count";
    const double after = ended - lastSent;
    std::printf("the write gave up %.3f s after the UART sent its last byte\n", after);
    EXPECT_GT(after, 3.0 - 0.3) << "the write gave up before its bound";
    EXPECT_LT(after, 3.0 + 6.0) << "the write gave up " << after << " s after the UART sent its last byte";
  }
  {
    ModuleSim& sim = NewSim(460800, deaf);
    Wire(Guest::kFastUart, sim);
    guest_->Run(download + " >/tmp/deaf.out 2>&1 & echo $! >/tmp/deaf.pid");
    // Stuck in the write: nothing more reaches the stand-in for a second.
    int unread = -1;
    auto lastTaken = std::chrono::steady_clock::now();
    ASSERT_TRUE(Until([&] {
      const int now = sim.Unread();
      if (now != unread) {
        unread = now;
        lastTaken = std::chrono::steady_clock::now();
      }
      return unread > 0 && std::chrono::steady_clock::now() - lastTaken > 1s;
    }, 60s));
    const GuestRun stop = guest_->Run(
        "a=$(cut -d' ' -f1 /proc/uptime); kill -INT $(cat /tmp/deaf.pid); reap $(cat /tmp/deaf.pid); "
        "echo \"took $a $(cut -d' ' -f1 /proc/uptime)\"; rm /tmp/deaf.pid; cat /tmp/deaf.out");
    double asked = 0, ended = 0;
    for (const std::string& line : stop.lines)
      if (line.starts_with("took ")) std::istringstream(line.substr(5)) >> asked >> ended;
    std::printf("a stop during the write's wait ended it in %.3f s\n", ended - asked);
    // Well inside the write's own bound of 3 s.
    EXPECT_LT(ended - asked, 1.5) << "the stop waited for the write's bound";
    EXPECT_EQ(Str(OnlyJson(stop), "error"), "用户强制终止，下载失败！") << stop.Text();
    EXPECT_TRUE(HasLine(stop, "status=1")) << stop.Text();
  }
}

// The adapter pulled while the pages go out: the write fails at once with
// the port's fault, and the module is known to be left empty. Plugged in
// again, the adapter comes back under the same names.
TEST_F(KernelDrivers, AnAdapterPulledMidDownloadFailsAtOnceAndComesBackUnderItsNames) {
  ModuleSim& sim = NewSim(460800, Paced());
  Plug(sim);
  const int command =
      guest_->Send("appear " + kByPath + " && orvel-cli download --port " + kByPath + " --json" + Files(kBig));
  ASSERT_TRUE(Until([&] { return sim.DownloadUnderWay().pages.size() >= 300; }, 120s));
  const auto pulled = std::chrono::steady_clock::now();
  const double pulledAt = guest_->Now();
  Pull();
  std::printf("QEMU took the adapter away in %.3f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - pulled).count());
  const GuestRun down = guest_->Wait(command);
  json failed = OnlyJson(down);
  EXPECT_EQ(Str(failed, "result"), "failed") << down.Text();
  EXPECT_EQ(failed["module_empty"], true);
  EXPECT_TRUE(NamesThePortsFault(failed)) << failed;
  // Counted to the end of its output on the console.
  std::printf("the failure came %.3f s after the pull\n", down.endedAt - pulledAt);
  EXPECT_LT(down.endedAt - pulledAt, 1.0) << "the failure came " << down.endedAt - pulledAt << " s after the pull";

  Plug(NewSim(460800));
  const GuestRun test = guest_->Run("appear " + kByPath + " && appear " + kById + " && orvel-cli test --port " +
                                    kByPath + " --json");
  EXPECT_EQ(Str(OnlyJson(test), "result"), "ok") << test.Text();
}

// Pulled during the read-back: the verdict names the port's fault.
TEST_F(KernelDrivers, AnAdapterPulledMidReadBackNamesThePortsFault) {
  ModuleSim& sim = NewSim(460800, Paced());
  Plug(sim);
  const int command =
      guest_->Send("appear " + kByPath + " && orvel-cli download --port " + kByPath + " --json" + Files(kBig));
  ASSERT_TRUE(Until([&] { return !sim.Downloads().empty() && sim.UploadPagesSent() >= 300; }, 180s));
  QuietThenPull(sim);
  const GuestRun down = guest_->Wait(command);
  json failed = OnlyJson(down);
  EXPECT_EQ(Str(failed, "result"), "failed") << down.Text();
  EXPECT_EQ(Str(failed, "verify"), "failed");
  EXPECT_TRUE(NamesThePortsFault(failed)) << failed;
}

// Pulled during an upload: the cause names the port's fault, and what came
// is kept, marked as partial.
TEST_F(KernelDrivers, AnAdapterPulledMidUploadKeepsWhatCameAsPartial) {
  ModuleSim& sim = NewSim(460800, Paced());
  sim.SetFlash(FlashImage(sim.CapacityPages(), {{2, 16, 600}, {2, 616, 600}}));
  Plug(sim);
  const int command = guest_->Send("appear " + kByPath + " && mkdir -p /tmp/cut && (cd /tmp/cut && orvel-cli upload --port " +
                                   kByPath + " --json)");
  ASSERT_TRUE(Until([&] { return sim.UploadPagesSent() >= 300; }, 120s));
  QuietThenPull(sim);
  const GuestRun up = guest_->Wait(command);
  json failed = OnlyJson(up);
  EXPECT_EQ(Str(failed, "result"), "failed") << up.Text();
  EXPECT_TRUE(NamesThePortsFault(failed)) << failed;
  ASSERT_TRUE(failed["files"].is_array() && !failed["files"].empty()) << up.Text();
  const std::string kept = GuestPath("/tmp/cut", Str(failed["files"][0], "path"));
  EXPECT_TRUE(kept.ends_with(".partial")) << kept;
  EXPECT_EQ(guest_->Run("test -s " + Quoted(kept) + " && echo kept").Text(), "kept\n");
}

// A programming station on every port: an adapter plugged after the start
// joins and programs its module; pulled while the next module is being
// programmed, that module fails with the port's fault, logged, and the port
// shows absent; plugged again, the next module is programmed. A stop
// signal ends it.
TEST_F(KernelDrivers, TheStationTakesAnAdapterPluggedLaterAndOneThatIsPulled) {
  const GuestRun started = guest_->Run("orvel-cli station" + Files(kSmall) +
                                       " --port all --log /tmp/st.csv --json >/tmp/st.out 2>/tmp/st.err & "
                                       "echo $! >/tmp/st.pid");
  ASSERT_EQ(started.status, 0) << started.Text();
  const auto records = [&] { return JsonLines(guest_->Run("cat /tmp/st.out")); };
  // How many of the station's event lines say this.
  const auto said = [&](const std::string& event) {
    return std::atoi(guest_->Run("grep -c ' " + event + "' /tmp/st.err").Text().c_str());
  };
  const auto events = [&] { return guest_->Run("cat /tmp/st.err").Text(); };
  // The two UARTs, on no line, wait for a module: the station has started.
  ASSERT_TRUE(Until([&] { return said("waiting") >= 2; }, 60s, 500ms)) << events();

  ModuleSim& first = NewSim(460800, Paced());
  Plug(first);
  ASSERT_TRUE(Until([&] { return records().size() == 1; }, 120s, 1s)) << events();
  json record = records()[0];
  EXPECT_EQ(Str(record, "result"), "PASS") << record;
  EXPECT_EQ(Str(record, "device"), kByPath) << record;

  // The next module: taken off, and once the station has seen it gone,
  // another placed; the adapter pulled during its erase wait.
  first.Remove();
  ASSERT_TRUE(Until([&] { return said("removed") == 1; }, 30s, 500ms)) << events();
  first.Place(true);
  ASSERT_TRUE(Until([&] { return first.DownloadUnderWay().count > 0; }, 60s)) << events();
  Pull();
  ASSERT_TRUE(Until([&] { return records().size() == 2; }, 60s, 1s)) << events();
  record = records()[1];
  EXPECT_EQ(Str(record, "result"), "FAIL") << record;
  EXPECT_TRUE(NamesThePortsFault(record)) << record;
  ASSERT_TRUE(Until([&] { return said("absent") >= 1; }, 30s, 500ms)) << events();

  Plug(NewSim(460800, Paced()));
  ASSERT_TRUE(Until([&] { return records().size() == 3; }, 120s, 1s)) << events();
  EXPECT_EQ(Str(records()[2], "result"), "PASS") << records()[2];

  const GuestRun stop = guest_->Run("kill -INT $(cat /tmp/st.pid); reap $(cat /tmp/st.pid); rm /tmp/st.pid; cat /tmp/st.csv");
  // A module failed: the status is 1. The header and three records.
  EXPECT_TRUE(HasLine(stop, "status=1")) << stop.Text();
  EXPECT_EQ(stop.lines.size(), 1u + 1u + 3u) << stop.Text();
}

// Not a test: bench/vm_download_bench.sh runs it. A full 4 Mbit module
// downloaded and read back through the USB adapter at 460800 baud, the
// stand-in pacing its line, against the line time both ways plus the
// model's erase wait; with where the time went, as the stand-in saw it.
TEST_F(KernelDrivers, DISABLED_FullModuleCheckedDownloadAgainstTheLine) {
  ModuleSim& sim = NewSim(460800, Paced());
  // The stand-in outlives this body (the fixture ends it), and so do these.
  struct Events {
    std::mutex mu;
    std::vector<std::pair<double, json>> lines;
  };
  const auto seen = std::make_shared<Events>();
  sim.SetReporter([seen](const std::string& line) {
    std::lock_guard lock(seen->mu);
    seen->lines.emplace_back(guest_->Now(), json::parse(line, nullptr, false));
  });
  Plug(sim);
  ASSERT_EQ(guest_->Run("appear " + kByPath).status, 0);
  const double sent = guest_->Now();
  // As the pseudo-terminal's bench runs it (docs/cli.md): the rate and the
  // model given, so no other rate is probed first.
  const int command =
      guest_->Send("orvel-cli download --port " + kByPath + " --baud 460800 --model 4 --json" + Files(kFull));
  double firstPage = 0, streamFrom = 0;
  ASSERT_TRUE(Until([&] {
    if (!firstPage && !sim.DownloadUnderWay().pages.empty()) firstPage = guest_->Now();
    if (!streamFrom && sim.UploadPagesSent() > 0) streamFrom = guest_->Now();
    return guest_->Wait(command, 0s).status >= 0;
  }, 120s, 2ms));
  const GuestRun down = guest_->Wait(command, 0s);
  json done = OnlyJson(down);
  ASSERT_EQ(Str(done, "verify"), "passed") << down.Text();
  ASSERT_EQ(done["pages"], sim.CapacityPages());

  const auto at = [&](const std::string& event) {
    std::lock_guard lock(seen->mu);
    for (const auto& [t, line] : seen->lines)
      if (line.is_object() && Str(line, "event") == event) return t;
    return 0.0;
  };
  const double lineS = static_cast<double>(sim.CapacityPages()) * kPageFrameBytes * 10 / 460800;
  const double target = 2 * lineS + kEraseWaitS;
  const double own = done["seconds"].is_number() ? done["seconds"].get<double>() : 0;
  const double whole = down.endedAt - sent;
  std::printf("line time one way %.3f s, target (both ways + erase wait) %.3f s\n", lineS, target);
  std::printf("orvel-cli's own count: %.1f s (%+.2f %%)\n", own, 100 * (own / target - 1));
  std::printf("command sent to its end on the console: %.3f s (%+.2f %%)\n", whole, 100 * (whole / target - 1));
  std::printf("  to the first probe (start of the process, open, drain)  %.3f s\n", at("probe") - sent);
  std::printf("  probe to the command frame                              %.3f s\n", at("command") - at("probe"));
  std::printf("  command frame to the first page (erase wait %.0f s)      %.3f s\n", kEraseWaitS, firstPage - at("command"));
  std::printf("  first page to page 0 (line %.3f s)                     %.3f s\n", lineS, at("download") - firstPage);
  std::printf("  page 0 to the read-back's first page                    %.3f s\n", streamFrom - at("download"));
  std::printf("  the read-back's stream (line %.3f s)                   %.3f s\n", lineS, at("upload") - streamFrom);
  std::printf("  the stream's end to the end on the console              %.3f s\n", down.endedAt - at("upload"));
}

}  // namespace
