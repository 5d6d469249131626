// The programming station's core: the set's digest, the set as the station
// takes it, the traceability log, and one port's cycle against the module
// stand-in on a pseudo-terminal.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/app_dir.h"
#include "files/file_routines.h"
#include "link/dir_image.h"
#include "link/download_set.h"
#include "link/link_session.h"
#include "sim/module_sim.h"
#include "station/digest.h"
#include "station/station_port.h"
#include "station/station_set.h"
#include "station/trace_log.h"
#include "tests/link_support.h"
#include "tests/support/temp_dir.h"

namespace {

// ---------------------------------------------------------------- digest

TEST(Digest, KnownVectors) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* hex;
  } cases[] = {
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"one million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Sha256Of(c.bytes), c.hex);
    // Given in uneven pieces, as a set's pages and files come.
    Sha256 pieces;
    for (std::size_t at = 0, step = 1; at < c.bytes.size(); at += step, step = step * 3 % 1001 + 1)
      pieces.Update(c.bytes.data() + at, std::min(step, c.bytes.size() - at));
    EXPECT_EQ(Sha256Hex(pieces.Finish()), c.hex);
  }
}

// ---------------------------------------------------------------- the set

// Sound files in a folder that is AppDir, with a list file naming them.
struct SetFolder {
  TempDir dir;
  std::vector<std::string> sounds;  // file bytes
  std::vector<std::string> paths;   // full paths
  std::string list;                 // the list file

  explicit SetFolder(const std::vector<int>& pages) {
    AppDir = dir.path();
    std::string lines;
    for (std::size_t k = 0; k < pages.size(); ++k) {
      const std::string name = "s" + std::to_string(k) + ".bin";
      sounds.push_back(SoundFileBytes(static_cast<uint8_t>(k % 4), pages[k], static_cast<unsigned>(k + 3)));
      paths.push_back(dir / name);
      WriteFileBytes(paths.back(), sounds.back());
      lines += name + "\r\n";
    }
    list = dir / "prompts.lst";
    WriteFileBytes(list, lines);
  }
};

