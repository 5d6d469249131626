// Files dropped onto the window from a file manager, and the list's
// right-click menu: any audio becomes the very sound file orvel-cli convert
// makes of it, list and sound files are taken as the list takes them, and
// one notice names every file left out.
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <filesystem>
#include <map>
#include <set>

#include "list/duration.h"
#include "sim/module_sim.h"
#include "sound/sound_file.h"
#include "tests/sound_bytes.h"
#include "tests/sound_support.h"
#include "tests/support/run_cli.h"
#include "tests/support/window_fixture.h"

namespace {

using sound_fixture::RunTool;

const QString kConverted = QStringLiteral("成功转换音频文件！");

class DropTest : public WindowTest {
 protected:
  void Make(const std::string& command) {
    ASSERT_TRUE(RunTool("cd " + src.path() + " && " + command + " >/dev/null 2>&1 </dev/null")) << command;
  }
  QString Src(const std::string& name) const { return QString::fromStdString(src / name); }
  std::string Made(const std::string& base) const { return ReadFileBytes(dir / ("download/" + base + ".bin")); }
  QStringList Rates() const {
    QStringList rates;
    for (int i = 0; i < form->SoundRowCount(); ++i) rates << form->FileList->item(i, 3)->text();
    return rates;
  }
  TempDir src;    // where the user's files lie
  TempDir cli;    // orvel-cli convert's --dir
  TempDir files;  // what orvel-cli prints
};

// Audio as it arrives from a voice-over studio, and a text file named like
// an MP3 among it: three rows at 16000 Hz, each sound file byte for byte
// what orvel-cli convert --quality best makes of the same file, and one
// notice naming the file that is not audio. The grey hint is there only
// while the list is empty.
TEST_F(DropTest, AnyAudioBecomesWhatConvertMakesOfIt) {
  REQUIRE_TOOL("sox");
  REQUIRE_TOOL("ffmpeg");
  Make("sox -n -r 44100 -c 2 -b 16 stereo.wav synth 2 sine 300:900 vol 0.5");
  Make("ffmpeg -i stereo.wav -c:a libmp3lame voice.mp3");
  Make("ffmpeg -i stereo.wav -c:a aac music.m4a");
  Make("sox -n -r 48000 -c 1 -e floating-point -b 32 float.wav synth 2 pinknoise vol 0.3");
  WriteFileBytes(src / "notes.mp3", "not audio at all, only a text saved with the wrong name\n");
  form->show();
  EXPECT_TRUE(form->LabelDropHint->isVisible());

  const QStringList dropped = {Src("voice.mp3"), Src("notes.mp3"), Src("music.m4a"), Src("float.wav")};
  ASSERT_TRUE(DropFiles(form->FileList->viewport(), dropped));
  EXPECT_EQ(RowPaths(), (QStringList{"download\\float.bin", "download\\music.bin", "download\\voice.bin"}));
  EXPECT_EQ(Rates(), (QStringList{"16000", "16000", "16000"}));
  EXPECT_EQ(tk.notices, QStringList{QStringLiteral("已加入3个文件，以下1个文件没有加入：\nnotes.mp3：不是可识别的音频文件，"
                                                   "或文件已损坏！")});
  EXPECT_FALSE(form->LabelDropHint->isVisible());
  EXPECT_TRUE(form->isEnabled());
  EXPECT_EQ(form->LabelProgress->text(), QStringLiteral("转换进度："));

  const Outcome run = Cli({"convert", "--quality", "best", "--dir", cli.path(), src / "voice.mp3", src / "music.m4a",
                           src / "float.wav"},
                          files);
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* base : {"voice", "music", "float"}) {
    SCOPED_TRACE(base);
    const std::string mine = Made(base);
    ASSERT_GT(mine.size(), 16u);
    EXPECT_EQ(mine, ReadFileBytes(cli / ("download/" + std::string(base) + ".bin")));
  }

  form->BtnClearClick(nullptr);
  EXPECT_TRUE(form->LabelDropHint->isVisible());
}

