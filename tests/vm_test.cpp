// The link on the kernel's own serial drivers: orvel-cli in a QEMU guest
// talks through ftdi_sio (a USB adapter that can be pulled and plugged
// again) and the 8250 driver (two 16550As), while the module stand-in
// answers on this host's pseudo-terminals. One guest serves every case;
// each case wires fresh stand-ins to its lines, since QEMU holds a line's
// terminal open for as long as it is wired and the stand-in never sees the
// tool close it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "sim/module_sim.h"
#include "tests/link_support.h"
#include "tests/support/temp_dir.h"
#include "tests/vm/guest.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The sets in the guest: /data/big (five sounds of 240 pages: with the
// directory 1216 pages, a good part of a 4 Mbit module) for the USB
// adapter, /data/small (two of 40: 96 pages) for the 16550As, whose line
// QEMU runs at its real rate, and for the station; /data/full (eight of
// 254: all 2048 pages of a 4 Mbit module) for the bench.
constexpr int kBigSounds = 5;
constexpr int kBigPages = 240;
constexpr int kSmallSounds = 2;
constexpr int kSmallPages = 40;
constexpr int kDirectoryPages = 16;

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

// A cause names the port's fault first; what it did to the module follows.
bool NamesThePortsFault(const json& result) {
  const std::string cause = result.contains("cause") && result["cause"].is_string() ? result["cause"].get<std::string>() : "";
  return cause.starts_with("the port failed: Input/output error") || cause.starts_with("the port hung up or went away");
}

// A path orvel-cli printed, as the guest's shell opens it: relative to the
// folder the command ran in, and with the window's backslashes.
std::string GuestPath(const std::string& dir, std::string printed) {
  std::replace(printed.begin(), printed.end(), '\\', '/');
  return printed.starts_with("/") ? printed : dir + "/" + printed;
}