// The set's digest is that of the bytes the module holds after the
// download: its flash, page 0 up to the set's last page, read from the
// stand-in after a real download of the set.
TEST(StationSetTest, TheDigestIsThatOfTheModulesBytesAfterTheDownload) {
  SetFolder folder({3, 0, 7});
  struct Case {
    const char* name;
    std::vector<std::string> given;
    std::string setName;
  } cases[] = {
      {"a list file", {folder.list}, "prompts.lst"},
      {"sound files", folder.paths, "s0.bin +2"},
      {"one sound file", {folder.paths[2]}, "s2.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StationSet set;
    ASSERT_FALSE(TakeStationSet(c.given, set));
    EXPECT_EQ(set.name, c.setName);
    EXPECT_EQ(set.sounds, static_cast<int>(set.download.rows.size()));
    SimOptions o;
    o.linkPath = folder.dir / "module";
    o.eraseMs = 0;
    // Flash that is not erased, so that a page the download leaves out shows.
    ModuleSim sim(o);
    sim.SetFlash(FlashImage(sim.CapacityPages(), {}));
    ASSERT_TRUE(sim.Start());
    class Quiet : public LinkHooks {
      void Progress(const std::string&, int, int) override {}
      void Position(int) override {}
      bool StopRequested() override { return false; }
      void Sleep(int) override {}
      void Notice(const std::string&) override {}
    } hooks;
    OwnedLinkState state;
    std::copy(set.download.dirImage.begin(), set.download.dirImage.end(), state.DirImage());
    DownloadPlan plan;
    plan.portName = o.linkPath;
    plan.baud = o.baud;
    plan.rows = set.download.shown;
    plan.files = set.download.files;
    plan.layout = set.download.layout;
    ASSERT_EQ(RunDownloadSession(state.State(), hooks, plan).end, LinkEnd::Done);
    ASSERT_TRUE(sim.WaitForCloses(1));
    const std::vector<uint8_t> flash = sim.Flash();
    EXPECT_EQ(set.pages, set.download.layout.totalPages);
    EXPECT_EQ(Sha256Of(FlashPages(flash, 0, static_cast<int>(set.pages))), set.sha256);
    sim.Stop();
  }
}

TEST(StationSetTest, RefusedAsTheDownloadRefusesIt) {
  SetFolder folder({2});
  WriteFileBytes(folder.dir / "empty.lst", "");
  WriteFileBytes(folder.dir / "bad.bin", "WAV not a sound");
  WriteFileBytes(folder.dir / "big.bin", SoundFileBytes(1, 2100));
  struct Case {
    const char* name;
    std::vector<std::string> given;
    int model;
    std::string notice;
    std::string cause;  // its start
  } cases[] = {
      {"an empty list", {folder.dir / "empty.lst"}, -1, kNoRowsNotice, ""},
      {"a missing sound file", {folder.dir / "gone.bin"}, -1, DownloadOpenFailedNotice(folder.dir / "gone.bin"), "No such file"},
      {"no sound file", {folder.dir / "bad.bin"}, -1, DownloadInvalidNotice(folder.dir / "bad.bin"), ""},
      {"more than the model asked for holds", {folder.dir / "big.bin"}, 0, kOverCapacityNotice, "the set takes 2116 pages; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StationSet set;
    const std::optional<LinkFailure> refused = TakeStationSet(c.given, set, c.model);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->notice, c.notice);
    EXPECT_EQ(refused->cause.substr(0, c.cause.size()), c.cause);
    EXPECT_TRUE(set.sha256.empty());
  }
}

// ---------------------------------------------------------------- the log

ModuleRecord Record(const std::string& port, ModuleEnd end) {
  ModuleRecord r;
  r.time = std::chrono::sys_days(std::chrono::year(2025) / 3 / 1) + std::chrono::hours(8) + std::chrono::minutes(4) +
           std::chrono::seconds(5) + std::chrono::milliseconds(700);
  r.port = port;
  r.device = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0";
  r.capacityCode = 3;
  r.baud = 115200;
  r.setName = "prompts.lst";
  r.setSha256 = std::string(64, 'e');
  r.end = end;
  r.verified = end == ModuleEnd::Pass;
  r.seconds = 12.34;
  if (end != ModuleEnd::Pass) {
    r.error = "校验失败：第17页第3字节与下载的数据不同（下载0x12，读回0x02）！";
    r.cause = "";
  }
  return r;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  if (at < text.size()) lines.push_back(text.substr(at));
  return lines;
}

const char kCsvHeader[] = "time,port,device,model,mbit,baud,set,sha256,result,verified,seconds,error,cause";

TEST(TraceLogTest, CsvRowsQuotedWhereTheyNeedItUnderOneHeader) {
  TempDir dir;
  const std::string path = dir / "line 3.CSV";
  const std::string sha(64, 'e');
  const std::string device = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0";
  {
    std::unique_ptr<TraceLog> log = TraceLog::Open(path);
    ASSERT_TRUE(log);
    ASSERT_TRUE(log->Append(Record("/dev/ttyUSB0", ModuleEnd::Pass)));
    ModuleRecord odd = Record("fixture, \"left\"\nbay", ModuleEnd::Fail);
    odd.cause = " leading space";
    ASSERT_TRUE(log->Append(odd));
  }
  {
    // Opened again, as the next shift's station would: no second header.
    std::unique_ptr<TraceLog> log = TraceLog::Open(path);
    ASSERT_TRUE(log);
    ModuleRecord none = Record("COM3", ModuleEnd::Stopped);
    none.capacityCode = -1;
    none.baud = 0;
    none.device.clear();
    none.error = kDownloadStoppedNotice;
    ASSERT_TRUE(log->Append(none));
  }
  EXPECT_EQ(Lines(ReadFileBytes(path)),
            (std::vector<std::string>{
                kCsvHeader,
                "2025-03-01T08:04:05Z,/dev/ttyUSB0," + device + ",ORVEL(08)-08Mb,8,115200,prompts.lst," + sha +
                    ",PASS,yes,12.3,,",
                "2025-03-01T08:04:05Z,\"fixture, \"\"left\"\"",
                "bay\"," + device + ",ORVEL(08)-08Mb,8,115200,prompts.lst," + sha +
                    ",FAIL,no,12.3,校验失败：第17页第3字节与下载的数据不同（下载0x12，读回0x02）！,\" leading space\"",
                "2025-03-01T08:04:05Z,COM3,,,,,prompts.lst," + sha + ",STOPPED,no,12.3," +
                    std::string(kDownloadStoppedNotice) + ",",
            }));
}

TEST(TraceLogTest, JsonLinesOneObjectARecord) {
  TempDir dir;
  const std::string path = dir / "line3.log";
  {
    std::unique_ptr<TraceLog> log = TraceLog::Open(path);
    ASSERT_TRUE(log);
    ASSERT_TRUE(log->Append(Record("/dev/ttyUSB0", ModuleEnd::Pass)));
    ModuleRecord odd = Record("fixture, \"left\"\nbay", ModuleEnd::Fail);
    odd.capacityCode = -1;
    odd.cause = "cause, \"quoted\"";
    ASSERT_TRUE(log->Append(odd));
  }
  const std::vector<std::string> lines = Lines(ReadFileBytes(path));
  ASSERT_EQ(lines.size(), 2u);
  const nlohmann::json pass = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(lines[0],
            "{\"time\":\"2025-03-01T08:04:05Z\",\"port\":\"/dev/ttyUSB0\",\"device\":"
            "\"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0\",\"model\":\"ORVEL(08)-08Mb\",\"mbit\":8,"
            "\"baud\":115200,\"set\":\"prompts.lst\",\"sha256\":\"" + std::string(64, 'e') +
                "\",\"result\":\"PASS\",\"verified\":true,\"seconds\":12.3,\"error\":null,\"cause\":null}");
  const nlohmann::json fail = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(fail["port"], "fixture, \"left\"\nbay");
  EXPECT_EQ(fail["model"], nullptr);
  EXPECT_EQ(fail["mbit"], nullptr);
  EXPECT_EQ(fail["result"], "FAIL");
  EXPECT_EQ(fail["verified"], false);
  EXPECT_EQ(fail["error"], Record("", ModuleEnd::Fail).error);
  EXPECT_EQ(fail["cause"], "cause, \"quoted\"");
}

// Cells a spreadsheet would take for formulas show as text.
TEST(TraceLogTest, CsvCellsThatLookLikeFormulasAreText) {
  const struct Case {
    std::string field, written;
  } cases[] = {
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+41 fixture", "'+41 fixture"},
      {"-bay", "'-bay"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"=1,2", "\"'=1,2\""},
      {"bay=1 -2", "bay=1 -2"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvField(c.field), c.written) << c.field;
}

// A file that is there already: an empty one gets the header, one whose
// last record was cut short gets the next on a line of its own, a header
// cut short is completed; and each is still a log at the next start.
TEST(TraceLogTest, AnExistingFileIsAppendedTo) {
  struct Case {
    const char* name;
    const char* file;
    std::string before;
    std::vector<std::string> lines;
  } cases[] = {
      {"an empty CSV file", "a.csv", "", {kCsvHeader, "PASS"}},
      {"a CSV file cut short", "b.csv", std::string(kCsvHeader) + "\n2025-03-01T08:00:00Z,COM", {kCsvHeader, "2025-03-01T08:00:00Z,COM", "PASS"}},
      {"a JSON log cut short", "c.jsonl", "{\"time\":", {"{\"time\":", "PASS"}},
      {"a CSV header cut short", "d.csv", "time,port,dev", {kCsvHeader, "PASS"}},
      {"a JSON log cut short in its first record's name", "e.log", "{\"ti", {"{\"ti", "PASS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFileBytes(dir / c.file, c.before);
    {
      std::unique_ptr<TraceLog> log = TraceLog::Open(dir / c.file);
      ASSERT_TRUE(log);
      ASSERT_TRUE(log->Append(Record("COM1", ModuleEnd::Pass)));
    }
    std::vector<std::string> lines = Lines(ReadFileBytes(dir / c.file));
    ASSERT_EQ(lines.size(), c.lines.size());
    // The new record: only whether it says PASS.
    lines.back() = lines.back().find("PASS") != std::string::npos ? "PASS" : lines.back();
    EXPECT_EQ(lines, c.lines);
    // The next shift's start takes the log as it now is.
    EXPECT_TRUE(TraceLog::Open(dir / c.file));
  }
}

// A file that is not a log of its form (another program's CSV, a list
// file, a sound) is refused and left as it is.
TEST(TraceLogTest, AFileThatIsNotALogIsRefusedAndLeftAsItIs) {
  const struct Case {
    const char* name;
    const char* file;
    std::string bytes;
    std::string cause;
  } cases[] = {
      {"another program's CSV", "a.csv", "name,score\nann,3\n",
       std::string("not a station log: its first line is not the header \"") + kCsvHeader + "\""},
      {"a CSV with another header cut short", "b.csv", "time,port,serial",
       std::string("not a station log: its first line is not the header \"") + kCsvHeader + "\""},
      {"a list file", "sounds.lst", "download\\a.bin\r\ndownload\\b.bin\r\n", "not a station log: its first line is not a record"},
      {"a sound file", "a.bin", SoundFileBytes(1, 2), "not a station log: its first line is not a record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFileBytes(dir / c.file, c.bytes);
    std::string cause;
    bool foreign = false;
    EXPECT_FALSE(TraceLog::Open(dir / c.file, &cause, &foreign));
    EXPECT_TRUE(foreign);
    EXPECT_EQ(cause, c.cause);
    EXPECT_EQ(ReadFileBytes(dir / c.file), c.bytes);
  }
}

// Several ports' records appended at the same moment, many times over:
// every line of the log is one whole record.
TEST(TraceLogTest, RecordsAppendedFromSeveralPortsAtOnceNeverInterleave) {
  TempDir dir;
  std::unique_ptr<TraceLog> log = TraceLog::Open(dir / "line.csv");
  ASSERT_TRUE(log);
  constexpr int kPorts = 6, kRecords = 100;
  std::vector<std::string> lines;
  for (int p = 0; p < kPorts; ++p) lines.push_back(TraceCsvLine(Record("bay " + std::to_string(p), ModuleEnd::Fail)));
  std::atomic<int> ready{0};
  {
    std::vector<std::jthread> ports;
    for (int p = 0; p < kPorts; ++p)
      ports.emplace_back([&, p] {
        const ModuleRecord record = Record("bay " + std::to_string(p), ModuleEnd::Fail);
        ++ready;
        while (ready < kPorts) {
        }
        for (int r = 0; r < kRecords; ++r) EXPECT_TRUE(log->Append(record));
      });
  }
  std::vector<std::string> written = Lines(ReadFileBytes(dir / "line.csv"));
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written[0], kCsvHeader);
  std::map<std::string, int> seen;
  for (std::size_t i = 1; i < written.size(); ++i) ++seen[written[i]];
  std::map<std::string, int> wanted;
  for (const std::string& line : lines) wanted[line] = kRecords;
  EXPECT_EQ(seen, wanted);
}

TEST(TraceLogTest, AFolderThatIsNotThereSaysWhy) {
  TempDir dir;
  std::string cause;
  EXPECT_FALSE(TraceLog::Open(dir / "no/such/folder/log.csv", &cause));
  EXPECT_NE(cause.find("No such file or directory"), std::string::npos) << cause;
}

// ---------------------------------------------------------------- names

TEST(StationNames, TheStableNameOfADeviceIsItsByPathLink) {
  TempDir dir;
  std::filesystem::create_directory(dir / "by-path");
  WriteFileBytes(dir / "ttyUSB0", "");
  WriteFileBytes(dir / "ttyUSB1", "");
  std::filesystem::create_symlink(dir / "ttyUSB1", dir / "by-path/pci-0:2-port0");
  std::filesystem::create_symlink(dir / "ttyUSB0", dir / "by-path/pci-0:3-port0");
  std::filesystem::create_symlink(dir / "ttyUSB0", dir / "by-path/pci-0:3-port0-older");
  std::filesystem::create_symlink(dir / "ttyUSB0", dir / "alias");
  EXPECT_EQ(StableDeviceName(dir / "ttyUSB0", dir / "by-path/"), dir / "by-path/pci-0:3-port0");
  EXPECT_EQ(StableDeviceName(dir / "alias", dir / "by-path/"), dir / "by-path/pci-0:3-port0");
  EXPECT_EQ(StableDeviceName(dir / "ttyUSB1", dir / "by-path/"), dir / "by-path/pci-0:2-port0");
  EXPECT_EQ(StableDeviceName(dir / "ttyS0", dir / "by-path/"), dir / "ttyS0");
  EXPECT_EQ(StableDeviceName(dir / "ttyUSB0", dir / "none/"), dir / "ttyUSB0");
}

// ---------------------------------------------------------------- a port's cycle

using namespace std::chrono_literals;

// What a port's cycle tells, kept for the test, each result appended to a
// log first as a station command would.
class Heard : public StationEvents {
 public:
  void StateChanged(const StationStatus& status) override {
    std::lock_guard lock(mu_);
    states_.push_back(status.state);
    cv_.notify_all();
  }
  void Progress(const std::string& caption, int done, int total) override {
    if (onProgress) onProgress(caption, done, total);
  }
  void Result(const ModuleRecord& record) override {
    if (log) {
      EXPECT_TRUE(log->Append(record));
    }
    std::lock_guard lock(mu_);
    results_.push_back(record);
    cv_.notify_all();
  }

  // Waits until the cycle has told count results in all.
  bool WaitForResults(std::size_t count, std::chrono::seconds timeout = 60s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return results_.size() >= count; });
  }
  // Waits until the cycle has come to state, after the count-th time it did.
  bool WaitForState(StationState state, int count = 1, std::chrono::seconds timeout = 60s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return std::count(states_.begin(), states_.end(), state) >= count; });
  }
  std::vector<ModuleRecord> Results() {
    std::lock_guard lock(mu_);
    return results_;
  }
  std::vector<StationState> States() {
    std::lock_guard lock(mu_);
    return states_;
  }

  TraceLog* log = nullptr;
  std::function<void(const std::string&, int, int)> onProgress;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<StationState> states_;
  std::vector<ModuleRecord> results_;
};