// The grey hint's two lines are drawn apart: some row of pixels between
// them holds no ink.
TEST_F(DropTest, TheHintsLinesDoNotTouch) {
  form->show();
  QCoreApplication::processEvents();
  const QImage drawn = form->LabelDropHint->grab().toImage();
  const QRgb ground = drawn.pixel(0, 0);
  int lines = 0;
  bool inked = false;
  for (int y = 0; y < drawn.height(); ++y) {
    bool ink = false;
    for (int x = 0; x < drawn.width() && !ink; ++x) ink = drawn.pixel(x, y) != ground;
    lines += ink && !inked;
    inked = ink;
  }
  EXPECT_EQ(lines, 2);
}

// The menu's settings for the run: the rate, levelling, trimming and the
// standard encoder each reach the sound file as orvel-cli's options do;
// 加入音频文件… takes several files from one dialog, as a drop takes them.
TEST_F(DropTest, TheMenuSettingsAreConvertsOptions) {
  REQUIRE_TOOL("sox");
  Make("sox -n -r 22050 -c 1 -b 16 quiet.wav synth 1 sine 700 vol 0.05 pad 0.5 0.5");
  form->ActionRate[2]->trigger();  // 8000 Hz
  form->ActionLoudness->trigger();
  form->ActionTrim->trigger();
  form->ActionHighQuality->trigger();  // off: the standard encoder
  tk.PickFiles({Src("quiet.wav")});
  form->ActionAddAudio->trigger();
  ASSERT_EQ(tk.dialogs.size(), 1u);
  EXPECT_EQ(tk.dialogs[0].kind, FileDialogKind::OpenMany);
  EXPECT_EQ(tk.notices, QStringList{kConverted});
  EXPECT_EQ(Rates(), QStringList{"8000"});
  const Outcome run = Cli({"convert", "--rate", "8000", "--loudness", "-16", "--trim", "-50", "--dir", cli.path(),
                           src / "quiet.wav"},
                          files);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Made("quiet"), ReadFileBytes(cli / "download/quiet.bin"));

  // A cancelled dialog adds nothing and says nothing.
  tk.notices.clear();
  tk.PickFiles({});
  form->ActionAddAudio->trigger();
  EXPECT_TRUE(tk.notices.isEmpty());
  EXPECT_EQ(form->SoundRowCount(), 1);

  // Levelling a sound too short to measure keeps its level, and the notice
  // says so under the file's name.
  tk.notices.clear();
  WriteFileBytes(src / "blip.wav", sound_fixture::Riff(sound_fixture::Fmt(16000) + sound_fixture::Data(2 * 800)));
  ASSERT_TRUE(DropFiles(form.get(), {Src("blip.wav")}));
  EXPECT_EQ(tk.notices, QStringList{kConverted + QStringLiteral("\nblip.wav：警告：声音太短或太安静，无法测量响度，"
                                                                "保持原来的电平。")});

  // 自动 needs a model to fit: with none selected (a link test whose reply
  // no model matches), nothing is converted.
  tk.notices.clear();
  form->ActionRateFit->trigger();
  form->ProductType->setCurrentIndex(-1);
  WriteFileBytes(src / "more.wav", sound_fixture::Riff(sound_fixture::Fmt(16000) + sound_fixture::Data(2 * 8000)));
  ASSERT_TRUE(DropFiles(form.get(), {Src("more.wav")}));
  EXPECT_EQ(tk.notices, QStringList{QStringLiteral("请先选择产品型号！")});
  EXPECT_EQ(form->SoundRowCount(), 2);
  EXPECT_FALSE(std::filesystem::exists(dir / "download/more.bin"));
}

