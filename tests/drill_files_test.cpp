// Fault drills on awkward files, through the window's handlers on real files:
// a file that cannot be read or written for its permissions, a directory
// where a file should be, a file cut short between two reads, and upload
// base names at and past what the file system takes.
//
// Every reader and writer answers with its own notice, leaves the list as
// its failure table says, and leaves nothing half-written behind.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "sim/module_sim.h"
#include "tests/link_support.h"
#include "tests/sound_support.h"
#include "tests/support/window_fixture.h"
#include "window/preview_player.h"
#include "window/window_link.h"

namespace fs = std::filesystem;
using sound_fixture::Data;
using sound_fixture::Fmt;
using sound_fixture::Le32;
using sound_fixture::Riff;
using sound_fixture::SoundFile;

namespace {

// These constants are compared in full with what the window showed, so a changed character in a
// handler's message fails the drill that expects it.
const QString kImportOpenFailed = QStringLiteral("打开文件失败，请检查文件是否存在或正被使用！");
const QString kImportCreateFailed = QStringLiteral("创建输出文件失败，请检查download子目录或磁盘空间！");
const QString kImported = QStringLiteral("成功导入WAV文件！");
const QString kListOpenFailed = QStringLiteral("打开列表文件失败！");
const QString kListCreateFailed = QStringLiteral("创建列表文件失败！");
const QString kPreviewOpenFailed = QStringLiteral("打开音频文件失败！");
const QString kExportOpenFailed = QStringLiteral("打开BIN文件失败，请检查该文件是否存在并且未被其他程序使用！");
const QString kExportCreateFailed = QStringLiteral("创建WAV文件失败，请检查是否已有同名WAV文件并被其他程序使用！");
const QString kExported = QStringLiteral("转换WAV文件成功，保存在与被转换文件同一目录下！");
// One notice covers three faults: an upload folder that cannot be written, a directory standing
// where the first file would go, and a base name that gives no usable file name.
const QString kUploadName = QStringLiteral("请检查upload目录是否存在或上传文件名是否合法！");

// While alive, file permissions bind this thread even when it runs as root:
// the capabilities that override them are dropped from its effective set.
class PermissionsBind {
 public:
  // A process that is not root is bound already and has nothing to drop. For root, if either
  // system call fails, bound_ stays false and the drill skips rather than run with permissions
  // that stop nothing.
  PermissionsBind() {
    if (::geteuid() != 0) {
      bound_ = true;
      return;
    }
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    // Version 3 of the capability interface passes the sets as two 32-bit halves, hence the pair.
    // Both capabilities dropped here have numbers below 32, so only the first half changes.
    __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
    // Only the effective set loses the bits. The permitted set keeps them, and that is what lets
    // the destructor raise them again without new privileges.
    dropped[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    bound_ = dropped_ = ::syscall(SYS_capset, &header_, dropped) == 0;
  }
  // Restores only what the constructor dropped: dropped_ stays false when not root, although
  // bound_ is true. As a local of the test body, the guard is gone before TearDown runs, so
  // clean-up has its full rights back.
  ~PermissionsBind() {
    if (dropped_) ::syscall(SYS_capset, &header_, saved_);
  }
  // A copy would put the saved capabilities back when it died, while the original still promised
  // that permissions bind.
  PermissionsBind(const PermissionsBind&) = delete;
  PermissionsBind& operator=(const PermissionsBind&) = delete;
  bool Bound() const { return bound_; }

 private:
  // Process id 0 means the calling thread.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool bound_ = false;
  bool dropped_ = false;
};

// Each drill starts with two real sound files and two matching rows. The base fixture's members
// are made public because RunCases and the case lambdas reach them from outside the class.
class FileDrill : public WindowTest {
 public:
  using WindowTest::dir;
  using WindowTest::form;
  using WindowTest::tk;

  void SetUp() override {
    WindowTest::SetUp();
    WriteFileBytes(dir / "in.wav", Riff(Fmt(8000) + Data(4000)));
    // The data sizes here, 256 and 512 bytes, are the ones the rows below state, so a drill starts
    // from a list that agrees with the disk.
    WriteFileBytes(dir / "download/a.bin", SoundFile(1, 256));
    WriteFileBytes(dir / "download/b.bin", SoundFile(3, 512));
    WriteFileBytes(dir / "two.lst", "download\\a.bin\r\ndownload\\b.bin\r\n");
    form->AddSoundRow(QStringLiteral("download\\a.bin"), 256, 8000);
    form->AddSoundRow(QStringLiteral("download\\b.bin"), 512, 16000);
  }
  void TearDown() override {
    WindowTest::TearDown();
    sim.reset();
    // The variable would otherwise outlive the test and point later ones in this process at a link
    // whose module is gone.
    unsetenv("ORVEL_COM1");
  }