// A station of one port on the fixture linkPath, its set taken from
// sound files of the given pages, run on a thread of its own until stopped.
struct OnePortStation {
  SetFolder folder;
  StationSet set;
  StationPortPlan plan;
  Heard heard;
  std::unique_ptr<TraceLog> log;
  std::atomic<bool> stop{false};
  std::thread thread;
  std::chrono::steady_clock::time_point ended;

  explicit OnePortStation(const std::vector<int>& pages) : folder(pages) {
    EXPECT_FALSE(TakeStationSet(folder.paths, set));
    plan.portName = folder.dir / "fixture";
    plan.portText = "bay 1";
    // The stand-in erases at once; the model's erase wait is not waited.
    plan.waitPercent = 0;
    log = TraceLog::Open(folder.dir / "trace.log");
    heard.log = log.get();
  }
  SimOptions Module() const {
    SimOptions o;
    o.linkPath = folder.dir / "fixture";
    o.eraseMs = 0;
    return o;
  }
  void Start() {
    thread = std::thread([this] {
      RunStationPort(plan, set, heard, stop);
      ended = std::chrono::steady_clock::now();
    });
  }
  void Stop() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
  ~OnePortStation() { Stop(); }
  // The log's records as JSON.
  std::vector<nlohmann::json> Logged() const {
    std::vector<nlohmann::json> records;
    for (const std::string& line : Lines(ReadFileBytes(folder.dir / "trace.log"))) records.push_back(nlohmann::json::parse(line));
    return records;
  }
  // Whether the module's flash holds the set: its digest over the set's pages.
  bool Holds(const ModuleSim& sim) const {
    return Sha256Of(FlashPages(sim.Flash(), 0, static_cast<int>(set.pages))) == set.sha256;
  }
};

