// Fault drills on a disk that fills up, through the window's handlers: WAV
// import, WAV export, list export and upload each write into a small tmpfs
// mounted over their folder, with room for less than they write. Every one
// must say so with its own notice, leave no half-written file that could be
// taken for a good one, keep the list consistent, and work again once there
// is room.
//
// Runs as root (as in CI); elsewhere the drills are skipped with the reason.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "sim/module_sim.h"
#include "tests/link_support.h"
#include "tests/sound_support.h"
#include "tests/support/window_fixture.h"
#include "window/window_link.h"

namespace fs = std::filesystem;
using sound_fixture::Data;
using sound_fixture::Fmt;
using sound_fixture::Riff;
using sound_fixture::SoundFile;
using sound_fixture::TinyDisk;

namespace {

const QString kUploadCreateFailed = QStringLiteral("创建输出文件失败，终止上传！");

class DiskDrill : public WindowTest {
 public:
  using WindowTest::dir;
  using WindowTest::form;
  using WindowTest::tk;

  void TearDown() override {
    WindowTest::TearDown();
    sim.reset();
    unsetenv("ORVEL_COM1");
  }
  // Everything in a folder, by name.
  std::vector<std::string> Files(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void StartModule(const std::vector<FlashEntry>& entries) {
    SimOptions o;
    o.linkPath = dir / "com1";
    o.eraseMs = 0;
    sim = std::make_unique<ModuleSim>(o);
    ASSERT_TRUE(sim->Start());
    flash = FlashImage(sim->CapacityPages(), entries);
    sim->SetFlash(flash);
    setenv("ORVEL_COM1", o.linkPath.c_str(), 1);
  }

  std::unique_ptr<ModuleSim> sim;
  std::vector<uint8_t> flash;
};

// Leaves one 4 KB page free on a 64 KB tmpfs.
constexpr std::size_t kFiller = 60 * 1024;

struct DiskCase {
  const char* name;
  const char* folder;                      // the tmpfs goes over it
  std::function<void(DiskDrill&)> arrange; // sources, on the small disk where they belong
  std::function<void(DiskDrill&)> act;
  QString failNotice;
  QString doneNotice;                      // the same action once there is room
  std::function<void(DiskDrill&)> failed;  // what the failure leaves
};

TEST_F(DiskDrill, EveryWriterSaysTheDiskIsFullAndLeavesNoHalfFile) {
  const std::string bigName(500, 'x');
  const std::vector<DiskCase> cases = {
      {"WAV import", "download",
       [](DiskDrill& t) { WriteFileBytes(t.dir / "in.wav", Riff(Fmt(8000) + Data(40000))); },  // 10 KB of codes
       [](DiskDrill& t) {
         t.tk.PickFile(QString::fromStdString(t.dir / "in.wav"));
         t.form->BtnBrowseClick(t.form->BtnBrowse);
       },
       QStringLiteral("创建输出文件失败，请检查download子目录或磁盘空间！"), QStringLiteral("成功导入WAV文件！"),
       [](DiskDrill& t) {
         EXPECT_EQ(t.Files(t.dir / "download"), std::vector<std::string>{"filler"});
         EXPECT_EQ(t.form->SoundRowCount(), 0);
       }},
      {"WAV export", "download",
       [](DiskDrill& t) {
         WriteFileBytes(t.dir / "download/s.bin", SoundFile(1, 2048));  // 8 KB of samples
         t.form->AddSoundRow(QStringLiteral("download\\s.bin"), 2048, 8000);
         t.form->FileList->selectRow(0);
       },
       [](DiskDrill& t) { t.form->BtnWaveClick(t.form->BtnWave); },
       QStringLiteral("创建WAV文件失败，请检查是否已有同名WAV文件并被其他程序使用！"),
       QStringLiteral("转换WAV文件成功，保存在与被转换文件同一目录下！"),
       [](DiskDrill& t) {
         EXPECT_EQ(t.Files(t.dir / "download"), (std::vector<std::string>{"filler", "s.bin"}));
         EXPECT_EQ(t.RowPaths(), QStringList{"download\\s.bin"});
       }},
      {"list export", "lists",
       [&](DiskDrill& t) {
         for (int i = 0; i < 20; ++i) t.form->AddSoundRow(QString::fromStdString("download\\" + bigName), 0, 8000);
       },
       [](DiskDrill& t) {
         t.tk.PickFile(QString::fromStdString(t.dir / "lists/all.lst"));
         t.form->BtnOutputClick(t.form->BtnOutput);
       },
       QStringLiteral("创建列表文件失败！"), QStringLiteral("创建列表文件成功！"),
       [](DiskDrill& t) {
         EXPECT_EQ(t.Files(t.dir / "lists"), std::vector<std::string>{"filler"});
         EXPECT_EQ(t.form->SoundRowCount(), 20);
       }},
      {"upload", "upload",
       [](DiskDrill& t) { t.StartModule({{1, 16, 8}, {2, 24, 40}}); },  // 2 KB, then 10 KB
       [](DiskDrill& t) {
         t.form->EditSaveName->setText(QStringLiteral("up"));
         t.form->BtnUploadClick(t.form->BtnUpload);
       },
       kUploadCreateFailed, QStringLiteral("上传成功，总共生成2个音频文件！"),
       [](DiskDrill& t) {
         // The first sound is whole; the second, cut short by the disk, is not
         // left looking like a sound, and has no row: a row would name a file
         // this upload did not make (an earlier upload's, or none).
         EXPECT_EQ(t.Files(t.dir / "upload"), (std::vector<std::string>{"filler", "up001.bin"}));
         const std::string header = {'B', 'I', 'N', ' ', '\x01'};
         EXPECT_EQ(ReadFileBytes(t.dir / "upload/up001.bin"), header + std::string(11, '\0') + FlashPages(t.flash, 16, 8));
         EXPECT_EQ(t.RowPaths(), QStringList{"upload\\up001.bin"});
         EXPECT_EQ(UartHandle, -1);
       }},
  };
  for (const DiskCase& c : cases) {
    SCOPED_TRACE(c.name);
    form->ClearSoundRows();
    fs::create_directories(dir / c.folder);
    TinyDisk disk(dir / c.folder);
    SKIP_UNLESS_MOUNTED(disk);
    WriteFileBytes(dir / (std::string(c.folder) + "/filler"), std::string(kFiller, '\0'));
    c.arrange(*this);
    tk.notices.clear();
    c.act(*this);
    EXPECT_EQ(tk.notices, QStringList{c.failNotice});
    EXPECT_TRUE(form->isEnabled());
    c.failed(*this);

    // Room again: the same action goes through.
    fs::remove(dir / (std::string(c.folder) + "/filler"));
    tk.notices.clear();
    c.act(*this);
    EXPECT_EQ(tk.notices, QStringList{c.doneNotice});
    EXPECT_TRUE(form->isEnabled());
    sim.reset();
  }
}

TEST_F(DiskDrill, UploadFillingTheDiskMidSoundStopsAtThatSound) {
  fs::create_directories(dir / "upload");
  TinyDisk disk(dir / "upload");
  SKIP_UNLESS_MOUNTED(disk);
  // 25 KB, then 75 KB into 64 KB: the second sound meets the full disk part-way.
  StartModule({{1, 16, 100}, {2, 116, 300}, {0, 416, 4}});
  form->AddSoundRow(QStringLiteral("download\\old.bin"), 256, 8000);
  form->EditSaveName->setText(QStringLiteral("v"));
  form->BtnUploadClick(form->BtnUpload);
  EXPECT_EQ(tk.notices, QStringList{kUploadCreateFailed});
  EXPECT_EQ(UartHandle, -1);
  EXPECT_TRUE(form->isEnabled());
  // The sound the disk did not take has no file, and so no row.
  EXPECT_EQ(RowPaths(), (QStringList{"upload\\v001.bin"}));
  EXPECT_EQ(Files(dir / "upload"), std::vector<std::string>{"v001.bin"});
  EXPECT_EQ(fs::file_size(dir / "upload/v001.bin"), 16u + 100 * 256);
  ASSERT_TRUE(sim->WaitForCloses(1));
}

// orvel-cli writes its uploads with the same file routines and the same rule.
TEST_F(DiskDrill, CliUploadFillingTheDiskLeavesNoHalfFile) {
  const char* build = std::getenv("ORVEL_BUILD_DIR");
  const std::string cli = std::string(build && *build ? build : ".") + "/cli/orvel-cli";
  if (!fs::exists(cli)) GTEST_SKIP() << "orvel-cli is not built here";
  fs::create_directories(dir / "cli/upload");
  TinyDisk disk(dir / "cli/upload");
  SKIP_UNLESS_MOUNTED(disk);
  StartModule({{1, 16, 100}, {2, 116, 300}});
  const std::string command = cli + " upload -q --port " + (dir / "com1") + " --baud 115200 --name up --dir " +
                              (dir / "cli") + " >" + (dir / "out") + " 2>" + (dir / "err");
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(ReadFileBytes(dir / "err").find("创建输出文件失败，终止上传！"), std::string::npos) << ReadFileBytes(dir / "err");
  EXPECT_EQ(Files(dir / "cli/upload"), std::vector<std::string>{"up001.bin"});
  EXPECT_EQ(fs::file_size(dir / "cli/upload/up001.bin"), 16u + 100 * 256);
}

// orvel-cli's causes name the file the user knows, not the hidden temporary
// that the full disk cut short, on standard error and in the JSON.
TEST_F(DiskDrill, CliCausesNameTheTargetNotItsTemporary) {
  const char* build = std::getenv("ORVEL_BUILD_DIR");
  const std::string cli = std::string(build && *build ? build : ".") + "/cli/orvel-cli";
  if (!fs::exists(cli)) GTEST_SKIP() << "orvel-cli is not built here";
  fs::create_directories(dir / "cli/download");
  TinyDisk disk(dir / "cli/download");
  SKIP_UNLESS_MOUNTED(disk);
  WriteFileBytes(dir / "big.wav", Riff(Fmt(16000) + Data(2 * 16000 * 20)));  // 160 KB of codes
  WriteFileBytes(dir / "big.bin", SoundFile(1, 100 * 1024));                  // 400 KB of samples
  const struct {
    const char* name;
    std::string args, target;
  } cases[] = {
      {"import", "import --json --dir " + (dir / "cli") + " " + (dir / "big.wav"), dir / "cli/download/big.bin"},
      {"export", "export --json --dir " + (dir / "cli/download") + " " + (dir / "big.bin"), dir / "cli/download/big.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string command = cli + " " + c.args + " -q >" + (dir / "out") + " 2>" + (dir / "err");
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string cause = "No space left on device: " + c.target;
    EXPECT_NE(ReadFileBytes(dir / "err").find("\n" + cause + "\n"), std::string::npos) << ReadFileBytes(dir / "err");
    EXPECT_NE(ReadFileBytes(dir / "out").find(",\"cause\":\"" + cause + "\"}"), std::string::npos) << ReadFileBytes(dir / "out");
    EXPECT_TRUE(Files(dir / "cli/download").empty());
  }
}

// orvel-cli convert onto a full disk: the sound file, or the list, that it
// was to make over an older one fails with the disk's cause, whether a
// write meets the full disk or only the commit does (what fits the write
// buffer); the older file stays as it was and no temporary is left.
TEST_F(DiskDrill, CliConvertOntoAFullDiskKeepsTheOlderFile) {
  const char* build = std::getenv("ORVEL_BUILD_DIR");
  const std::string cli = std::string(build && *build ? build : ".") + "/cli/orvel-cli";
  if (!fs::exists(cli)) GTEST_SKIP() << "orvel-cli is not built here";
  WriteFileBytes(dir / "long.wav", Riff(Fmt(16000) + Data(320000)));  // 80 KB of codes
  WriteFileBytes(dir / "short.wav", Riff(Fmt(16000) + Data(32000)));  // 8 KB
  const struct {
    const char* name;
    const char* input;
    const char* more;    // options after --dir DIR
    const char* folder;  // under DIR; the full disk goes over it
    const char* target;  // in folder
    std::string older;   // the target's bytes before
  } cases[] = {
      {"a write meets the full disk", "long.wav", "", "download", "long.bin", SoundFile(1, 256)},
      {"the same at best quality", "long.wav", " --quality best --search-width 2", "download", "long.bin",
       SoundFile(1, 256)},
      {"only the commit meets it", "short.wav", "", "download", "short.bin", SoundFile(1, 256)},
      {"list", "short.wav", " --list LISTS/all.lst", "lists", "all.lst", "download\\older.bin\r\n"},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = dir / ("cli" + std::to_string(++run));
    const std::string folder = base + "/" + c.folder;
    std::string more = c.more;
    if (const std::size_t at = more.find("LISTS"); at != std::string::npos) more.replace(at, 5, folder);
    fs::create_directories(folder);
    TinyDisk disk(folder);
    SKIP_UNLESS_MOUNTED(disk);
    // The older file takes the one page the filler leaves: nothing is free.
    WriteFileBytes(folder + "/" + c.target, c.older);
    WriteFileBytes(folder + "/filler", std::string(kFiller, '\0'));
    const std::string command = cli + " convert -q " + (dir / c.input) + " --dir " + base + more + " >" +
                                (dir / "out") + " 2>" + (dir / "err");
    const int status = std::system(command.c_str());
    const std::string err = ReadFileBytes(dir / "err");
    if (err.find("not in this build") != std::string::npos) GTEST_SKIP() << "no convert in this build";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
    EXPECT_EQ(ReadFileBytes(folder + "/" + c.target), c.older);
    std::vector<std::string> left = {c.target, "filler"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(Files(folder), left);
  }
}

}  // namespace