// "Fit the selected model": the rate orvel-cli convert --fit picks for the
// same model, the rows already listed weighed with the new ones; a set that
// fits at no rate is refused whole with convert's own words.
TEST_F(DropTest, FitPicksTheRateConvertFitPicks) {
  REQUIRE_TOOL("sox");
  // Speech-like: noise in the voice band, its level rising and falling.
  Make("sox -n -r 44100 -c 1 -b 16 talk.wav synth 95 pinknoise band 1000 800 tremolo 3 80 vol 0.4");
  Make("sox -n -r 44100 -c 1 -b 16 long.wav synth 600 pinknoise band 1000 800 tremolo 3 80 vol 0.4");
  WriteFileBytes(dir / "download/listed.bin", sound_fixture::SoundFile(1, 40 * 256));
  form->AddSoundRow(QStringLiteral("download\\listed.bin"), 40 * 256, 8000);
  form->ProductType->setCurrentIndex(0);  // ORVEL(04)
  form->ActionRateFit->trigger();
  form->ActionHighQuality->trigger();  // the rate is chosen the same either way

  WriteFileBytes(cli / "download/listed.bin", sound_fixture::SoundFile(1, 40 * 256));
  const Outcome run = Cli({"convert", "--fit", "--model", "4", "--json", "--dir", cli.path(), src / "talk.wav"}, files);
  ASSERT_TRUE(DropFiles(form.get(), {Src("talk.wav")}));
  ASSERT_EQ(form->SoundRowCount(), 2);
  const std::string rate = form->FileList->item(1, 3)->text().toStdString();
  ASSERT_EQ(tk.notices.size(), 1);
  EXPECT_TRUE(tk.notices[0].startsWith(kConverted + "\n选用采样频率" + QString::fromStdString(rate) + "Hz："))
      << tk.notices[0].toStdString();
  // convert weighs its set alone, so it is asked about the same pages: the
  // listed sound's 40 pages leave the choice where it was.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"rate\":" + rate), std::string::npos) << run.out;
  EXPECT_EQ(rate, "8000");
  EXPECT_EQ(form->LabelMemory->palette().color(QPalette::WindowText), form->palette().color(QPalette::WindowText));

  tk.notices.clear();
  const Outcome refused = Cli({"convert", "--fit", "--model", "4", "--dir", cli.path(), src / "long.wav"}, files);
  EXPECT_EQ(refused.status, 1);
  ASSERT_TRUE(DropFiles(form.get(), {Src("long.wav")}));
  EXPECT_EQ(form->SoundRowCount(), 2);
  ASSERT_EQ(tk.notices.size(), 1);
  // The same words, with the pages of the sounds listed already.
  const std::string need = "全部声音也需要";
  const auto pages = [&](const std::string& text) {
    const std::size_t at = text.find(need);
    return at == std::string::npos ? -1 : std::stoll(text.substr(at + need.size()));
  };
  const std::string said = tk.notices[0].toStdString();
  EXPECT_EQ(said.rfind("即使以6000Hz转换，" + need, 0), 0u) << said;
  ASSERT_GT(pages(refused.err), 0) << refused.err;
  EXPECT_EQ(pages(said), pages(refused.err) + 40 + form->FileList->item(1, 2)->text().toLongLong() / 256) << said;
  EXPECT_FALSE(std::filesystem::exists(dir / "download/long.bin"));
}