// The counts of the command frames the module took: a download's page
// total, 0 for a read-back.
std::vector<int> Commands(const ModuleSim& sim) {
  std::vector<int> counts;
  for (const std::string& line : sim.Lines()) {
    const nlohmann::json event = nlohmann::json::parse(line);
    if (event["event"] == "command") counts.push_back(event["count"].get<int>());
  }
  return counts;
}

// Modules placed on one fixture one after another, each taken off once its
// result is out: each is programmed once and holds the set, each record
// names the set by its digest, and a module left in place is not
// programmed again.
TEST(StationPort, ModulesPlacedOneAfterAnotherAreEachProgrammedOnce) {
  OnePortStation station({5, 9});
  SimOptions o = station.Module();
  o.absent = true;
  ModuleSim sim(o);
  ASSERT_TRUE(sim.Start());
  station.Start();
  ASSERT_TRUE(station.heard.WaitForState(StationState::Waiting));
  for (int module = 1; module <= 3; ++module) {
    SCOPED_TRACE(module);
    sim.Place(true);
    ASSERT_TRUE(station.heard.WaitForResults(static_cast<std::size_t>(module)));
    EXPECT_TRUE(station.Holds(sim));
    if (module == 3) {
      // Left in place: the port waits for it to be taken off, and sends no
      // second command frame meanwhile.
      std::this_thread::sleep_for(3s);
      EXPECT_EQ(station.heard.States().back(), StationState::Remove);
      break;
    }
    sim.Remove();
    ASSERT_TRUE(station.heard.WaitForState(StationState::Waiting, module + 1));
  }
  station.Stop();
  EXPECT_EQ(sim.Placements(), 3);
  EXPECT_EQ(sim.Downloads().size(), 3u);
  const int pages = static_cast<int>(station.set.pages);
  EXPECT_EQ(Commands(sim), (std::vector<int>{pages, 0, pages, 0, pages, 0}));
  for (const SimDownload& d : sim.Downloads()) EXPECT_TRUE(d.complete);
  const std::vector<ModuleRecord> results = station.heard.Results();
  ASSERT_EQ(results.size(), 3u);
  const std::vector<nlohmann::json> logged = station.Logged();
  ASSERT_EQ(logged.size(), 3u);
  for (const nlohmann::json& record : logged) {
    EXPECT_EQ(record["result"], "PASS");
    EXPECT_EQ(record["verified"], true);
    EXPECT_EQ(record["port"], "bay 1");
    EXPECT_EQ(record["device"], station.folder.dir / "fixture");
    EXPECT_EQ(record["mbit"], 4);
    EXPECT_EQ(record["baud"], o.baud);
    EXPECT_EQ(record["set"], "s0.bin +1");
    EXPECT_EQ(record["sha256"], station.set.sha256);
    EXPECT_EQ(record["error"], nullptr);
  }
  const std::vector<StationState> cycle = {StationState::Waiting, StationState::Placed, StationState::Remove};
  std::vector<StationState> states = station.heard.States();
  EXPECT_EQ(std::vector<StationState>(states.begin(), states.begin() + 3), cycle);
  EXPECT_EQ(states.back(), StationState::Stopped);
}

