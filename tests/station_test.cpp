// The programming station's core: the set's digest, the set as the station
// takes it, the traceability log, and one port's cycle against the module
// stand-in on a pseudo-terminal.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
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

// A file that is there already: an empty one gets the header, one whose
// last record was cut short gets the next on a line of its own.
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
  }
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

}  // namespace
