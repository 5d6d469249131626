// Adding WAV files and converting sound files back, through the window's
// handlers, on real files in a fresh AppDir.
#include <filesystem>
#include <string>
#include <vector>

#include "files/file_routines.h"
#include "sound/adpcm.h"
#include "tests/sound_support.h"
#include "tests/support/window_fixture.h"

using namespace sound_fixture;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// Presses the window's import and export buttons against real files and compares the notices,
// table rows, progress display and file bytes that result. An import runs from a WAV file in a
// separate folder, through a scripted file pick and BtnBrowseClick, to a .bin file under download
// and a new row. An export runs from the selected row, through BtnWaveClick, to a .wav file beside
// the .bin. The tests share tk, which must be given its pick before the click and which gathers
// notices until a test clears them.
const QString kImported = QStringLiteral("成功导入WAV文件！");
// Also expected when creation succeeded and a later write failed, as on a full disk. The export
// notice for a failed creation is used the same way.
const QString kImportCreateFailed = QStringLiteral("创建输出文件失败，请检查download子目录或磁盘空间！");
const QString kExported = QStringLiteral("转换WAV文件成功，保存在与被转换文件同一目录下！");
const QString kExportCreateFailed = QStringLiteral("创建WAV文件失败，请检查是否已有同名WAV文件并被其他程序使用！");
const QString kBadSound = QStringLiteral("非法的BIN文件，终止转换！");

// Adds to the window fixture the steps a user takes: picking a WAV file, reading a row, and
// listing and selecting a sound. Tests set tk.onPump themselves when they need to look at or
// disturb a conversion halfway.
class SoundWindowTest : public WindowTest {
 protected:
  // Puts a WAV file outside AppDir and adds it as the user would.
  void Import(const std::string& name, const std::string& bytes) {
    WriteFileBytes(outside / name, bytes);
    // The pick is queued first because the click opens the dialog and takes the answer within the
    // same call.
    tk.PickFile(QString::fromStdString(outside / name));
    form->BtnBrowseClick(nullptr);
  }
  QStringList Row(int row) const {
    QStringList texts;
    // item() gives a null pointer for a row that does not exist, so callers check the row count
    // before they read a row.
    for (int c = 0; c < 5; ++c) texts << form->FileList->item(row, c)->text();
    return texts;
  }
  std::vector<std::string> DownloadFiles() const {
    std::vector<std::string> names;
    // The iterator throws if download is missing and gives names in no fixed order, so callers use
    // this with the folder present and compare at most one name.
    for (const auto& e : fs::directory_iterator(dir / "download")) names.push_back(e.path().filename().string());
    return names;
  }
  void Select(int row) { form->FileList->selectRow(row); }
  // A sound file under AppDir, listed and selected for export.
  void ListSound(const std::string& rowPath, const std::string& bytes) {
    std::string fsPath = rowPath;
    // Rows hold paths with backslashes, while the file system here needs forward slashes.
    std::replace(fsPath.begin(), fsPath.end(), '\\', '/');
    WriteFileBytes(dir / fsPath, bytes);
    // The size is made signed before the 16 header bytes are taken off, so an empty sound gives
    // -16 and not a huge unsigned number. The rate is 8000 whatever the header says, which lets
    // the export tests show that the WAV rate comes from the file and not from the row.
    form->AddSoundRow(QString::fromStdString(rowPath), static_cast<qint64>(bytes.size()) - 16, 8000);
    Select(form->SoundRowCount() - 1);
  }

  // Kept apart from AppDir so that whatever turns up in download was put there by the import and
  // is not the source file.
  TempDir outside;
};

// Builds the expected audio bytes. The cast keeps the 16-bit pattern of negative samples: -148
// becomes 65388.
std::string Samples(const std::vector<int16_t>& samples) {
  std::string pcm;
  for (int16_t s : samples) pcm += Le16(static_cast<uint16_t>(s));
  return pcm;
}

}  // namespace

