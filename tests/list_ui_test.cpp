// Saving and loading list files through the window's handlers, on real
// files in a fresh AppDir.
#include <filesystem>
#include <string>

#include "files/file_routines.h"
#include "tests/sound_support.h"
#include "tests/support/window_fixture.h"

using namespace sound_fixture;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// Drives the window's export and import click handlers with scripted file picks and checks the
// notices, the table rows and the bytes on disk. Each check follows one path: put sound files or
// rows in place, answer the file dialog, click, then compare. Notices pile up in tk.notices, so a
// test that clicks more than once clears them between steps or expects the whole sequence. The
// texts below must match the window's messages character for character.
const QString kExported = QStringLiteral("创建列表文件成功！");
const QString kExportFailed = QStringLiteral("创建列表文件失败！");
const QString kImported = QStringLiteral("导入列表文件成功！");
const QString kLimit = QStringLiteral("数量限制，不能继续导入文件！");

// Takes the path as the notice shows it, which for an overlong line or one holding a NUL is
// shorter than what the list file holds.
QString Failed(const QString& path) { return QStringLiteral("导入文件 ") + path + QStringLiteral(" 失败！"); }

class ListWindowTest : public WindowTest {
 protected:
  // The pick has to be in place before the click, because the handler asks for its file while it
  // runs.
  void Export(const std::string& path) {
    tk.PickFile(QString::fromStdString(path));
    form->BtnOutputClick(nullptr);
  }
  // Overwrites the same in.lst on every call, so a loop over cases can import again and again in
  // one AppDir.
  void Import(const std::string& listBytes) {
    WriteFileBytes(dir / "in.lst", listBytes);
    tk.PickFile(QString::fromStdString(dir / "in.lst"));
    form->BtnInputClick(nullptr);
  }
  // Columns run: number from 1, path, data bytes, rate in Hz, seconds. The row must exist, so
  // check the row count first.
  QStringList Row(int row) const {
    QStringList texts;
    for (int c = 0; c < 5; ++c) texts << form->FileList->item(row, c)->text();
    return texts;
  }
  QStringList Paths() const {
    QStringList paths;
    for (int i = 0; i < form->SoundRowCount(); ++i) paths << form->SoundRowPath(i);
    return paths;
  }
};

}  // namespace

TEST_F(ListWindowTest, ExportWritesEveryRowPathAndCrLf) {
  form->AddSoundRow(QStringLiteral("download\\a.bin"), 256, 8000);
  form->AddSoundRow(QStringLiteral("upload\\语音001.bin"), 512, 16000);
  WriteFileBytes(dir / "old.lst", "something longer that is replaced");
  Export(dir / "old.lst");
  EXPECT_EQ(tk.notices, QStringList{kExported});
  // Only paths are stored, not sizes or rates, and the text is UTF-8 with no byte-order mark in
  // front.
  EXPECT_EQ(ReadFileBytes(dir / "old.lst"), "download\\a.bin\r\nupload\\语音001.bin\r\n");
  EXPECT_EQ(form->SoundRowCount(), 2);
  ASSERT_EQ(tk.dialogs.size(), 1u);
  EXPECT_EQ(tk.dialogs[0].kind, FileDialogKind::Save);
  EXPECT_EQ(tk.dialogs[0].filter, QStringLiteral("List File(*.lst)|*.lst"));
  EXPECT_EQ(tk.dialogs[0].initialDir, QString::fromStdString(AppDir));
  // The dialog opened in AppDir, yet the component's own InitialDir must still read empty
  // afterwards.
  EXPECT_EQ(form->SaveDialog->InitialDir, QString());

  // An empty table still exports: the result is a file of zero bytes and the success notice.
  form->ClearSoundRows();
  tk.notices.clear();
  Export(dir / "empty");  // no extension is added
  EXPECT_EQ(tk.notices, QStringList{kExported});
  EXPECT_TRUE(fs::exists(dir / "empty"));
  EXPECT_EQ(ReadFileBytes(dir / "empty"), "");
}