  void Pick(const std::string& path) { tk.PickFile(QString::fromStdString(path)); }
  void Select(int row) { form->FileList->selectRow(row); }
  // Replaces a file by an empty directory of the same name.
  void MakeDirectory(const std::string& path) {
    // The inner directory keeps the new one from being empty, so neither a plain remove nor a
    // rename can displace it. The checks then look for it to prove that the handler left the
    // directory alone.
    fs::remove(path);
    fs::create_directories(path + "/inside");
  }

  // The handlers as the user starts them.
  void Import(const std::string& wav) {
    // The pick is set before the click, because the handler asks for the file while it runs.
    Pick(wav);
    form->BtnBrowseClick(form->BtnBrowse);
  }
  void ImportList(const std::string& list) {
    Pick(list);
    form->BtnInputClick(form->BtnInput);
  }
  void ExportList(const std::string& list) {
    Pick(list);
    form->BtnOutputClick(form->BtnOutput);
  }
  void Preview(int row) {
    Select(row);
    form->BtnPlayClick(form->BtnPlay);
  }
  void ExportWav(int row) {
    Select(row);
    form->BtnWaveClick(form->BtnWave);
  }
  void Download() {
    // Answer 1 is OK; it is set beforehand so that a question from the handler does not end the
    // download early.
    tk.Answer(1);
    form->BtnDownloadClick(form->BtnDownload);
  }
  void Upload(const QString& base) {
    form->EditSaveName->setText(base);
    form->BtnUploadClick(form->BtnUpload);
  }
  void StartModule(const std::vector<FlashEntry>& entries) {
    SimOptions o;
    o.linkPath = dir / "com1";
    o.eraseMs = 0;
    // On a repeated call the assignment destroys the previous module before the new one starts on
    // the same link path.
    sim = std::make_unique<ModuleSim>(o);
    ASSERT_TRUE(sim->Start());
    // The image is sized from the module's own capacity, so the module must exist first. An entry
    // such as {1, 16, 2} puts a sound of two pages at page 16.
    sim->SetFlash(FlashImage(sim->CapacityPages(), entries));
    setenv("ORVEL_COM1", o.linkPath.c_str(), 1);
  }