// Sound files and list files among the dropped: a list file replaces the
// list as 导入列表 does, a sound file under the tool's folder is listed
// where it is, one from elsewhere is copied into download (or taken for the
// file of its name there when their bytes are the same); what cannot be
// taken is named in the one notice, in the order of the names.
TEST_F(DropTest, ListAndSoundFilesAreTakenAsTheListTakesThem) {
  using sound_fixture::SoundFile;
  WriteFileBytes(dir / "download/kept.bin", SoundFile(3, 512));
  // Written with "/", as a list file saved elsewhere may be: the row names
  // the same file as "download\\kept.bin" does.
  WriteFileBytes(src / "set.lst", "download/kept.bin\r\n");
  WriteFileBytes(src / "other.lst", "download/kept.bin\r\n");
  WriteFileBytes(dir / "upload/up001.bin", SoundFile(0, 256));
  WriteFileBytes(src / "away.bin", SoundFile(2, 768));
  WriteFileBytes(src / "kept.bin", SoundFile(1, 256));  // not the kept.bin already in download
  // Of the same length as the file of its name in download: one with the
  // same bytes is that file, one with a byte of its sound changed is not.
  WriteFileBytes(dir / "download/same.bin", SoundFile(2, 512));
  WriteFileBytes(src / "same.bin", SoundFile(2, 512));
  std::string other = SoundFile(2, 512);
  other[300] = '\x5A';
  WriteFileBytes(dir / "download/twin.bin", SoundFile(2, 512));
  WriteFileBytes(src / "twin.bin", other);
  WriteFileBytes(src / "broken.bin", "BIN?");
  std::filesystem::create_directory(src / "clips");
  WriteFileBytes(src / "kept.wav", sound_fixture::Riff(sound_fixture::Fmt(16000) + sound_fixture::Data(2000)));
  form->AddSoundRow(QStringLiteral("download\\gone.bin"), 256, 8000);  // replaced by the list

  const QString up = QString::fromStdString(dir / "upload/up001.bin");
  ASSERT_TRUE(DropFiles(form.get(), {Src("away.bin"), Src("set.lst"), up, Src("broken.bin"), Src("kept.bin"),
                                     Src("twin.bin"), Src("other.lst"), Src("kept.wav"), up, Src("clips"),
                                     Src("same.bin")}));
  EXPECT_EQ(RowPaths(),
            (QStringList{"download/kept.bin", "download\\away.bin", "download\\same.bin", "upload\\up001.bin"}));
  EXPECT_EQ(Rates(), (QStringList{"16000", "11025", "11025", "6000"}));
  EXPECT_EQ(ReadFileBytes(dir / "download/away.bin"), SoundFile(2, 768));
  EXPECT_EQ(ReadFileBytes(dir / "download/kept.bin"), SoundFile(3, 512));
  EXPECT_EQ(ReadFileBytes(dir / "download/twin.bin"), SoundFile(2, 512));
  EXPECT_EQ(tk.notices,
            QStringList{QStringLiteral("导入列表文件成功！\n已加入3个文件，以下7个文件没有加入：\n"
                                       "broken.bin：不是有效的声音文件！\n"
                                       "clips：是文件夹，没有加入（请拖入其中的文件）！\n"
                                       "kept.bin：download目录中已有同名的另一个声音文件，没有覆盖它，也没有加入！\n"
                                       "kept.wav：列表中已有同名的声音，转换会覆盖它的声音文件，没有加入！\n"
                                       "set.lst：一次只能导入一个列表文件，没有导入！\n"
                                       "twin.bin：download目录中已有同名的另一个声音文件，没有覆盖它，也没有加入！\n"
                                       "up001.bin：列表中已有这个声音文件，没有再加入！")});

  // The list's limit: what does not fit is named, the rest is added.
  tk.notices.clear();
  for (int i = form->SoundRowCount(); i < kSoundRowLimit - 1; ++i)
    form->AddSoundRow(QStringLiteral("download\\kept.bin"), 512, 16000);
  WriteFileBytes(src / "a.bin", SoundFile(3, 256));
  WriteFileBytes(src / "b.bin", SoundFile(3, 256));
  ASSERT_TRUE(DropFiles(form.get(), {Src("b.bin"), Src("a.bin")}));
  EXPECT_EQ(form->SoundRowCount(), kSoundRowLimit);
  EXPECT_EQ(form->SoundRowPath(kSoundRowLimit - 1), QStringLiteral("download\\a.bin"));
  EXPECT_EQ(tk.notices, QStringList{QStringLiteral("已加入1个文件，以下1个文件没有加入：\n"
                                                   "b.bin：数量限制，不能继续导入文件！")});
}