TEST_F(ListWindowTest, ExportThatCannotBeWrittenIsAFailure) {
  // nullopt stands for a cancelled dialog, which must pass without any notice.
  tk.PickFile(std::nullopt);
  form->BtnOutputClick(nullptr);
  EXPECT_TRUE(tk.notices.isEmpty());

  Export(dir / "no such folder/x.lst");
  EXPECT_EQ(tk.notices, QStringList{kExportFailed});

  fs::create_directory(dir / "small");
  TinyDisk disk(dir / "small");
  // Without the small disk the export below would fit and succeed, so the rest of the test means
  // nothing unless it is mounted.
  SKIP_UNLESS_MOUNTED(disk);
  const QString longPath = QStringLiteral("download\\") + QString(500, QChar('x')) + QStringLiteral(".bin");
  // Each line takes 9 + 500 + 4 path bytes plus CR LF, 515 in all; 254 of them make 130,810 bytes.
  for (int i = 0; i < 254; ++i) form->AddSoundRow(longPath, 0, 8000);  // 130 KB of lines into 64 KB
  tk.notices.clear();
  Export(dir / "small/full.lst");
  EXPECT_EQ(tk.notices, QStringList{kExportFailed});
  EXPECT_FALSE(fs::exists(dir / "small/full.lst"));

  // A list already there under that name stays whole.
  WriteFileBytes(dir / "small/kept.lst", "download\\a.bin\r\n");
  tk.notices.clear();
  Export(dir / "small/kept.lst");
  EXPECT_EQ(tk.notices, QStringList{kExportFailed});
  EXPECT_EQ(ReadFileBytes(dir / "small/kept.lst"), "download\\a.bin\r\n");
  // The single entry is kept.lst, so a failed export may leave neither a partial list nor a
  // temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "small"), fs::directory_iterator()), 1);
}

TEST_F(ListWindowTest, ExportThenImportGivesTheSamePaths) {
  WriteFileBytes(dir / "download/a.bin", SoundFile(2, 256));       // made from a 12000 Hz WAV
  WriteFileBytes(dir / "download/语音.bin", SoundFile(0, 2999));   // not whole pages: listed as it is
  WriteFileBytes(dir / "upload/b001.bin", SoundFile(3, 0));         // header only
  form->AddSoundRow(QStringLiteral("download\\a.bin"), 256, 12000);
  form->AddSoundRow(QStringLiteral("download\\语音.bin"), 2999, 6000);
  form->AddSoundRow(QStringLiteral("upload\\b001.bin"), 0, 16000);
  Export(dir / "round.lst");
  // Done between export and import, so the 512 expected in row 0 can only come from reading the
  // sound file again.
  WriteFileBytes(dir / "download/a.bin", SoundFile(2, 512));  // the file has grown since

  // Picks the exported file directly, since Import would write its own in.lst instead.
  tk.PickFile(QString::fromStdString(dir / "round.lst"));
  form->BtnInputClick(nullptr);
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(tk.notices, (QStringList{kExported, kImported}));
  ASSERT_EQ(form->SoundRowCount(), 3);
  // The row was added with 12000 Hz but returns with 11025, the rate that code 2 in the file's
  // header stands for.
  EXPECT_EQ(Row(0), (QStringList{"1", "download\\a.bin", "512", "11025", "0.0"}));
  // Seconds are cut, not rounded: 2999 bytes hold 5998 samples, and at 6000 Hz that is 0.9997,
  // shown as 0.9.
  EXPECT_EQ(Row(1), (QStringList{"2", "download\\语音.bin", "2999", "6000", "0.9"}));
  EXPECT_EQ(Row(2), (QStringList{"3", "upload\\b001.bin", "0", "16000", "0.0"}));
  ASSERT_EQ(tk.dialogs.size(), 2u);
  EXPECT_EQ(tk.dialogs[1].kind, FileDialogKind::Open);
  EXPECT_EQ(tk.dialogs[1].filter, QStringLiteral("List Files(*.lst)|*.lst"));
  EXPECT_EQ(tk.dialogs[1].initialDir, QString::fromStdString(AppDir));
}