  std::unique_ptr<ModuleSim> sim;
};

struct FaultCase {
  const char* name;
  std::function<void(FileDrill&)> arrange;  // makes the fault
  std::function<void(FileDrill&)> act;      // the user's action
  QString notice;
  QStringList rows;                         // the list afterwards
  std::function<void(FileDrill&)> check;    // what must be left on disk
};

const QStringList kTwoRows = {QStringLiteral("download\\a.bin"), QStringLiteral("download\\b.bin")};

// Runs the cases in order on one window. The list and the notices are reset for each case but the
// files are not, so a fault made on disk lasts into the later cases of the same call.
void RunCases(FileDrill& t, const std::vector<FaultCase>& cases) {
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    t.tk.notices.clear();
    t.form->ClearSoundRows();
    t.form->AddSoundRow(QStringLiteral("download\\a.bin"), 256, 8000);
    t.form->AddSoundRow(QStringLiteral("download\\b.bin"), 512, 16000);
    c.arrange(t);
    c.act(t);
    // Comparing the whole list also fails on a second notice, not just on a missing or wrong one.
    EXPECT_EQ(t.tk.notices, QStringList{c.notice});
    EXPECT_EQ(t.RowPaths(), c.rows);
    EXPECT_TRUE(t.form->isEnabled());
    // A preview that fails to open must give the Play button back and leave no handle behind.
    EXPECT_TRUE(t.form->BtnPlay->isEnabled());
    EXPECT_EQ(PreviewHandle, -1);
    EXPECT_EQ(UartHandle, -1);  // the port was never opened
    // Cases with nothing to inspect on disk pass nullptr, and calling an empty std::function would
    // throw.
    if (c.check) c.check(t);
  }
}

// Replaces the whole mode rather than adding or removing bits, so a single call also undoes an
// earlier one.
void Chmod(const std::string& path, fs::perms perms) { fs::permissions(path, perms); }

TEST_F(FileDrill, FilesThatCannotBeReadOrWrittenGetTheirNotice) {
  PermissionsBind bind;
  if (!bind.Bound()) GTEST_SKIP() << "cannot make file permissions bind this process";
  const auto none = fs::perms::none;
  // The execute bit keeps the folder searchable: files in it can still be opened, but none can be
  // created. The WAV export case thus reads a.bin normally and fails only at making a.wav.
  const auto readOnly = fs::perms::owner_read | fs::perms::owner_exec;
  // Two outcomes are easy to break. A list import that fails at b.bin ends with a.bin alone: the
  // old rows are gone and the row read before the failure stays. The list export case has a
  // read-only file in a writable folder, where a rename over it would succeed, so the handler must
  // respect the file's own mode and leave its bytes as they were.
  const std::vector<FaultCase> cases = {
      {"WAV import: the WAV file", [&](FileDrill& t) { Chmod(t.dir / "in.wav", none); },
       [](FileDrill& t) { t.Import(t.dir / "in.wav"); }, kImportOpenFailed, kTwoRows,
       [](FileDrill& t) { EXPECT_FALSE(fs::exists(t.dir / "download/in.bin")); }},
      {"WAV import: the download folder", [&](FileDrill& t) { Chmod(t.dir / "download", readOnly); },
       [](FileDrill& t) { t.Import(t.dir / "in.wav"); }, kImportCreateFailed, kTwoRows,
       [](FileDrill& t) { EXPECT_FALSE(fs::exists(t.dir / "download/in.bin")); }},
      {"list import: the list file", [&](FileDrill& t) { Chmod(t.dir / "two.lst", none); },
       [](FileDrill& t) { t.ImportList(t.dir / "two.lst"); }, kListOpenFailed, kTwoRows, nullptr},
      {"list import: a listed sound file", [&](FileDrill& t) { Chmod(t.dir / "download/b.bin", none); },
       [](FileDrill& t) { t.ImportList(t.dir / "two.lst"); }, QStringLiteral("导入文件 download\\b.bin 失败！"),
       {QStringLiteral("download\\a.bin")}, nullptr},
      {"preview", [&](FileDrill& t) { Chmod(t.dir / "download/b.bin", none); },
       [](FileDrill& t) { t.Preview(1); }, kPreviewOpenFailed, kTwoRows, nullptr},
      {"WAV export: the sound file", [&](FileDrill& t) { Chmod(t.dir / "download/b.bin", none); },
       [](FileDrill& t) { t.ExportWav(1); }, kExportOpenFailed, kTwoRows,
       [](FileDrill& t) { EXPECT_FALSE(fs::exists(t.dir / "download/b.wav")); }},
      {"WAV export: the folder", [&](FileDrill& t) { Chmod(t.dir / "download", readOnly); },
       [](FileDrill& t) { t.ExportWav(0); }, kExportCreateFailed, kTwoRows,
       [](FileDrill& t) { EXPECT_FALSE(fs::exists(t.dir / "download/a.wav")); }},
      {"list export onto a read-only list file", [&](FileDrill& t) { Chmod(t.dir / "two.lst", fs::perms::owner_read); },
       [](FileDrill& t) { t.ExportList(t.dir / "two.lst"); }, kListCreateFailed, kTwoRows,
       [](FileDrill& t) { EXPECT_EQ(ReadFileBytes(t.dir / "two.lst"), "download\\a.bin\r\ndownload\\b.bin\r\n"); }},
      {"download", [&](FileDrill& t) { Chmod(t.dir / "download/b.bin", none); }, [](FileDrill& t) { t.Download(); },
       QStringLiteral("打开文件 download\\b.bin 失败，终止下载！"), kTwoRows, nullptr},
      {"upload: the upload folder", [&](FileDrill& t) { Chmod(t.dir / "upload", readOnly); },
       [](FileDrill& t) { t.Upload(QStringLiteral("up")); }, kUploadName, kTwoRows,
       [](FileDrill& t) { EXPECT_FALSE(fs::exists(t.dir / "upload/up001.bin")); }},
  };
  // RunCases gets one case at a time because the modes have to be reset in between. Files inside a
  // folder that the last case made read-only can still be changed here, since that needs only
  // search permission and ownership.
  for (const FaultCase& c : cases) {
    // Each case starts from readable files and writable folders.
    for (const char* p : {"in.wav", "two.lst", "download/a.bin", "download/b.bin"})
      Chmod(dir / p, fs::perms::owner_read | fs::perms::owner_write);
    for (const char* p : {"download", "upload"}) Chmod(dir / p, fs::perms::owner_all);
    RunCases(*this, {c});
  }
}

// On Linux a directory can be opened for reading and only the read fails, so a reader that checks
// just the open would miss these faults.
TEST_F(FileDrill, DirectoriesWhereFilesShouldBeAreRefused) {
  const std::vector<FaultCase> cases = {
      {"WAV import: the picked path", [](FileDrill& t) { fs::create_directory(t.dir / "folder.wav"); },
       [](FileDrill& t) { t.Import(t.dir / "folder.wav"); }, kImportOpenFailed, kTwoRows, nullptr},
      {"WAV import: the sound file it would write", [](FileDrill& t) { t.MakeDirectory(t.dir / "download/in.bin"); },
       [](FileDrill& t) { t.Import(t.dir / "in.wav"); }, kImportCreateFailed, kTwoRows,
       [](FileDrill& t) { EXPECT_TRUE(fs::exists(t.dir / "download/in.bin/inside")); }},
      {"list import: the list file", [](FileDrill& t) { fs::create_directory(t.dir / "folder.lst"); },
       [](FileDrill& t) { t.ImportList(t.dir / "folder.lst"); }, kListOpenFailed, kTwoRows, nullptr},
      {"list export: the list file",
       [](FileDrill& t) { fs::create_directories(t.dir / "out.lst/inside"); },
       [](FileDrill& t) { t.ExportList(t.dir / "out.lst"); }, kListCreateFailed, kTwoRows,
       [](FileDrill& t) { EXPECT_TRUE(fs::exists(t.dir / "out.lst/inside")); }},
      {"WAV export: the WAV file it would write", [](FileDrill& t) { t.MakeDirectory(t.dir / "download/a.wav"); },
       [](FileDrill& t) { t.ExportWav(0); }, kExportCreateFailed, kTwoRows,
       [](FileDrill& t) { EXPECT_TRUE(fs::exists(t.dir / "download/a.wav/inside")); }},
      {"upload: the file it would write", [](FileDrill& t) { t.MakeDirectory(t.dir / "upload/up001.bin"); },
       [](FileDrill& t) { t.Upload(QStringLiteral("up")); }, kUploadName, kTwoRows,
       [](FileDrill& t) { EXPECT_TRUE(fs::exists(t.dir / "upload/up001.bin/inside")); }},
      // From here on b.bin, a listed sound, is a directory.
      {"list import: a listed sound file", [](FileDrill& t) { t.MakeDirectory(t.dir / "download/b.bin"); },
       [](FileDrill& t) { t.ImportList(t.dir / "two.lst"); }, QStringLiteral("导入文件 download\\b.bin 失败！"),
       {QStringLiteral("download\\a.bin")}, nullptr},
      {"preview", [](FileDrill&) {}, [](FileDrill& t) { t.Preview(1); }, kPreviewOpenFailed, kTwoRows, nullptr},
      {"WAV export: the sound file", [](FileDrill&) {}, [](FileDrill& t) { t.ExportWav(1); }, kExportOpenFailed,
       kTwoRows, [](FileDrill& t) { EXPECT_FALSE(fs::exists(t.dir / "download/b.wav")); }},
      {"download", [](FileDrill&) {}, [](FileDrill& t) { t.Download(); },
       QStringLiteral("打开文件 download\\b.bin 失败，终止下载！"), kTwoRows, nullptr},
  };
  // The whole table goes in one call because the last cases rely on b.bin having become a
  // directory earlier. A new case that needs b.bin as a file belongs before that point.
  RunCases(*this, cases);
}

TEST_F(FileDrill, FilesCutShortBetweenReads) {
  // WAV import: the WAV file loses its tail after its checks passed. What
  // was there is encoded and padded to whole pages, and the row says so.
  WriteFileBytes(dir / "long.wav", Riff(Fmt(16000) + Data(600000)));
  const int64_t kept = 200000;  // audio bytes left; past what the reads have buffered
  // The hook runs whenever the handler pumps events, so the cut falls in the middle of the import.
  // The first call shortens the file to 200044 bytes, header included, and later calls find it at
  // that length.
  tk.onPump = [&] { fs::resize_file(dir / "long.wav", 44 + kept); };
  Import(dir / "long.wav");
  tk.onPump = nullptr;
  EXPECT_EQ(tk.notices, QStringList{kImported});
  // Four audio bytes become one byte of codes: 200000 / 4 = 50000, rounded up to 196 pages of 256,
  // or 50176 bytes. The uncut file would have given 150016.
  const int64_t dataBytes = (kept / 4 + 255) / 256 * 256;
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(dir / "download/long.bin")), 16 + dataBytes);
  ASSERT_EQ(form->SoundRowCount(), 3);
  // The new row is the third, and its size column must show the padded size actually written, not
  // one worked out from the header's original length.
  EXPECT_EQ(form->FileList->item(2, 2)->text(), QString::number(dataBytes));
  EXPECT_TRUE(form->isEnabled());

  // WAV export: the sound file loses its tail while it is being converted.
  // The WAV file written holds what was read, and its header says exactly
  // that much, so that no player reads past its end.
  WriteFileBytes(dir / "download/c.bin", SoundFile(3, 200000));
  form->AddSoundRow(QStringLiteral("download\\c.bin"), 200000, 16000);
  const int64_t left = 100000;
  tk.notices.clear();
  tk.onPump = [&] { fs::resize_file(dir / "download/c.bin", 16 + left); };
  // Row 3 is c.bin, after a.bin, b.bin and the long.bin imported above.
  ExportWav(3);
  // The hook refers to locals of this test, so it must not stay set once the body ends.
  tk.onPump = nullptr;
  EXPECT_EQ(tk.notices, QStringList{kExported});
  const std::string wav = ReadFileBytes(dir / "download/c.wav");
  // Each data byte holds two 4-bit codes and each code becomes a 16-bit sample, so 100000 bytes
  // give 400000 bytes of audio after the 44-byte header.
  ASSERT_EQ(wav.size(), 44 + 4 * static_cast<std::size_t>(left));
  // The RIFF size leaves out its own first 8 bytes, giving 400036 here; the data size on the next
  // line is 400000.
  EXPECT_EQ(wav.substr(4, 4), Le32(static_cast<uint32_t>(wav.size() - 8)));
  EXPECT_EQ(wav.substr(40, 4), Le32(static_cast<uint32_t>(wav.size() - 44)));
  EXPECT_TRUE(form->isEnabled());
}