// Modules the station fails: the result says why and the port goes on to
// the next module. A module too small for the set gets nothing beyond the
// probe; one that stores a page wrong fails its read-back naming the page.
TEST(StationPort, AFailedModuleIsToldAndTheNextOneGoesOn) {
  struct Case {
    const char* name;
    std::vector<int> pages;
    int capacityCode;
    int spoilPage;
    std::string error;
    std::string cause;  // its start
    bool commanded;     // a download and its read-back were sent
  } cases[] = {
      {"a module too small for the set", {1000, 1100}, 2, -1, kOverCapacityNotice,
       "the set takes 2116 pages; the module on ", false},
      {"a module that stores a page wrong", {5, 9}, 3, 17, "校验失败：第17页第3字节与下载的数据不同（下载", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnePortStation station(c.pages);
    SimOptions o = station.Module();
    o.capacityCode = c.capacityCode;
    o.spoilPage = c.spoilPage;
    o.spoilByte = 3;
    auto bad = std::make_unique<ModuleSim>(o);
    ASSERT_TRUE(bad->Start());
    station.Start();
    ASSERT_TRUE(station.heard.WaitForResults(1));
    bad->Remove();
    ASSERT_TRUE(station.heard.WaitForState(StationState::Waiting, 2));
    const int pages = static_cast<int>(station.set.pages);
    const std::vector<int> commanded = c.commanded ? std::vector<int>{pages, 0} : std::vector<int>{};
    EXPECT_EQ(Commands(*bad), commanded);
    if (c.commanded) {
      // The next module, on an adapter plugged in at the same place.
      bad->Stop();
      ModuleSim good(station.Module());
      ASSERT_TRUE(good.Start());
      ASSERT_TRUE(station.heard.WaitForResults(2));
      EXPECT_TRUE(station.Holds(good));
    } else {
      // Another such module: refused too, and again sent nothing.
      bad->Place(true);
      ASSERT_TRUE(station.heard.WaitForResults(2));
      EXPECT_TRUE(Commands(*bad).empty());
    }
    station.Stop();
    const std::vector<nlohmann::json> logged = station.Logged();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0]["result"], "FAIL");
    EXPECT_EQ(logged[0]["verified"], false);
    EXPECT_EQ(logged[0]["error"].get<std::string>().substr(0, c.error.size()), c.error);
    EXPECT_EQ(logged[0]["cause"].is_null() ? "" : logged[0]["cause"].get<std::string>().substr(0, c.cause.size()),
              c.cause);
    EXPECT_EQ(logged[1]["result"], c.commanded ? "PASS" : "FAIL");
  }
}