// Converted files get their rows in the order the names are read (2 before
// 10) under the C locale too, as services and containers often run, and no
// more than the list's rows: those read last are the ones left out.
TEST_F(DropTest, ConvertedFilesTakeRowsInReadingOrderUpToTheLimit) {
  struct DefaultLocale {
    QLocale was;
    DefaultLocale() { QLocale::setDefault(QLocale::c()); }
    ~DefaultLocale() { QLocale::setDefault(was); }
  } cLocale;
  for (const char* name : {"s7", "s2", "s12", "s1", "s9", "s10", "s3"})
    WriteFileBytes(src / (std::string(name) + ".wav"),
                   sound_fixture::Riff(sound_fixture::Fmt(16000) + sound_fixture::Data(2 * 1600)));
  const int listed = kSoundRowLimit - 5;
  WriteFileBytes(dir / "download/kept.bin", sound_fixture::SoundFile(3, 256));
  for (int i = 0; i < listed; ++i) form->AddSoundRow(QStringLiteral("download\\kept.bin"), 256, 16000);
  form->ActionHighQuality->trigger();  // the standard encoder, quicker
  ASSERT_TRUE(DropFiles(form.get(), {Src("s7.wav"), Src("s2.wav"), Src("s12.wav"), Src("s1.wav"), Src("s9.wav"),
                                     Src("s10.wav"), Src("s3.wav")}));
  EXPECT_EQ(RowPaths().mid(listed), (QStringList{"download\\s1.bin", "download\\s2.bin", "download\\s3.bin",
                                                  "download\\s7.bin", "download\\s9.bin"}));
  EXPECT_EQ(tk.notices, QStringList{QStringLiteral("已加入5个文件，以下2个文件没有加入：\n"
                                                   "s10.wav：数量限制，不能继续导入文件！\n"
                                                   "s12.wav：数量限制，不能继续导入文件！")});
  EXPECT_FALSE(std::filesystem::exists(dir / "download/s10.bin"));
}

// Esc stops a long conversion wherever the focus is: the files finished
// stay listed, the one under way leaves nothing behind, the notice names it
// and those never begun, and the window is unlocked. Meanwhile closing the
// window is refused with its notice. A stop ends that drop only: the next
// one converts.
TEST_F(DropTest, EscStopsAndKeepsTheFilesFinished) {
  REQUIRE_TOOL("sox");
  for (const char* name : {"one.wav", "two.wav", "three.wav"})
    Make(std::string("sox -n -r 44100 -c 1 -b 16 ") + name + " synth 20 pinknoise vol 0.3");
  form->show();
  form->ActionTrim->trigger();  // a first pass over every file, 分析进度
  // The bar's places inside the first file's part of it, by pass.
  std::map<QString, std::set<int>> firstFile;
  QObject::connect(form->ProgressBar, &QProgressBar::valueChanged, [&](int value) {
    if (value > 0 && value < form->ProgressBar->Max() / 3) firstFile[form->LabelProgress->text()].insert(value);
  });
  bool closeTried = false, escSent = false;
  tk.onPump = [&] {
    EXPECT_FALSE(form->isEnabled());
    if (form->SoundRowCount() == 1 && !closeTried) {
      closeTried = true;
      EXPECT_FALSE(form->close());
    } else if (closeTried && !escSent) {
      escSent = true;
      QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(form->FileList, &esc);
    }
  };
  ASSERT_TRUE(DropFiles(form.get(), {Src("one.wav"), Src("three.wav"), Src("two.wav")}));
  tk.onPump = nullptr;
  ASSERT_TRUE(escSent);
  EXPECT_EQ(RowPaths(), QStringList{"download\\one.bin"});
  EXPECT_EQ(tk.notices, (QStringList{QStringLiteral("正在转换音频文件，无法关闭程序！按Esc键可停止转换。"),
                                     QStringLiteral("用户强制终止，转换失败！\n在此之前完成的1个文件已加入列表。\n"
                                                    "以下2个文件没有加入：\n"
                                                    "three.wav：转换已停止，没有转换！\n"
                                                    "two.wav：转换已停止，没有转换！")}));
  EXPECT_EQ(NamesIn(dir / "download"), std::vector<std::string>{"one.bin"});
  // In both passes the bar moves through each file as it is read, not only
  // from file to file.
  for (const QString& pass : {QStringLiteral("分析进度："), QStringLiteral("转换进度：")}) {
    SCOPED_TRACE(pass.toStdString());
    EXPECT_GE(firstFile[pass].size(), 3u);
  }
  EXPECT_TRUE(form->isEnabled());
  EXPECT_TRUE(form->isVisible());

  // Stopped in the first pass: nothing made, every file named.
  tk.notices.clear();
  tk.onPump = [&] {
    if (form->LabelProgress->text() != QStringLiteral("分析进度：")) return;
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(form->FileList, &esc);
  };
  ASSERT_TRUE(DropFiles(form.get(), {Src("two.wav"), Src("three.wav")}));
  tk.onPump = nullptr;
  EXPECT_EQ(tk.notices, QStringList{QStringLiteral("用户强制终止，转换失败！\n以下2个文件没有加入：\n"
                                                   "three.wav：转换已停止，没有转换！\n"
                                                   "two.wav：转换已停止，没有转换！")});

  tk.notices.clear();
  ASSERT_TRUE(DropFiles(form.get(), {Src("two.wav")}));
  EXPECT_EQ(tk.notices, QStringList{kConverted});
  EXPECT_EQ(RowPaths(), (QStringList{"download\\one.bin", "download\\two.bin"}));
}