// Four audio bytes, two samples, become one code byte, and the codes are padded to a multiple of
// 256. So 4000 audio bytes give 1000 codes and a row of 1024, and 1028 give 257 codes and 512.
// Rates 11025 and 12000 share rate code 2, so the exact rate shows in the row but not in the
// header.
TEST_F(SoundWindowTest, AddedWavBecomesASoundFileAndARow) {
  const std::string oddList = Chunk("LIST", "INFOICMT\x0b\0\0\0edited by x"s);  // 23 bytes, then a pad byte
  const struct {
    const char* name;
    const char* file;
    std::string wav;
    QStringList row;  // number, path, data bytes, rate, duration
    char rateCode;
  } cases[] = {
      {"16 kHz", "hello.wav", Riff(Fmt(16000) + Data(4000)), {"1", "download\\hello.bin", "1024", "16000", "0.1"}, 3},
      {"12000 Hz keeps its rate in the row", "a.b.wav", Riff(Fmt(12000) + Data(100)),
       {"2", "download\\a.b.bin", "256", "12000", "0.0"}, 2},
      {"a name without a dot is kept whole", "voice", Riff(Fmt(8000) + Data(16000)),
       {"3", "download\\voice.bin", "4096", "8000", "1.0"}, 1},
      {"odd-sized chunk and its pad byte", "edited.wav", Riff(oddList + Fmt(6000) + oddList + Data(1028)),
       {"4", "download\\edited.bin", "512", "6000", "0.1"}, 0},
      {"Chinese name", "语音.wav", Riff(Fmt(11025) + Data(44100)), {"5", "download\\语音.bin", "11264", "11025", "2.0"}, 2},
  };
  // Rows pile up from case to case, which is why the expected row numbers run from 1 to 5.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tk.notices.clear();
    Import(c.file, c.wav);
    EXPECT_EQ(tk.notices, QStringList{kImported});
    const int row = form->SoundRowCount() - 1;
    // Stops the test if no row was added, since reading its cells would then follow a null
    // pointer.
    ASSERT_EQ(row + 1, c.row[0].toInt());
    EXPECT_EQ(Row(row), c.row);
    std::string fsPath = c.row[1].toStdString();
    // Nine characters are replaced: the eight of the folder name and the backslash.
    fsPath.replace(0, 9, "download/");
    const std::string sound = ReadFileBytes(dir / fsPath);
    EXPECT_EQ(sound.size(), 16 + c.row[2].toULongLong());
    // The 16-byte header is four letters, the rate code and eleven zero bytes. The string suffix
    // lets the code be added as one character, even when it is 0.
    EXPECT_EQ(sound.substr(0, 16), "BIN "s + c.rateCode + std::string(11, '\0'));
    EXPECT_TRUE(form->isEnabled());
    EXPECT_EQ(form->LabelProgress->text(), QStringLiteral("导入进度："));
    EXPECT_EQ(form->ProgressBar->Position(), form->ProgressBar->Max());
  }
  // The dialog: its filter, and the folder left to the system after the first pick.
  ASSERT_EQ(tk.dialogs.size(), std::size(cases));
  EXPECT_EQ(tk.dialogs[0].filter, QStringLiteral("Wave Files(*.wav)|*.wav"));
  EXPECT_EQ(tk.dialogs[0].initialDir, QString::fromStdString(AppDir));
  EXPECT_EQ(tk.dialogs[1].initialDir, QString());
}