// A stop asked for while pages go: the cycle ends within about a second,
// the module's result says stopped, and the module is left erased.
TEST(StationPort, AStopMidDownloadEndsTheCycleWithAStoppedResult) {
  OnePortStation station({150, 150});
  SimOptions o = station.Module();
  o.pace = true;  // 300 pages take about 7 s at 115200 baud
  ModuleSim sim(o);
  ASSERT_TRUE(sim.Start());
  std::chrono::steady_clock::time_point asked;
  std::once_flag once;
  station.heard.onProgress = [&](const std::string& caption, int done, int) {
    if (caption == "下载进度：" && done >= 40)
      std::call_once(once, [&] {
        asked = std::chrono::steady_clock::now();
        station.stop = true;
      });
  };
  station.Start();
  station.thread.join();
  EXPECT_LT(station.ended - asked, 1500ms);
  const std::vector<nlohmann::json> logged = station.Logged();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["result"], "STOPPED");
  EXPECT_EQ(logged[0]["error"], kDownloadStoppedNotice);
  EXPECT_EQ(logged[0]["cause"], kModuleEmptiedCause);
  EXPECT_EQ(station.heard.States().back(), StationState::Stopped);
  // The module has seen the port close on the download.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (sim.Downloads().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(sim.Downloads().size(), 1u);
  EXPECT_FALSE(sim.Downloads()[0].complete);
}

// Programmed without the read-back (--no-verify): no read-back is sent, and
// the record says the module was not verified.
TEST(StationPort, AModuleNotReadBackIsRecordedNotVerified) {
  OnePortStation station({5, 9});
  station.plan.verify = false;
  ModuleSim sim(station.Module());
  ASSERT_TRUE(sim.Start());
  station.Start();
  ASSERT_TRUE(station.heard.WaitForResults(1));
  station.Stop();
  EXPECT_EQ(Commands(sim), std::vector<int>{static_cast<int>(station.set.pages)});
  EXPECT_TRUE(station.Holds(sim));
  const std::vector<nlohmann::json> logged = station.Logged();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["result"], "PASS");
  EXPECT_EQ(logged[0]["verified"], false);
}