std::string Files(const char* set, int count) {
  std::string files;
  for (int i = 1; i <= count; ++i) files += std::string(" /data/") + set + "/s" + std::to_string(i) + ".bin";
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
    for (const auto& [set, sounds, pages] : {std::tuple{"big", kBigSounds, kBigPages},
                                             std::tuple{"small", kSmallSounds, kSmallPages},
                                             std::tuple{"full", 8, 254}}) {
      std::filesystem::create_directories(*files_ / set);
      for (int i = 1; i <= sounds; ++i)
        std::ofstream(*files_ / (std::string(set) + "/s" + std::to_string(i) + ".bin"), std::ios::binary)
            << SoundFileBytes(2, pages, static_cast<unsigned>(i + 10 * pages));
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

  // The lines go back to no stand-in before the stand-ins go, so that QEMU
  // never writes to a terminal whose far side has closed.
  void TearDown() override {
    if (!guest_ || !bootError_.empty()) return;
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
  void Wire(const char* uart, const ModuleSim& sim) {
    std::string error;
    ASSERT_TRUE(guest_->WireUart(uart, sim.DevicePath(), &error)) << error;
  }

  // In the guest: orvel-cli's upload into a fresh folder, then each file
  // compared with the set's sound of the same number.
  void ExpectUploadGives(const std::string& port, const char* set, int sounds) {
    const std::string dir = "/tmp/up-" + std::to_string(++uploads_);
    const GuestRun up = guest_->Run("mkdir -p " + dir + " && (cd " + dir + " && orvel-cli upload --port " + port + " --json)");
    const json result = OnlyJson(up);
    ASSERT_EQ(up.status, 0) << up.Text();
    ASSERT_EQ(result["files"].size(), static_cast<std::size_t>(sounds)) << up.Text();
    std::string compare;
    for (int i = 0; i < sounds; ++i)
      compare += "cmp /data/" + std::string(set) + "/s" + std::to_string(i + 1) + ".bin '" +
                 GuestPath(dir, result["files"][i]["path"].get<std::string>()) + "' && ";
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

TEST_F(KernelDrivers, UsbAdapterFindsTheRateDownloadsCheckedAndUploadsByteForByte) {
  ModuleSim& sim = NewSim(460800);
  Plug(sim);
  // The stand-in answers only when the line runs at 460800: the rate the
  // tool set went through the driver, the USB bus and QEMU to the host.
  const GuestRun test = guest_->Run("appear " + kByPath + " && orvel-cli test --port " + kByPath + " --json");
  const json found = OnlyJson(test);
  ASSERT_EQ(found.value("result", ""), "ok") << test.Text();
  EXPECT_EQ(found["baud"], 460800);
  EXPECT_EQ(found["mbit"], 4);

  const GuestRun down = guest_->Run("orvel-cli download --port " + kById + " --json" + Files("big", kBigSounds));
  const json done = OnlyJson(down);
  EXPECT_EQ(down.status, 0) << down.Text();
  EXPECT_EQ(done.value("verify", ""), "passed") << down.Text();
  EXPECT_EQ(done["pages"], kDirectoryPages + kBigSounds * kBigPages);
  const std::vector<SimDownload> seen = sim.Downloads();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].complete);
  EXPECT_TRUE(seen[0].lostPages.empty());
  EXPECT_EQ(seen[0].checksumErrors + seen[0].orderErrors + seen[0].syncErrors, 0);

  ExpectUploadGives(kByPath, "big", kBigSounds);
}

// The PC's own UART at its top rate, and the fast one at 460800: the link
// test, a checked download and an upload on each.
TEST_F(KernelDrivers, UartsTestDownloadAndUploadAtTheirRates) {
  for (const auto& [uart, baud] : {std::pair{Guest::kPcUart, 115200}, std::pair{Guest::kFastUart, 460800}}) {
    SCOPED_TRACE(std::string(uart) + " at " + std::to_string(baud));
    // A module streams its whole memory after an upload command, and the
    // stand-in cannot see the tool close the port through QEMU: it would
    // keep the UART busy for 44 s after each read-back. This one ends its
    // stream with the set.
    SimOptions o;
    o.stopAfterPage = kDirectoryPages + kSmallSounds * kSmallPages - 1;
    ModuleSim& sim = NewSim(baud, o);
    Wire(uart, sim);
    const std::string port = uart;
    const json found = OnlyJson(guest_->Run("orvel-cli test --port " + port + " --json"));
    EXPECT_EQ(found.value("result", ""), "ok") << found;
    EXPECT_EQ(found["baud"], baud);

    const GuestRun down = guest_->Run("orvel-cli download --port " + port + " --json" + Files("small", kSmallSounds));
    EXPECT_EQ(OnlyJson(down).value("verify", ""), "passed") << down.Text();
    ASSERT_EQ(sim.Downloads().size(), 1u);
    EXPECT_TRUE(sim.Downloads()[0].complete);
    ExpectUploadGives(port, "small", kSmallSounds);
  }
}

// A module that stops taking data after the command frame: the 16550A's
// queue fills, and the write gives up once the port has taken no byte for
// 3 s, naming why. A stop asked meanwhile ends the wait at once.
TEST_F(KernelDrivers, AModuleThatStopsTakingDataFailsTheUartWithinTheBound) {
  SimOptions deaf;
  deaf.deafAfterCommand = true;
  {
    ModuleSim& sim = NewSim(460800, deaf);
    Wire(Guest::kFastUart, sim);
    const int command =
        guest_->Send("orvel-cli download --port " + std::string(Guest::kFastUart) + " --json" + Files("small", kSmallSounds));
    // The last time a byte reached the stand-in's terminal: the port took
    // none after it.
    int unread = -1;
    double lastTaken = guest_->Now();
    const GuestRun down = [&] {
      for (;;) {
        const int now = sim.Unread();
        if (now != unread) {
          unread = now;
          lastTaken = guest_->Now();
        }
        GuestRun run = guest_->Wait(command, 0s);
        if (run.status >= 0 || guest_->Now() - lastTaken > 60) return run;
        std::this_thread::sleep_for(20ms);
      }
    }();
    const json failed = OnlyJson(down);
    EXPECT_EQ(failed.value("result", ""), "failed") << down.Text();
    EXPECT_TRUE(failed.value("cause", "").starts_with("the module stopped taking data: the port took no byte for 3 s"))
        << failed;
    EXPECT_EQ(failed["module_empty"], true);
    // Between the port and the stand-in's count, the driver's queue, QEMU's
    // UART and the terminal hold some 25 KB, which drain on at the emulated
    // UART's pace after the count stops: the port's last byte is taken up
    // to a few seconds later.
    const double after = down.endedAt - lastTaken;
    std::printf("the write gave up %.3f s after the stand-in's last byte\n", after);
    EXPECT_GT(after, 3.0) << "the write gave up before its bound";
    EXPECT_LT(after, 3 + 6.0) << "the write gave up " << after << " s after the stand-in's last byte";
  }
  {
    ModuleSim& sim = NewSim(460800, deaf);
    Wire(Guest::kFastUart, sim);
    guest_->Run("orvel-cli download --port " + std::string(Guest::kFastUart) + " --json" +
                Files("small", kSmallSounds) + " >/tmp/deaf.out 2>&1 & echo $! >/tmp/deaf.pid");
    // Stuck in the write: nothing more reaches the terminal for a second.
    int unread = -1;
    double lastTaken = guest_->Now();
    ASSERT_TRUE(Until([&] {
      const int now = sim.Unread();
      if (now != unread) {
        unread = now;
        lastTaken = guest_->Now();
      }
      return unread > 0 && guest_->Now() - lastTaken > 1.0;
    }, 60s));
    const double asked = guest_->Now();
    const GuestRun stop = guest_->Run("kill -INT $(cat /tmp/deaf.pid); wait $(cat /tmp/deaf.pid); echo status=$?; cat /tmp/deaf.out");
    std::printf("a stop during the write's wait ended it in %.3f s\n", stop.endedAt - asked);
    EXPECT_LT(stop.endedAt - asked, 1.5) << "the stop waited for the write's bound";
    const json stopped = OnlyJson(stop);
    EXPECT_EQ(stopped.value("error", ""), "用户强制终止，下载失败！") << stop.Text();
    EXPECT_NE(stop.Text().find("status=1"), std::string::npos) << stop.Text();
  }
}

// The adapter pulled while the pages go out: the write fails at once with
// the port's fault, and the module is known to be left empty. Plugged in
// again, the adapter comes back under the same names.
TEST_F(KernelDrivers, AnAdapterPulledMidDownloadFailsAtOnceAndComesBackUnderItsNames) {
  ModuleSim& sim = NewSim(460800);
  Plug(sim);
  const int command = guest_->Send("appear " + kByPath + " && orvel-cli download --port " + kByPath + " --json" +
                                   Files("big", kBigSounds));
  ASSERT_TRUE(Until([&] { return sim.DownloadUnderWay().pages.size() >= 300; }, 120s));
  const double pulled = guest_->Now();
  Pull();
  const GuestRun down = guest_->Wait(command);
  const json failed = OnlyJson(down);
  EXPECT_EQ(failed.value("result", ""), "failed") << down.Text();
  EXPECT_EQ(failed["module_empty"], true);
  EXPECT_TRUE(NamesThePortsFault(failed)) << failed;
  std::printf("the failure came %.3f s after the pull\n", down.endedAt - pulled);
  EXPECT_LT(down.endedAt - pulled, 1.0) << "the failure came " << down.endedAt - pulled << " s after the pull";

  ModuleSim& again = NewSim(460800);
  Plug(again);
  const GuestRun test = guest_->Run("appear " + kByPath + " && appear " + kById + " && orvel-cli test --port " +
                                    kByPath + " --json");
  EXPECT_EQ(OnlyJson(test).value("result", ""), "ok") << test.Text();
}

// Pulled during the read-back: the verdict names the port's fault. The
// stand-in streams at the line's pace here, as a module does: QEMU's USB
// serial device pulled while a stand-in floods it without pause hangs QEMU
// itself.
TEST_F(KernelDrivers, AnAdapterPulledMidReadBackNamesThePortsFault) {
  SimOptions paced;
  paced.pace = true;
  ModuleSim& sim = NewSim(460800, paced);
  Plug(sim);
  const int command = guest_->Send("appear " + kByPath + " && orvel-cli download --port " + kByPath + " --json" +
                                   Files("big", kBigSounds));
  ASSERT_TRUE(Until([&] { return !sim.Downloads().empty() && sim.UploadPagesSent() >= 300; }, 180s));
  Pull();
  const GuestRun down = guest_->Wait(command);
  const json failed = OnlyJson(down);
  EXPECT_EQ(failed.value("result", ""), "failed") << down.Text();
  EXPECT_EQ(failed.value("verify", ""), "failed");
  EXPECT_TRUE(NamesThePortsFault(failed)) << failed;
}

// Pulled during an upload: the cause names the port's fault, and what came
// is kept, marked as partial.
TEST_F(KernelDrivers, AnAdapterPulledMidUploadKeepsWhatCameAsPartial) {
  SimOptions paced;
  paced.pace = true;
  ModuleSim& sim = NewSim(460800, paced);
  sim.SetFlash(FlashImage(sim.CapacityPages(), {{2, 16, 600}, {2, 616, 600}}));
  Plug(sim);
  const int command = guest_->Send("appear " + kByPath + " && mkdir -p /tmp/cut && (cd /tmp/cut && orvel-cli upload --port " +
                                   kByPath + " --json)");
  ASSERT_TRUE(Until([&] { return sim.UploadPagesSent() >= 300; }, 120s));
  Pull();
  const GuestRun up = guest_->Wait(command);
  const json failed = OnlyJson(up);
  EXPECT_EQ(failed.value("result", ""), "failed") << up.Text();
  EXPECT_TRUE(NamesThePortsFault(failed)) << failed;
  ASSERT_FALSE(failed["files"].empty()) << up.Text();
  const std::string kept = GuestPath("/tmp/cut", failed["files"][0]["path"].get<std::string>());
  EXPECT_TRUE(kept.ends_with(".partial")) << kept;
  EXPECT_EQ(guest_->Run("test -s '" + kept + "' && echo kept").Text(), "kept\n");
}

// A programming station on every port: an adapter plugged after the start
// joins and programs its module; pulled mid-download, its module fails with
// the cause, logged, and the port shows absent; plugged again, the next
// module is programmed. A stop signal ends it.
TEST_F(KernelDrivers, TheStationTakesAnAdapterPluggedLaterAndOneThatIsPulled) {
  const GuestRun started = guest_->Run("orvel-cli station" + Files("small", kSmallSounds) +
                                       " --port all --log /tmp/st.csv --json >/tmp/st.out 2>/tmp/st.err & "
                                       "echo $! >/tmp/st.pid");
  ASSERT_EQ(started.status, 0) << started.Text();
  auto records = [&] {
    std::vector<json> out;
    for (json& j : JsonLines(guest_->Run("cat /tmp/st.out"))) out.push_back(std::move(j));
    return out;
  };
  std::this_thread::sleep_for(2s);

  ModuleSim& first = NewSim(460800);
  Plug(first);
  ASSERT_TRUE(Until([&] { return records().size() == 1; }, 120s, 1s)) << guest_->Run("cat /tmp/st.err").Text();
  json record = records()[0];
  EXPECT_EQ(record.value("result", ""), "PASS") << record;
  EXPECT_EQ(record.value("device", ""), kByPath) << record;

  // The next module: taken off, and once the station has seen it gone,
  // another placed; the adapter pulled while its pages go.
  auto said = [&](const std::string& event) {
    return guest_->Run("grep -c ' " + event + "' /tmp/st.err").Text();
  };
  first.Remove();
  ASSERT_TRUE(Until([&] { return said("removed") == "1\n"; }, 30s, 500ms)) << guest_->Run("cat /tmp/st.err").Text();
  first.Place(true);
  ASSERT_TRUE(Until([&] { return first.DownloadUnderWay().pages.size() >= 20; }, 60s))
      << guest_->Run("cat /tmp/st.err").Text();
  Pull();
  ASSERT_TRUE(Until([&] { return records().size() == 2; }, 30s, 1s)) << guest_->Run("cat /tmp/st.err").Text();
  record = records()[1];
  EXPECT_EQ(record.value("result", ""), "FAIL") << record;
  EXPECT_TRUE(record["cause"].is_string()) << record;
  ASSERT_TRUE(Until([&] { return said("absent") != "0\n"; }, 30s, 500ms)) << guest_->Run("cat /tmp/st.err").Text();

  ModuleSim& second = NewSim(460800);
  Plug(second);
  ASSERT_TRUE(Until([&] { return records().size() == 3; }, 120s, 1s)) << guest_->Run("cat /tmp/st.err").Text();
  EXPECT_EQ(records()[2].value("result", ""), "PASS") << records()[2];

  const GuestRun stop =
      guest_->Run("kill -INT $(cat /tmp/st.pid); wait $(cat /tmp/st.pid); echo status=$?; cat /tmp/st.csv");
  EXPECT_NE(stop.Text().find("status=1"), std::string::npos) << stop.Text();
  // The header and three records.
  EXPECT_EQ(stop.lines.size(), 1u + 1u + 3u) << stop.Text();
}

}  // namespace

// Not a test: bench/vm_download_bench.sh runs it. A full 4 Mbit module
// (eight sounds of 254 pages: with the directory all 2048 pages) downloaded
// and read back through the USB adapter at 460800 baud, the stand-in
// pacing its line, against the line time both ways plus the model's erase
// wait; with where the time went, as the stand-in saw it.
TEST_F(KernelDrivers, DISABLED_FullModuleCheckedDownloadAgainstTheLine) {
  SimOptions paced;
  paced.pace = true;
  ModuleSim& sim = NewSim(460800, paced);
  // The stand-in outlives this body (the fixture ends it), and so do these.
  struct Events {
    std::mutex mu;
    std::vector<std::pair<double, std::string>> lines;
  };
  const auto seen = std::make_shared<Events>();
  sim.SetReporter([seen](const std::string& line) {
    std::lock_guard lock(seen->mu);
    seen->lines.emplace_back(guest_->Now(), line);
  });
  Plug(sim);
  std::string files;
  for (int i = 1; i <= 8; ++i) files += " /data/full/s" + std::to_string(i) + ".bin";
  ASSERT_EQ(guest_->Run("appear " + kByPath).status, 0);
  const double sent = guest_->Now();
  // As the pseudo-terminal's bench runs it (docs/cli.md): the rate and the
  // model given, so no other rate is probed first.
  const int command = guest_->Send("orvel-cli download --port " + kByPath + " --baud 460800 --model 4 --json" + files);
  double firstPage = 0, streamFrom = 0;
  ASSERT_TRUE(Until([&] {
    if (!firstPage && !sim.DownloadUnderWay().pages.empty()) firstPage = guest_->Now();
    if (!streamFrom && sim.UploadPagesSent() > 0) streamFrom = guest_->Now();
    return guest_->Wait(command, 0s).status >= 0;
  }, 120s, 2ms));
  const GuestRun down = guest_->Wait(command, 0s);
  const json done = OnlyJson(down);
  ASSERT_EQ(done.value("verify", ""), "passed") << down.Text();

  const auto at = [&](const std::string& event) {
    std::lock_guard lock(seen->mu);
    for (const auto& [t, line] : seen->lines)
      if (line.find("\"event\":\"" + event + "\"") != std::string::npos) return t;
    return 0.0;
  };
  const double lineS = 2048.0 * 262 * 10 / 460800;
  const double target = 2 * lineS + kEraseWaitS;
  const double whole = down.endedAt - sent;
  std::printf("line time one way %.3f s, target (both ways + erase wait) %.3f s\n", lineS, target);
  std::printf("orvel-cli's own count: %.1f s (%+.2f %%)\n", done["seconds"].get<double>(),
              100 * (done["seconds"].get<double>() / target - 1));
  std::printf("command sent to its end on the console: %.3f s (%+.2f %%)\n", whole, 100 * (whole / target - 1));
  std::printf("  to the first probe (start of the process, open, drain)  %.3f s\n", at("probe") - sent);
  std::printf("  probe to the command frame                              %.3f s\n", at("command") - at("probe"));
  std::printf("  command frame to the first page (erase wait %.0f s)      %.3f s\n", kEraseWaitS, firstPage - at("command"));
  std::printf("  first page to page 0 (line %.3f s)                     %.3f s\n", lineS, at("download") - firstPage);
  std::printf("  page 0 to the read-back's first page                    %.3f s\n", streamFrom - at("download"));
  std::printf("  the read-back's stream (line %.3f s)                   %.3f s\n", lineS, at("upload") - streamFrom);
  std::printf("  the stream's end to the end on the console              %.3f s\n", down.endedAt - at("upload"));
}