// The memory gauge weighs a listed sound as the pages it fills: data that
// ends partway into a page takes that page whole, in the count and in the
// playing time.
TEST_F(ListWindowTest, GaugeCountsAPartlyFilledPageAsAWholeOne) {
  // Pages are 256 bytes. For 2999 bytes, 12 pages plus the directory's 16 give 28, and 28/2048 is
  // 1.37%, shown as 1.4. Time counts the full pages too: 3072 bytes are 6144 samples, 1.02 seconds
  // at 6000 Hz, where the table row for the same size shows 0.9.
  const struct {
    uint8_t rateCode;
    std::size_t dataBytes;
    const char* shown;  // how the gauge begins, the directory's 16 pages included
  } cases[] = {
      {3, 256, "已用17/2048页(0.8%)，时间0.0秒，"},
      {3, 257, "已用18/2048页(0.9%)，时间0.0秒，"},
      {0, 2999, "已用28/2048页(1.4%)，时间1.0秒，"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dataBytes);
    WriteFileBytes(dir / "download/s.bin", SoundFile(c.rateCode, c.dataBytes));
    tk.notices.clear();
    // Each import replaces the rows of the one before, so the gauge weighs a single sound in every
    // case.
    Import("download\\s.bin\r\n");
    ASSERT_EQ(tk.notices, QStringList{kImported});
    const QString gauge = form->LabelMemory->text();
    EXPECT_TRUE(gauge.startsWith(QString::fromUtf8(c.shown))) << gauge.toStdString();
  }
}