// Each refusal must leave no row, no output file and an enabled window with its idle caption. In
// the last case 40 more bytes follow the audio, so the refusal rests on the declared 99 and not on
// how much the file holds.
TEST_F(SoundWindowTest, RefusedWavLeavesNothingBehind) {
  const struct {
    const char* name;
    std::string wav;
    QString notice;
  } cases[] = {
      {"127 bytes", Riff(Fmt() + Data(400)).substr(0, 127), QStringLiteral("WAV文件太小，至少100字节！")},
      {"data before fmt", Riff(Data(400) + Fmt()), QStringLiteral("不是有效的WAV文件！")},
      {"stereo", Riff(Fmt(16000, 1, 2, 4) + Data(400)), QStringLiteral("不是单声道的WAV文件！")},
      {"22050 Hz", Riff(Fmt(22050) + Data(400)), QStringLiteral("不支持的采样频率！")},
      {"declared 99", Riff(Fmt() + Data(99)) + std::string(40, '\0'), QStringLiteral("音频数据不能低于100个字节！")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tk.notices.clear();
    Import("in.wav", c.wav);
    EXPECT_EQ(tk.notices, QStringList{c.notice});
    EXPECT_EQ(form->SoundRowCount(), 0);
    EXPECT_TRUE(DownloadFiles().empty());
    EXPECT_TRUE(form->isEnabled());
    EXPECT_EQ(form->LabelProgress->text(), QStringLiteral("进度指示："));
    // Opening fails while another opener holds the file, so a valid handle shows that the refused
    // import let go of its input.
    const int again = FileOpen(outside / "in.wav", 0);  // closed before the notice
    EXPECT_NE(again, -1);
    FileClose(again);
  }
}

TEST_F(SoundWindowTest, LimitIsCheckedBeforeTheDialog) {
  // With 253 rows in place one more import is still taken, and the list is full at 254.
  for (int i = 0; i < 253; ++i) form->AddSoundRow(QStringLiteral("download\\x.bin"), 0, 8000);
  Import("a.wav", Riff(Fmt() + Data(400)));
  EXPECT_EQ(tk.notices, QStringList{kImported});
  EXPECT_EQ(form->SoundRowCount(), 254);

  tk.notices.clear();
  form->BtnBrowseClick(nullptr);
  EXPECT_EQ(tk.notices, QStringList{QStringLiteral("数量限制，不能继续导入文件！")});
  EXPECT_EQ(tk.dialogs.size(), 1u);  // none shown the second time
  EXPECT_EQ(form->SoundRowCount(), 254);
}

TEST_F(SoundWindowTest, CancelOpenFailureAndTheSameFileTwice) {
  // An empty pick stands for a cancelled dialog, which must end without a notice.
  tk.PickFile(std::nullopt);
  form->BtnBrowseClick(nullptr);
  EXPECT_TRUE(tk.notices.isEmpty());

  WriteFileBytes(outside / "held.wav", Riff(Fmt() + Data(400)));
  const int held = FileOpen(outside / "held.wav", 0);  // another opener holds it
  tk.PickFile(QString::fromStdString(outside / "held.wav"));
  form->BtnBrowseClick(nullptr);
  // Held until after the click, so that the import meets a file in use. The missing file after it
  // gives the same notice.
  FileClose(held);
  tk.PickFile(QString::fromStdString(outside / "missing.wav"));
  form->BtnBrowseClick(nullptr);
  const QString openFailed = QStringLiteral("打开文件失败，请检查文件是否存在或正被使用！");
  EXPECT_EQ(tk.notices, (QStringList{openFailed, openFailed}));
  EXPECT_EQ(form->SoundRowCount(), 0);

  tk.notices.clear();
  Import("same.wav", Riff(Fmt() + Data(400)));
  Import("same.wav", Riff(Fmt() + Data(800)));
  EXPECT_EQ(tk.notices, (QStringList{kImported, kImported}));
  // The second import writes to the same output name, so two rows share one file.
  EXPECT_EQ(form->SoundRowPath(0), form->SoundRowPath(1));
  EXPECT_EQ(DownloadFiles(), std::vector<std::string>{"same.bin"});
}

TEST_F(SoundWindowTest, ImportLocksTheWindowAndPumpsAtEachStep) {
  std::vector<std::pair<bool, int>> atPumps;  // window enabled, bar position
  // The hook runs whenever the conversion lets the window handle events. The window must be
  // disabled then, or a click could start a second conversion inside the first.
  tk.onPump = [&] { atPumps.emplace_back(form->isEnabled(), form->ProgressBar->Position()); };
  Import("long.wav", Riff(Fmt() + Data(3 * 65536)));
  EXPECT_EQ(tk.notices, QStringList{kImported});
  // The audio goes in steps of 65536 bytes: three steps, three pumps. The bar's maximum is one
  // more than that, and its last move comes without a pump.
  EXPECT_EQ(atPumps, (std::vector<std::pair<bool, int>>{{false, 1}, {false, 2}, {false, 3}}));
  EXPECT_EQ(form->ProgressBar->Max(), 4);
  EXPECT_EQ(form->ProgressBar->Position(), 4);
  EXPECT_TRUE(form->isEnabled());
}

TEST_F(SoundWindowTest, OutputThatCannotBeWrittenIsAFailure) {
  // No download folder at all.
  fs::remove_all(dir / "download");
  Import("a.wav", Riff(Fmt() + Data(400)));
  EXPECT_EQ(tk.notices, QStringList{kImportCreateFailed});

  // The folder goes away while the file is being written.
  fs::create_directory(dir / "download");
  tk.notices.clear();
  // Two steps of audio make sure a pump happens after writing has begun. remove_all does not throw
  // when the folder is already gone, so later pumps may run the hook again.
  tk.onPump = [&] { fs::remove_all(dir / "download"); };
  Import("long.wav", Riff(Fmt() + Data(2 * 65536)));
  EXPECT_EQ(tk.notices, QStringList{kImportCreateFailed});
  EXPECT_EQ(form->SoundRowCount(), 0);
  EXPECT_TRUE(form->isEnabled());
}

TEST_F(SoundWindowTest, FullDiskFailsTheImportAndRemovesTheHalfWrittenFile) {
  TinyDisk disk(dir / "download");
  // Without the small disk the 150000 bytes would simply fit, so the test is skipped and not
  // failed.
  SKIP_UNLESS_MOUNTED(disk);
  Import("big.wav", Riff(Fmt() + Data(600000)));  // 150000 bytes of codes into 64 KB
  EXPECT_EQ(tk.notices, QStringList{kImportCreateFailed});
  EXPECT_EQ(form->SoundRowCount(), 0);
  EXPECT_TRUE(DownloadFiles().empty());
  EXPECT_TRUE(form->isEnabled());

  // A sound made earlier under that name stays whole.
  const std::string earlier = SoundFile(1, 256);
  WriteFileBytes(dir / "download/big.bin", earlier);
  tk.notices.clear();
  Import("big.wav", Riff(Fmt() + Data(600000)));
  EXPECT_EQ(tk.notices, QStringList{kImportCreateFailed});
  // The earlier sound must survive byte for byte, so an import may not write straight over the
  // final name before it knows the whole output fits.
  EXPECT_EQ(ReadFileBytes(dir / "download/big.bin"), earlier);
  EXPECT_EQ(DownloadFiles().size(), 1u);
  fs::remove(dir / "download/big.bin");

  tk.notices.clear();  // what fits still goes in
  // 40000 audio bytes give 10000 codes, padded to 10240. That they fit also shows the failed
  // imports gave their space back.
  Import("small.wav", Riff(Fmt() + Data(40000)));
  EXPECT_EQ(tk.notices, QStringList{kImported});
}

// Files written by standard tools, and our WAV files read by one.
TEST_F(SoundWindowTest, StandardToolsReadAndWriteOurWavFiles) {
  REQUIRE_TOOL("sox");
  ASSERT_TRUE(RunTool("sox -n -r 16000 -c 1 -b 16 -e signed-integer " + (outside / "tone.wav") +
                  " synth 0.5 sine 300:3000 vol 0.5"));
  tk.PickFile(QString::fromStdString(outside / "tone.wav"));
  form->BtnBrowseClick(nullptr);
  ASSERT_EQ(tk.notices, QStringList{kImported});
  // 8000 samples: 16000 audio bytes, 4000 codes, padded to 4096.
  EXPECT_EQ(Row(0), (QStringList{"1", "download\\tone.bin", "4096", "16000", "0.5"}));
  const std::string wav = ReadFileBytes(outside / "tone.wav");
  // Skips the 16-byte header and leaves out the 96 bytes of padding.
  const std::string codes = ReadFileBytes(dir / "download/tone.bin").substr(16, 4000);
  std::vector<uint8_t> expected(4000);
  AdpcmCodecState codec;
  // The samples start at byte 44, after the RIFF header (12), the fmt chunk (24) and the data
  // chunk's own header (8). The 4000 counts code bytes, made from 16000 bytes of audio.
  AdpcmEncodePcm16(codec, reinterpret_cast<const uint8_t*>(wav.data()) + 44, 4000, expected.data());
  EXPECT_EQ(codes, std::string(expected.begin(), expected.end()));

  Select(0);
  tk.notices.clear();
  form->BtnWaveClick(nullptr);
  ASSERT_EQ(tk.notices, QStringList{kExported});
  const std::string out = dir / "download/tone.wav";
  EXPECT_EQ(RunTool("soxi -t " + out), "wav\n");
  EXPECT_EQ(RunTool("soxi -r " + out), "16000\n");
  EXPECT_EQ(RunTool("soxi -c " + out), "1\n");
  EXPECT_EQ(RunTool("soxi -b " + out), "16\n");
  EXPECT_EQ(RunTool("soxi -e " + out), "Signed Integer PCM\n");
  // 4096 code bytes hold two samples each, so 8192 come back where 8000 went in.
  EXPECT_EQ(RunTool("soxi -s " + out), "8192\n");  // the padding comes back too
}

TEST_F(SoundWindowTest, FfmpegWavWithAnInfoChunkImports) {
  REQUIRE_TOOL("ffmpeg");
  ASSERT_TRUE(RunTool("ffmpeg -loglevel error -y -f lavfi -i sine=f=300:d=0.3:sample_rate=8000 -ac 1 -c:a pcm_s16le " +
                  (outside / "ff.wav")));
  // Without this chunk the import would have nothing to skip and the test would prove nothing.
  ASSERT_NE(ReadFileBytes(outside / "ff.wav").find("LIST"), std::string::npos);
  tk.PickFile(QString::fromStdString(outside / "ff.wav"));
  form->BtnBrowseClick(nullptr);
  EXPECT_EQ(tk.notices, QStringList{kImported});
  // 0.3 s at 8000 Hz is 2400 samples, so 1200 codes, padded to 1280.
  EXPECT_EQ(Row(0), (QStringList{"1", "download\\ff.bin", "1280", "8000", "0.3"}));

  // Written into a pipe, ffmpeg cannot go back to the header and leaves the
  // data size at 0xFFFFFFFF: the same audio, the same sound file.
  ASSERT_TRUE(RunTool("ffmpeg -loglevel error -f lavfi -i sine=f=300:d=0.3:sample_rate=8000 -ac 1 -c:a pcm_s16le -f wav - | cat > " +
                  (outside / "piped.wav")));
  const std::string piped = ReadFileBytes(outside / "piped.wav");
  // Makes sure the size really was left open, so that the import has to find the end of the audio
  // from the file itself.
  ASSERT_NE(piped.find("data\xFF\xFF\xFF\xFF"), std::string::npos);
  tk.notices.clear();
  tk.PickFile(QString::fromStdString(outside / "piped.wav"));
  form->BtnBrowseClick(nullptr);
  EXPECT_EQ(tk.notices, QStringList{kImported});
  EXPECT_EQ(Row(1), (QStringList{"2", "download\\piped.bin", "1280", "8000", "0.3"}));
  EXPECT_EQ(ReadFileBytes(dir / "download/piped.bin"), ReadFileBytes(dir / "download/ff.bin"));
}

// ---------------------------------------------------------------------------
// Export

TEST_F(SoundWindowTest, ExportNeedsOneSelectedReadableSoundFile) {
  // Clicked with nothing listed or selected, before any case adds a row.
  form->BtnWaveClick(nullptr);
  EXPECT_EQ(tk.notices, QStringList{QStringLiteral("请先选择要转换的文件！")});

  const struct {
    const char* name;
    std::string sound;
    QString notice;
  } cases[] = {
      {"missing file", "", QStringLiteral("打开BIN文件失败，请检查该文件是否存在并且未被其他程序使用！")},
      {"header only", SoundFile(1, 0), kBadSound},
      {"BIN without its space", SoundFile(1, 256, "BINx"), kBadSound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tk.notices.clear();
    form->ClearSoundRows();
    ListSound("download\\s.bin", c.sound);
    // ListSound always writes a file, so the missing one is removed after its row has been listed
    // and selected.
    if (c.sound.empty()) fs::remove(dir / "download/s.bin");
    form->BtnWaveClick(nullptr);
    EXPECT_EQ(tk.notices, QStringList{c.notice});
    EXPECT_FALSE(fs::exists(dir / "download/s.wav"));
    EXPECT_TRUE(form->isEnabled());
    EXPECT_EQ(form->LabelProgress->text(), QStringLiteral("进度指示："));
  }
}

// A WAV header adds 36 bytes to the audio in the RIFF size: one code byte gives two samples, 4
// bytes and a size of 40, and six codes give 24 bytes and 60. The codes need not fill a block of
// 256. The string suffix on the second sound keeps its last zero byte, which would otherwise end
// the text one code early.
TEST_F(SoundWindowTest, ExportWritesTheWavBesideTheSoundFile) {
  const struct {
    const char* name;
    const char* row;
    std::string sound;
    const char* wavPath;
    std::string wav;  // expected bytes
  } cases[] = {
      {"17 bytes: two samples", "download\\one.bin", SoundFile(3, 0) + "\x11", "download/one.wav",
       "RIFF" + Le32(40) + "WAVEfmt " + Le32(16) + Le16(1) + Le16(1) + Le32(16000) + Le32(32000) + Le16(2) +
           Le16(16) + "data" + Le32(4) + Samples({0, 0})},
      {"the example codes, rate code 5 read as 8000 Hz", "upload\\name001.bin",
       SoundFile(5, 0) + "\x77\x77\x83\x80\xFF\x00"s, "upload/name001.wav",
       "RIFF" + Le32(60) + "WAVEfmt " + Le32(16) + Le16(1) + Le16(1) + Le32(8000) + Le32(16000) + Le16(2) +
           Le16(16) + "data" + Le32(24) + Samples({16, 152, 408, 784, 1012, 980, 1008, 980, 544, -148, -52, 36})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tk.notices.clear();
    ListSound(c.row, c.sound);
    form->BtnWaveClick(nullptr);
    EXPECT_EQ(tk.notices, QStringList{kExported});
    EXPECT_EQ(ReadFileBytes(dir / c.wavPath), c.wav);
    EXPECT_EQ(form->LabelProgress->text(), QStringLiteral("转换进度："));
    // The second export finds its own earlier output in place and must give the same bytes again.
    form->BtnWaveClick(nullptr);  // again: replaced without a question
    EXPECT_EQ(ReadFileBytes(dir / c.wavPath), c.wav);
  }
  EXPECT_EQ(form->SoundRowCount(), 2);  // the list is left as it was
}

TEST_F(SoundWindowTest, ExportLocksTheWindowAndPumpsAtEachStep) {
  // 16384 codes decode to 65536 bytes of audio, so three such blocks give the same steps and bar
  // positions as the import of three blocks.
  ListSound("download\\long.bin", SoundFile(3, 3 * 16384));
  std::vector<std::pair<bool, int>> atPumps;
  tk.onPump = [&] { atPumps.emplace_back(form->isEnabled(), form->ProgressBar->Position()); };
  form->BtnWaveClick(nullptr);
  EXPECT_EQ(tk.notices, QStringList{kExported});
  EXPECT_EQ(atPumps, (std::vector<std::pair<bool, int>>{{false, 1}, {false, 2}, {false, 3}}));
  EXPECT_EQ(form->ProgressBar->Max(), 4);
  EXPECT_EQ(form->ProgressBar->Position(), 4);
  EXPECT_TRUE(form->isEnabled());
}

TEST_F(SoundWindowTest, ExportThatCannotBeWrittenIsAFailure) {
  // The WAV file is held open by another program.
  ListSound("download\\held.bin", SoundFile(1, 256));
  WriteFileBytes(dir / "download/held.wav", "old");
  // The old file is held open during the click. Its content is checked afterwards to show that the
  // export did not empty it before failing.
  const int held = FileOpen(dir / "download/held.wav", 0);
  form->BtnWaveClick(nullptr);
  FileClose(held);
  EXPECT_EQ(tk.notices, QStringList{kExportCreateFailed});
  EXPECT_EQ(ReadFileBytes(dir / "download/held.wav"), "old");
  EXPECT_TRUE(form->isEnabled());

  // The disk fills up halfway.
  TinyDisk disk(dir / "upload");
  // Comes after the held-file part, so that part still runs where no small disk can be mounted.
  // The sound is listed after mounting, because a file written earlier would be hidden beneath the
  // mount.
  SKIP_UNLESS_MOUNTED(disk);
  tk.notices.clear();
  ListSound("upload\\big.bin", SoundFile(1, 20000));  // 80 KB of samples into what is left of 64 KB
  form->BtnWaveClick(nullptr);
  EXPECT_EQ(tk.notices, QStringList{kExportCreateFailed});
  // The half-written WAV must be gone, so that it cannot be taken for a finished export.
  EXPECT_FALSE(fs::exists(dir / "upload/big.wav"));
  EXPECT_TRUE(form->isEnabled());
}