// A module left in place that falls silent for a while, shorter than the
// silence that means it was taken off: it is not programmed again.
TEST(StationPort, AModuleSilentForLessThanTheGoneTimeIsNotProgrammedAgain) {
  OnePortStation station({5});
  station.plan.goneMs = 3000;
  ModuleSim sim(station.Module());
  ASSERT_TRUE(sim.Start());
  station.Start();
  ASSERT_TRUE(station.heard.WaitForResults(1));
  ASSERT_TRUE(station.heard.WaitForState(StationState::Remove));
  std::this_thread::sleep_for(500ms);
  // Several probes go unanswered; then the same module answers again.
  sim.Remove();
  std::this_thread::sleep_for(1500ms);
  sim.Place(false);
  std::this_thread::sleep_for(2s);
  station.Stop();
  EXPECT_EQ(station.heard.Results().size(), 1u);
  EXPECT_EQ(Commands(sim), (std::vector<int>{static_cast<int>(station.set.pages), 0}));
  const std::vector<StationState> states = station.heard.States();
  EXPECT_EQ(std::count(states.begin(), states.end(), StationState::Waiting), 1);
}

// A module taken off about a second into its read-back, the next one
// placed shortly after, at a fixture's usual pace: the first fails, is
// seen as taken off, and the next one is programmed.
TEST(StationPort, AModuleTakenOffDuringItsReadBackIsSeenGoneAndTheNextIsProgrammed) {
  OnePortStation station({60, 60});
  SimOptions o = station.Module();
  o.pace = true;  // the read-back's 136 pages take about 3 s at 115200 baud
  ModuleSim sim(o);
  ASSERT_TRUE(sim.Start());
  std::jthread operatorHands;
  std::once_flag once;
  station.heard.onProgress = [&](const std::string& caption, int done, int) {
    if (caption == "校验进度：" && done >= 40)
      std::call_once(once, [&] {
        operatorHands = std::jthread([&] {
          sim.Remove();
          std::this_thread::sleep_for(1800ms);
          sim.Place(true);
        });
      });
  };
  station.Start();
  const bool both = station.heard.WaitForResults(2, 90s);
  station.Stop();
  ASSERT_TRUE(both);
  const std::vector<ModuleRecord> results = station.heard.Results();
  EXPECT_EQ(results[0].end, ModuleEnd::Fail);
  EXPECT_EQ(results[0].error.rfind("校验第", 0), 0u) << results[0].error << " (" << results[0].cause << ")";
  EXPECT_EQ(results[1].end, ModuleEnd::Pass) << results[1].error << " (" << results[1].cause << ")";
  EXPECT_EQ(sim.Placements(), 2);
  EXPECT_TRUE(station.Holds(sim));
}

// A module is programmed only with the set the log names: files changed,
// or gone, since the station started fail the module before any command
// frame, files changed while it was programmed fail it after, even when
// put back before the download ends; the files as they were let the next
// module pass.
TEST(StationPort, FilesChangedSinceTheStartFailTheModule) {
  OnePortStation station({5, 9});
  SimOptions o = station.Module();
  o.absent = true;
  ModuleSim sim(o);
  ASSERT_TRUE(sim.Start());
  const std::string changed = SoundFileBytes(0, 5, 99);  // same size, other bytes
  std::string changedSha;
  {
    TempDir other;
    AppDir = other.path();
    WriteFileBytes(other / "s0.bin", changed);
    WriteFileBytes(other / "s1.bin", station.folder.sounds[1]);
    StationSet set;
    ASSERT_FALSE(TakeStationSet({other / "s0.bin", other / "s1.bin"}, set));
    changedSha = set.sha256;
  }
  station.Start();
  ASSERT_TRUE(station.heard.WaitForState(StationState::Waiting));
  struct Step {
    const char* name;
    std::function<void()> before;  // done to the files before the module is placed
    std::string result, error, cause;
    bool commanded;
  } steps[] = {
      {"a file replaced", [&] { WriteFileBytes(station.folder.paths[0], changed); }, "FAIL", kSetChangedNotice,
       "SHA-256 now " + changedSha + ";", false},
      {"a file gone", [&] { std::filesystem::remove(station.folder.paths[0]); }, "FAIL", kSetChangedNotice,
       DownloadOpenFailedNotice(station.folder.paths[0]), false},
      {"the files as they were", [&] { WriteFileBytes(station.folder.paths[0], station.folder.sounds[0]); }, "PASS",
       "", "", true},
      {"a file changed while pages go, put back before they end",
       [&] {
         station.heard.onProgress = [&](const std::string& caption, int done, int) {
           if (caption != "下载进度：") return;
           if (done == 3) WriteFileBytes(station.folder.paths[0], changed);
           // The directory's pages and s0's five have gone.
           if (done == static_cast<int>(kDirPages) + 5) WriteFileBytes(station.folder.paths[0], station.folder.sounds[0]);
         };
       },
       "FAIL", kSetChangedMeanwhileNotice, "the pages sent give SHA-256 " + changedSha + ";", true},
      {"a file replaced while pages go",
       [&] {
         station.heard.onProgress = [&](const std::string& caption, int done, int) {
           if (caption == "下载进度：" && done == 3) WriteFileBytes(station.folder.paths[0], changed);
         };
       },
       "FAIL", kSetChangedMeanwhileNotice, "SHA-256 now " + changedSha + ";", true},
  };
  std::size_t results = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.before();
    const std::vector<int> commandsBefore = Commands(sim);
    sim.Place(true);
    ASSERT_TRUE(station.heard.WaitForResults(++results));
    const ModuleRecord record = station.heard.Results().back();
    EXPECT_EQ(ModuleEndText(record.end), step.result);
    EXPECT_EQ(record.error, step.error);
    EXPECT_EQ(record.cause.substr(0, step.cause.size()), step.cause) << record.cause;
    EXPECT_EQ(record.setSha256, station.set.sha256);
    EXPECT_EQ(Commands(sim).size() - commandsBefore.size(), step.commanded ? 2u : 0u);
    sim.Remove();
    ASSERT_TRUE(station.heard.WaitForState(StationState::Waiting, static_cast<int>(results) + 1));
  }
  station.Stop();
}