// While the window is busy a drop is refused at the door, so that nothing
// converts in the middle of a conversion, an import or a download: the
// file manager is told no, and nothing changes.
TEST_F(DropTest, ABusyWindowRefusesDrops) {
  REQUIRE_TOOL("sox");
  Make("sox -n -r 44100 -c 1 -b 16 long.wav synth 8 pinknoise vol 0.3");
  Make("sox -n -r 16000 -c 1 -b 16 big.wav synth 30 pinknoise vol 0.3");
  WriteFileBytes(src / "late.bin", sound_fixture::SoundFile(3, 256));
  form->show();
  int refused = 0;
  tk.onPump = [&] {
    if (refused == 0 && !DropFiles(form->FileList->viewport(), {Src("late.bin")})) ++refused;
  };
  ASSERT_TRUE(DropFiles(form.get(), {Src("long.wav")}));  // a conversion
  tk.PickFile(Src("big.wav"));
  tk.onPump = [&] {
    if (refused == 1 && !DropFiles(form.get(), {Src("late.bin")})) ++refused;
  };
  form->BtnBrowseClick(nullptr);  // 加入WAV's import

  SimOptions o;
  o.linkPath = dir / "com1";
  o.eraseMs = 0;
  ModuleSim sim(o);
  ASSERT_TRUE(sim.Start());
  setenv("ORVEL_COM1", o.linkPath.c_str(), 1);
  form->CheckVerify->setChecked(false);
  form->ProductType->setCurrentIndex(4);
  tk.Answer(1);
  tk.onPump = [&] {
    if (refused == 2 && !DropFiles(form.get(), {Src("late.bin")})) ++refused;
  };
  form->BtnDownloadClick(nullptr);  // a download
  tk.onPump = nullptr;
  unsetenv("ORVEL_COM1");
  EXPECT_EQ(refused, 3);
  EXPECT_EQ(RowPaths(), (QStringList{"download\\long.bin", "download\\big.bin"}));
  EXPECT_FALSE(std::filesystem::exists(dir / "download/late.bin"));
}

// 加入WAV keeps the standard encoder at the menu's defaults, byte for byte
// orvel-cli import's; turned on in the menu, it searches as import
// --quality best does.
TEST_F(DropTest, AddWavTakesTheSearchingEncoderOnlyWhenAsked) {
  WriteFileBytes(src / "v.wav", sound_fixture::Riff(sound_fixture::Fmt(16000) + sound_fixture::Data(2 * 8001)));
  for (const bool best : {false, true}) {
    SCOPED_TRACE(best ? "high quality" : "defaults");
    if (best) form->ActionHighQualityWav->trigger();
    tk.notices.clear();
    tk.PickFile(Src("v.wav"));
    form->BtnBrowseClick(nullptr);
    EXPECT_EQ(tk.notices, QStringList{QStringLiteral("成功导入WAV文件！")});
    std::vector<std::string> args = {"import", "--dir", cli.path(), src / "v.wav"};
    if (best) args.insert(args.end(), {"--quality", "best"});
    ASSERT_EQ(Cli(args, files).status, 0);
    EXPECT_EQ(Made("v"), ReadFileBytes(cli / "download/v.bin"));
  }
}

}  // namespace