TEST_F(FileDrill, UploadBaseNamesAtAndPastTheLimits) {
  const QString latin100(100, QChar('v'));
  // This name passes a limit counted in characters but not the file system's, which on Linux is
  // usually 255 bytes for one name.
  const QString han100(100, QChar(0x58F0));  // 声: 300 bytes as UTF-8
  struct Case {
    const char* name;
    QString typed;
    QString firstRow;  // empty: refused before the port opens
  } cases[] = {
      {"100 characters", latin100, "upload\\" + latin100 + "001.bin"},
      {"101 typed, 100 kept", latin100 + "w", "upload\\" + latin100 + "001.bin"},
      {"100 characters too long for a file name", han100, {}},
      {"a slash inside", QStringLiteral("a/b"), {}},
      {"a backslash inside", QStringLiteral("a\\b"), {}},
      {"dot dot", QStringLiteral(".."), {}},
      {"empty", QString(), QStringLiteral("upload\\001.bin")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new module for each case starts its count of closes at zero, which the checks below depend
    // on.
    StartModule({{1, 16, 2}, {2, 18, 1}});
    form->ClearSoundRows();
    // This one row tells the outcomes apart: a refused upload must keep it, and a successful one
    // replaces it with its own two.
    form->AddSoundRow(QStringLiteral("download\\a.bin"), 256, 8000);
    tk.notices.clear();
    form->EditSaveName->setText(c.typed);
    form->BtnUploadClick(form->BtnUpload);
    EXPECT_EQ(UartHandle, -1);
    EXPECT_TRUE(form->isEnabled());
    if (c.firstRow.isEmpty()) {
      EXPECT_EQ(tk.notices, QStringList{kUploadName});
      EXPECT_EQ(RowPaths(), QStringList{"download\\a.bin"});
      EXPECT_EQ(sim->Closes(), 0);  // never opened
      // Nothing was made anywhere: not in upload/, not beside it.
      EXPECT_EQ(std::distance(fs::directory_iterator(dir / "upload"), fs::directory_iterator{}), 0);
      continue;
    }
    EXPECT_EQ(tk.notices, QStringList{QStringLiteral("上传成功，总共生成2个音频文件！")});
    // Stops the test here if a row is missing, since the lines below read both.
    ASSERT_EQ(form->SoundRowCount(), 2);
    EXPECT_EQ(form->SoundRowPath(0), c.firstRow);
    // A 16-byte header precedes the pages: 528 bytes for the sound of two pages and 272 for the
    // sound of one.
    EXPECT_EQ(fs::file_size(RowFile(form->SoundRowPath(0))), 16u + 2 * 256);
    EXPECT_EQ(fs::file_size(RowFile(form->SoundRowPath(1))), 16u + 256);
    // Waits until the module has seen the port close before the next case replaces it.
    ASSERT_TRUE(sim->WaitForCloses(1));
    // Empties the folder so that a refused case after this one can expect to find nothing in it.
    for (const auto& e : fs::directory_iterator(dir / "upload")) fs::remove(e.path());
  }
}

}  // namespace