// An adapter plugged in after the station started, the port absent until
// then: its module's record names the device by the stable name it has
// when the module is placed.
TEST(StationPort, TheRecordNamesTheDeviceAsItIsWhenTheModuleIsPlaced) {
  OnePortStation station({5});
  const std::string byPath = station.folder.dir / "by-path/";
  std::filesystem::create_directory(byPath);
  std::filesystem::create_symlink(station.plan.portName, byPath + "pci-0:3-port0");
  station.plan.byPathDir = byPath;
  station.Start();
  ASSERT_TRUE(station.heard.WaitForState(StationState::Absent));
  ModuleSim sim(station.Module());
  ASSERT_TRUE(sim.Start());
  ASSERT_TRUE(station.heard.WaitForResults(1));
  station.Stop();
  const std::vector<nlohmann::json> logged = station.Logged();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["result"], "PASS");
  EXPECT_EQ(logged[0]["device"], byPath + "pci-0:3-port0");
}

// A board on the fixture that never falls quiet (one that logs all the
// time), on the far side of a pseudo-terminal linked at linkPath: it
// writes without a pause and drops whatever it is sent.
class Chatter {
 public:
  explicit Chatter(const std::string& linkPath) : link_(linkPath) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    ::grantpt(master_);
    ::unlockpt(master_);
    char name[128];
    ::ptsname_r(master_, name, sizeof name);
    termios t{};
    ::tcgetattr(master_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master_, TCSANOW, &t);
    std::filesystem::create_symlink(name, link_);
    thread_ = std::thread([this] {
      const std::string line = "boot: sensor 17 ok, loop 4711\r\n";
      char dropped[1024];
      while (!quiet_) {
        [[maybe_unused]] const ssize_t wrote = ::write(master_, line.data(), line.size());
        [[maybe_unused]] const ssize_t read = ::read(master_, dropped, sizeof dropped);
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  // Falls quiet.
  void Quiet() {
    quiet_ = true;
    if (thread_.joinable()) thread_.join();
  }
  ~Chatter() {
    Quiet();
    std::filesystem::remove(link_);
    ::close(master_);
  }

 private:
  const std::string link_;
  int master_ = -1;
  std::atomic<bool> quiet_{false};
  std::thread thread_;
};

// A device on the fixture that sends all the time and never answers the
// probe: nothing is programmed, and a stop still ends the cycle within
// about a second, however long the device goes on.
TEST(StationPort, ADeviceThatNeverFallsQuietKeepsNoStopWaiting) {
  OnePortStation station({5});
  Chatter chatter(station.plan.portName);
  station.Start();
  std::this_thread::sleep_for(1500ms);
  const std::chrono::steady_clock::time_point asked = std::chrono::steady_clock::now();
  station.stop = true;
  const bool ended = station.heard.WaitForState(StationState::Stopped, 1, 5s);
  // Quiet at last, so that a cycle still waiting on it ends all the same.
  chatter.Quiet();
  station.thread.join();
  EXPECT_TRUE(ended);
  EXPECT_LT(station.ended - asked, 1500ms);
  EXPECT_TRUE(station.heard.Results().empty());
}

}  // namespace