TEST_F(ListWindowTest, ImportReadsLinesByTheByteRules) {
  WriteFileBytes(dir / "download/a.bin", SoundFile(1, 256));
  WriteFileBytes(dir / "download/b.bin", SoundFile(1, 256));
  // Needed by the stray CR case: the byte after a CR is dropped whatever it is, so "b.bin" loses
  // its b and the second line names this file.
  WriteFileBytes(dir / ".bin", SoundFile(1, 256));
  // Serves both the UTF-8 and the code page 936 case, whose different bytes must lead to the same
  // name.
  WriteFileBytes(dir / "download/语音.bin", SoundFile(1, 256));
  const struct {
    const char* name;
    std::string list;
    QStringList paths;
  } cases[] = {
      {"an empty line between two", "download\\a.bin\r\n\r\ndownload\\b.bin\r\n", {"download\\a.bin", "download\\b.bin"}},
      {"a last line without CR LF", "download\\a.bin\r\ndownload\\b.bin", {"download\\a.bin", "download\\b.bin"}},
      {"a CR followed by another byte than LF", "download\\a.bin\rb.bin\r\n", {"download\\a.bin", ".bin"}},
      {"LF line ends, as saved on Linux", "download\\a.bin\ndownload\\b.bin\n", {"download\\a.bin", "download\\b.bin"}},
      {"LF, the last line without one", "download\\a.bin\n\ndownload\\b.bin", {"download\\a.bin", "download\\b.bin"}},
      {"a UTF-8 byte-order mark first", "\xEF\xBB\xBF" "download\\语音.bin\r\n"s, {"download\\语音.bin"}},
      {"empty file", "", {}},
      {"forward slashes, kept as typed", "download/b.bin\r\n", {"download/b.bin"}},
      {"a line in code page 936", "download\\\xD3\xEF\xD2\xF4.bin\r\n"s, {"download\\语音.bin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tk.notices.clear();
    form->AddSoundRow(QStringLiteral("download\\old.bin"), 0, 8000);  // replaced by whatever the file holds
    Import(c.list);
    EXPECT_EQ(tk.notices, QStringList{kImported});
    EXPECT_EQ(Paths(), c.paths);
    // The empty list file leaves no row to look at. Elsewhere numbering must start at 1 again
    // although an old row stood there before.
    if (!c.paths.isEmpty()) {
      EXPECT_EQ(form->FileList->item(0, 0)->text(), "1");
    }
  }
}

TEST_F(ListWindowTest, ImportStopsAtTheFirstLineItCannotList) {
  WriteFileBytes(dir / "download/good.bin", SoundFile(3, 256));
  // One byte less than a bare header; a whole header without data is accepted, as the round trip
  // test shows with b001.bin.
  WriteFileBytes(dir / "download/short.bin", SoundFile(3, 0).substr(0, 15));
  WriteFileBytes(dir / "download/bim.bin", SoundFile(3, 256, "BIM "));
  WriteFileBytes(dir / "download/code4.bin", SoundFile(4, 256));
  // The contents are valid, so the handle held open during the loop is the only reason for its
  // failure.
  WriteFileBytes(dir / "download/held.bin", SoundFile(3, 256));
  // One byte over what a line can carry: the notice shows the first 1023.
  const std::string x1024(1024, 'x');
  const struct {
    const char* name;
    std::string line;
    QString notice;
  } cases[] = {
      {"missing sound file", "download\\missing.bin", Failed("download\\missing.bin")},
      {"15 bytes", "download\\short.bin", Failed("download\\short.bin")},
      {"not BIN", "download\\bim.bin", Failed("download\\bim.bin")},
      {"rate code 4", "download\\code4.bin", Failed("download\\code4.bin")},
      {"held by another program", "download\\held.bin", Failed("download\\held.bin")},
      {"a line of 1024 bytes", x1024, Failed(QString::fromStdString(x1024.substr(0, 1023)))},
      // The notice is whole, the line shown up to its NUL.
      {"a NUL inside the line", "download\\good.bin\0x"s, Failed("download\\good.bin")},
      {"a line of UTF-16 without its byte-order mark", "d\0o\0w\0n\0.\0b\0i\0n\0"s, Failed("d")},
  };
  const int held = FileOpen(dir / "download/held.bin", 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tk.notices.clear();
    // The bad line sits between two good ones. The first must stay listed and the last must never
    // be reached, which gives exactly one row and one notice.
    Import("download\\good.bin\r\n" + c.line + "\r\ndownload\\good.bin\r\n");
    EXPECT_EQ(tk.notices, QStringList{c.notice});
    EXPECT_EQ(Paths(), QStringList{"download\\good.bin"});
    const int again = FileOpen(dir / "in.lst", 0);  // the list file was closed
    EXPECT_NE(again, -1);
    FileClose(again);
  }
  FileClose(held);
}

TEST_F(ListWindowTest, ImportTakesAtMost254Rows) {
  WriteFileBytes(dir / "download/a.bin", SoundFile(1, 256));
  std::string lines;
  for (int i = 0; i < 254; ++i) lines += "download\\a.bin\r\n";
  Import(lines);
  EXPECT_EQ(tk.notices, QStringList{kImported});
  EXPECT_EQ(form->SoundRowCount(), 254);

  tk.notices.clear();
  // The blank line takes no row, so the 255th path triggers the limit. Two paths are over, yet the
  // notice comes once, without the success text, and the 254 rows already read stay.
  Import(lines + "\r\n" + "download\\a.bin\r\n" + "download\\a.bin\r\n");
  EXPECT_EQ(tk.notices, QStringList{kLimit});
  EXPECT_EQ(form->SoundRowCount(), 254);
  EXPECT_EQ(form->FileList->item(253, 0)->text(), "254");
}

// Rows may be cleared only once the list file is open, so neither a cancelled dialog nor a missing
// file costs the user the current list.
TEST_F(ListWindowTest, ImportThatCannotOpenItsFileKeepsTheList) {
  form->AddSoundRow(QStringLiteral("download\\kept.bin"), 0, 8000);
  tk.PickFile(std::nullopt);
  form->BtnInputClick(nullptr);
  EXPECT_TRUE(tk.notices.isEmpty());

  tk.PickFile(QString::fromStdString(dir / "missing.lst"));
  form->BtnInputClick(nullptr);
  EXPECT_EQ(tk.notices, QStringList{QStringLiteral("打开列表文件失败！")});
  EXPECT_EQ(Paths(), QStringList{"download\\kept.bin"});
}
