// The preview as the user drives it: BtnPlay, BtnStop, a double-click on the
// list, the close box, and the buffers' done notices in between. Most tests
// use the scripted output, which reports a buffer only when told; the last
// ones play through the real sound server and record what it put out.
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <functional>

#include "files/file_routines.h"
#include "tests/preview_support.h"
#include "tests/support/window_fixture.h"
#include "window/preview_player.h"

namespace {

const QString kPlaying = QStringLiteral("播放进度：");

// What a case table's set-up step may touch.
struct Env {
  // References into the running test's fixture, so an Env can be passed by value but must not
  // outlive that test.
  TForm1& form;
  const TempDir& dir;
  ScriptedAudioOutput& audio;
};

// Lists download/<name> (rate column not looked at by the preview).
int ListRow(Env e, const std::string& name) {
  // The row is named with a backslash while ListFile writes with a slash; both have to lead to the
  // same file under dir. The new row is the last one, which gives the index returned.
  e.form.AddSoundRow(QString::fromStdString("download\\" + name), 0, 16000);
  return e.form.SoundRowCount() - 1;
}
// Writes download/<name> and lists it.
int ListFile(Env e, const std::string& name, const std::string& bytes) {
  WriteFileBytes(e.dir / ("download/" + name), bytes);
  return ListRow(e, name);
}
// Writes, lists and selects download/clip.bin.
void ListClip(Env e, const std::string& bytes) { e.form.FileList->selectRow(ListFile(e, "clip.bin", bytes)); }

class PreviewTest : public WindowTest {
 protected:
  Env env() { return {*form, dir, audio}; }
  int AddFile(const std::string& name, const std::string& bytes) { return ListFile(env(), name, bytes); }
  int AddRow(const std::string& name) { return ListRow(env(), name); }
  void Select(int row) { form->FileList->selectRow(row); }
  // Calls the click handler directly and does not check that anything started; a test that depends
  // on a running preview looks at PreviewHandle itself.
  int Play(const std::string& name, const std::string& bytes) {
    const int row = AddFile(name, bytes);
    Select(row);
    form->BtnPlayClick(form->BtnPlay);
    return row;
  }
  // Hands the posted PlayEndMessages to the window.
  static void Deliver() { QCoreApplication::processEvents(); }
  // Plays on until the preview stops; the bar's position after each notice.
  std::vector<int> PlayToEnd() {
    std::vector<int> positions;
    for (int i = 0; i < 10000 && PreviewHandle != -1; ++i) {
      audio.Finish();
      Deliver();
      positions.push_back(form->ProgressBar->Position());
    }
    return positions;
  }
  // Whether the buttons stand as while a preview plays (true) or as when
  // none does (false). The list, the choices and the name box are never locked.
  void ExpectLocks(bool playing) {
    // These nine buttons share one state and BtnStop has the opposite one, so a single flag
    // describes the whole window.
    for (QPushButton* b : {form->BtnBrowse, form->BtnInput, form->BtnOutput, form->BtnClear, form->BtnTest,
                           form->BtnDownload, form->BtnUpload, form->BtnPlay, form->BtnWave})
      EXPECT_EQ(b->isEnabled(), !playing) << b->text().toStdString();
    EXPECT_EQ(form->BtnStop->isEnabled(), playing);
    for (QWidget* w : std::initializer_list<QWidget*>{form->FileList, form->UartPort, form->UartBaud,
                                                      form->ProductType, form->EditSaveName})
      EXPECT_TRUE(w->isEnabled());
  }
  // The file is closed again: nobody else could open it otherwise.
  void ExpectClosed(const std::string& name) {
    // Opening the file again is the probe: it fails while the preview still holds its handle.
    // Checking PreviewHandle alone would miss a handle that was forgotten without being closed.
    const int h = FileOpen(dir / ("download/" + name), 0);
    EXPECT_NE(h, -1) << name << " still held open";
    FileClose(h);
  }

  ScriptedAudioOutput audio;
};

// ---------------------------------------------------------------------------
// Files that play: buffer lengths, bar and the samples heard.

struct PlayCase {
  const char* name;
  int dataBytes;
  // Codes 0 to 3 stand for 6000, 8000, 11025 and 16000 Hz, as the cases below pair them; code 4 is
  // among the refused files.
  unsigned char rateCode;
  char fourth;  // byte 3 of the header, never looked at
  uint32_t rate;
  // In PCM bytes, four for each data byte, with 4096 as a full buffer. The closing 0 is the empty
  // buffer queued once the data has run out.
  std::vector<uint32_t> lengths;  // every buffer queued, in order
  // One entry for each buffer that held data. The preview stops at the notice of the last of
  // these, so the empty buffer adds no entry.
  std::vector<int> positions;     // the bar after each notice
};
// Makes the test framework print a failing case by its name instead of its raw bytes.
void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.name; }

class PreviewPlays : public PreviewTest, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(PreviewPlays, QueuesByTheLengthRuleAndPlaysTheWholeFileOnce) {
  const PlayCase& c = GetParam();
  const std::string data = EncodedTone(c.dataBytes, c.rate);
  Play("clip.bin", SoundFileBytes(c.rateCode, data, c.fourth));

  ASSERT_NE(PreviewHandle, -1) << tk.notices.join("|").toStdString();
  EXPECT_TRUE(tk.notices.isEmpty());
  EXPECT_EQ(audio.format.Rate, c.rate);
  EXPECT_EQ(audio.format.Channels, 1);
  EXPECT_EQ(form->LabelProgress->text(), kPlaying);
  // The bar's maximum is the number of buffers with data, so the last notice fills it exactly.
  EXPECT_EQ(form->ProgressBar->Max(), static_cast<int>(c.positions.back()));
  EXPECT_EQ(form->ProgressBar->Position(), 0);
  // Two buffers go out before any notice has come, so one is still waiting while the other is
  // being refilled.
  EXPECT_EQ(audio.Queued(), 2);
  ExpectLocks(true);

  EXPECT_EQ(PlayToEnd(), c.positions);
  EXPECT_EQ(audio.lengths, c.lengths);
  // The expected samples are decoded in one run over all the data. The comparison therefore also
  // fails if the decoder's state is lost or restarted where one buffer ends and the next begins.
  EXPECT_EQ(audio.heard, PcmBytes(DecodedSamples(data)));
  EXPECT_EQ(audio.touched, 0) << "a buffer was refilled while the output held it";
  // The reset comes before the close and each happens once, also when the preview ends by itself
  // with the empty buffer still queued.
  EXPECT_EQ(audio.calls, (std::vector<std::string>{"open", "reset", "close"}));
  EXPECT_FALSE(audio.open);
  EXPECT_EQ(PreviewLeft, 0);
  EXPECT_EQ(form->LabelProgress->text(), kPlaying);
  ExpectLocks(false);
  ExpectClosed("clip.bin");
}

// Traced for 3000 data bytes: 1024, 1024 and 952 of them give buffers of 4096, 4096 and 3808
// bytes, then the empty one. The first two are queued at the start, the first notice queues the
// third and the second notice the empty one. The third notice finds nothing left to queue and
// stops the preview, with the bar at 3.
INSTANTIATE_TEST_SUITE_P(
    Files, PreviewPlays,
    ::testing::Values(
        PlayCase{"TwentyBytesPlayEightSamples", 4, 3, ' ', 16000, {16, 0}, {1}},
        PlayCase{"OneFullBufferThenEmpty", 1024, 0, ' ', 6000, {4096, 0}, {1}},
        PlayCase{"OneByteOverAFullBuffer", 1025, 1, 'X', 8000, {4096, 4, 0}, {1, 2}},
        PlayCase{"ThreeBuffersAtRateCodeTwo", 3000, 2, '\0', 11025, {4096, 4096, 3808, 0}, {1, 2, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Files and situations refused before anything plays.

struct RefuseCase {
  const char* name;
  // A function and not ready data, because the window, the folder and the output it works on exist
  // only once the test is running.
  std::function<void(Env)> arrange;  // lists and selects
  QString notice;
  bool opened;  // whether the output was asked to open
};
void PrintTo(const RefuseCase& c, std::ostream* os) { *os << c.name; }

class PreviewRefuses : public PreviewTest, public ::testing::WithParamInterface<RefuseCase> {};

TEST_P(PreviewRefuses, ShowsItsNoticeAndLeavesEverythingIdle) {
  const RefuseCase& c = GetParam();
  c.arrange(env());
  form->BtnPlayClick(form->BtnPlay);

  // Compares the whole list, so a second notice after the right one fails as well.
  EXPECT_EQ(tk.notices, QStringList{c.notice});
  EXPECT_EQ(PreviewHandle, -1);
  // An output that refused to open gets neither a reset nor a close; in the other cases it is not
  // asked to open at all.
  EXPECT_EQ(audio.calls, c.opened ? std::vector<std::string>{"open"} : std::vector<std::string>{});
  EXPECT_EQ(form->LabelProgress->text(), QStringLiteral("进度指示："));
  ExpectLocks(false);
  // The case with the missing file has nothing to probe. For the others this shows that a refusal
  // after the file was opened still closes it.
  if (QFile::exists(QString::fromStdString(dir / "download/clip.bin"))) ExpectClosed("clip.bin");
}

const QString kInvalid = QStringLiteral("无效的音频文件！");

// The header takes 16 bytes, so the files of 16 and 19 bytes hold no data and three bytes of it.
// With the 20-byte file that plays above, they place the smallest accepted file at four data
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewRefuses,
    ::testing::Values(
        RefuseCase{"NoRowSelected", [](Env e) { ListFile(e, "clip.bin", SoundFileBytes(3, "abcd")); },
                   QStringLiteral("请先选择音频文件！"), false},
        RefuseCase{"FileMissing", [](Env e) { e.form.FileList->selectRow(ListRow(e, "gone.bin")); },
                   QStringLiteral("打开音频文件失败！"), false},
        RefuseCase{"NineteenBytes", [](Env e) { ListClip(e, SoundFileBytes(3, "abc")); },
                   kInvalid, false},
        RefuseCase{"HeaderOnly", [](Env e) { ListClip(e, SoundFileBytes(3, "")); }, kInvalid,
                   false},
        RefuseCase{"NotBin",
                   [](Env e) {
                     std::string bytes = SoundFileBytes(3, "abcd");
                     // Only this header byte changes; the size and the rate code stay acceptable,
                     // so neither can be the cause of the refusal.
                     bytes[2] = 'M';
                     ListClip(e, bytes);
                   },
                   kInvalid, false},
        RefuseCase{"RateCodeFour", [](Env e) { ListClip(e, SoundFileBytes(4, "abcd")); },
                   kInvalid, false},
        RefuseCase{"LargerThanTheDataCountHolds",
                   [](Env e) {
                     ListClip(e, SoundFileBytes(3, "abcd"));
                     const std::string path = e.dir / "download/clip.bin";
                     // After the header 2^31 bytes of data remain, one more than a signed 32-bit
                     // count can hold. A failed assertion here leaves only this lambda, and the
                     // test body still runs on.
                     ASSERT_EQ(truncate(path.c_str(), (int64_t{1} << 31) + 16), 0);  // sparse
                   },
                   kInvalid, false},
        RefuseCase{"NoOutputDevice",
                   [](Env e) {
                     // The file itself is valid, so the refusal can come only from the device
                     // count, and it must come before the output is asked to open.
                     e.audio.devices = 0;
                     ListClip(e, SoundFileBytes(3, "abcd"));
                   },
                   QStringLiteral("没有可用的音频输出设备！"), false},
        RefuseCase{"DeviceWillNotOpen",
                   [](Env e) {
                     e.audio.refuseOpen = true;
                     ListClip(e, SoundFileBytes(3, "abcd"));
                   },
                   QStringLiteral("打开音频设备失败"), true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Stopping.

struct StopCase {
  const char* name;
  int finishedBeforeStop;  // notices handled before BtnStop
  // The bar before BtnStop, and below it the bar once the notices of the handed-back buffers have
  // been handled as well.
  int positionAtStop;
  int positionAfterNotices;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class PreviewStops : public PreviewTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(PreviewStops, BtnStopHandsBackTheBuffersAndRestoresTheButtons) {
  const StopCase& c = GetParam();
  Play("clip.bin", SoundFileBytes(3, EncodedTone(3000, 16000)));
  for (int i = 0; i < c.finishedBeforeStop; ++i) {
    audio.Finish();
    Deliver();
  }
  EXPECT_EQ(form->ProgressBar->Position(), c.positionAtStop);

  // The number of buffers queued so far; it must not grow when the late notices are delivered
  // after the stop.
  const size_t queued = audio.lengths.size();
  form->BtnStopClick(form->BtnStop);
  EXPECT_EQ(PreviewHandle, -1);
  EXPECT_EQ(audio.calls, (std::vector<std::string>{"open", "reset", "close"}));
  EXPECT_EQ(audio.Queued(), 0);
  ExpectLocks(false);
  ExpectClosed("clip.bin");

  Deliver();  // the handed-back buffers' notices
  EXPECT_EQ(form->ProgressBar->Position(), c.positionAfterNotices);
  EXPECT_EQ(audio.lengths.size(), queued) << "a stale notice queued a buffer";
  ExpectLocks(false);

  form->BtnStopClick(form->BtnStop);  // nothing runs: nothing happens
  EXPECT_EQ(audio.calls.size(), 3u);
}

// Both cases play 3000 bytes, three buffers, and stop with two of them at the output. In the
// first, 952 bytes are still unqueued and the two late notices leave the bar at 0. In the second,
// the one handled notice has queued the last data, and the two late notices take the bar from 1 to
// 3.
INSTANTIATE_TEST_SUITE_P(Moments, PreviewStops,
                         ::testing::Values(StopCase{"WithDataLeft", 0, 0, 0},
                                           StopCase{"AfterTheLastQueueing", 1, 1, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreviewTest, DoubleClickOnAnotherRowStartsItWithoutTheOldNoticesAdvancingIt) {
  Play("first.bin", SoundFileBytes(3, EncodedTone(3000, 16000)));
  // After this notice all three buffers of the first file have been queued and the output still
  // holds two. Their notices are what could disturb the second preview.
  audio.Finish();
  Deliver();
  ASSERT_EQ(form->ProgressBar->Position(), 1);

  const std::string second = EncodedTone(1025, 8000);
  Select(AddFile("second.bin", SoundFileBytes(1, second)));
  // Cleared before the double-click, so that what is recorded from here on belongs to the second
  // file.
  audio.heard.clear();
  audio.lengths.clear();
  form->FileListDblClick(form->FileList);

  ASSERT_NE(PreviewHandle, -1);
  EXPECT_TRUE(tk.notices.isEmpty());
  // The old preview is reset and closed before the output opens again, which lets the new one run
  // at its own rate.
  EXPECT_EQ(audio.calls, (std::vector<std::string>{"open", "reset", "close", "open"}));
  EXPECT_EQ(audio.format.Rate, 8000u);
  EXPECT_EQ(audio.lengths, (std::vector<uint32_t>{4096, 4}));
  EXPECT_EQ(form->ProgressBar->Max(), 2);
  EXPECT_EQ(form->ProgressBar->Position(), 0);
  ExpectLocks(true);
  ExpectClosed("first.bin");

  // The first round also delivers the two notices left from the first file. If they counted, the
  // first entry would not be 1 or the preview would stop early.
  EXPECT_EQ(PlayToEnd(), (std::vector<int>{1, 2}));
  EXPECT_EQ(audio.heard, PcmBytes(DecodedSamples(second)));
  EXPECT_EQ(audio.touched, 0);
  ExpectLocks(false);
}

TEST_F(PreviewTest, DoubleClickOnAMissingFileStopsThePreviewAndReleasesTheButtons) {
  Play("first.bin", SoundFileBytes(3, EncodedTone(3000, 16000)));
  Select(AddRow("gone.bin"));
  // The running preview is stopped although the new file cannot be opened, so the failure leaves
  // nothing playing and no button locked.
  form->FileListDblClick(form->FileList);

  EXPECT_EQ(tk.notices, QStringList{QStringLiteral("打开音频文件失败！")});
  EXPECT_EQ(PreviewHandle, -1);
  EXPECT_FALSE(audio.open);
  ExpectLocks(false);
  ExpectClosed("first.bin");
}

TEST_F(PreviewTest, DoubleClickWithoutSelectionDoesNothing) {
  Play("first.bin", SoundFileBytes(3, EncodedTone(3000, 16000)));
  form->FileList->clearSelection();
  form->FileListDblClick(form->FileList);
  EXPECT_NE(PreviewHandle, -1);
  // No reset and no close: without a selected row the running preview is left alone.
  EXPECT_EQ(audio.calls, std::vector<std::string>{"open"});
  form->BtnStopClick(form->BtnStop);
}

// ---------------------------------------------------------------------------
// Closing the window while a preview plays.

struct CloseCase {
  const char* name;
  // What the message box returns: 1 for OK and 2 for Cancel, as the cases below use it.
  int answer;
  bool canClose;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class PreviewClose : public PreviewTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(PreviewClose, AsksFirstAndStopsOnlyOnOk) {
  const CloseCase& c = GetParam();
  Play("clip.bin", SoundFileBytes(3, EncodedTone(3000, 16000)));
  // Has to be set before the query, because FormCloseQuery asks the question and uses the answer
  // within the same call.
  tk.Answer(c.answer);
  bool canClose = true;
  form->FormCloseQuery(form.get(), canClose);

  EXPECT_EQ(tk.questions, QStringList{QStringLiteral("正在播放音频文件，确定要退出吗？")});
  EXPECT_EQ(canClose, c.canClose);
  // A refused close must leave the preview fully running: file held, output open and buttons
  // locked. An accepted one must have ended all three by the time the call returns.
  EXPECT_EQ(PreviewHandle != -1, !c.canClose);
  EXPECT_EQ(audio.open, !c.canClose);
  ExpectLocks(!c.canClose);
  if (!c.canClose) {  // the preview goes on to its end
    PlayToEnd();
    EXPECT_EQ(form->ProgressBar->Position(), 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, PreviewClose,
                         ::testing::Values(CloseCase{"Cancel", 2, false}, CloseCase{"Ok", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreviewTest, DestroyingTheWindowStopsThePreview) {
  Play("clip.bin", SoundFileBytes(3, EncodedTone(3000, 16000)));
  form.reset();
  // Events still posted when the window was destroyed are processed here, with the window already
  // gone.
  Deliver();
  EXPECT_EQ(PreviewHandle, -1);
  EXPECT_FALSE(audio.open);
  ExpectClosed("clip.bin");
}

// ---------------------------------------------------------------------------
// On the real sound server.

class PreviewOnServer : public WindowTest {
 protected:
  // Pumps the window's events until the preview has stopped.
  static bool WaitForStop(int limitMs) {
    // WaitForMoreEvents sleeps until something arrives. The timer wakes it every 20 ms, so the
    // limit is still checked when the preview sends nothing more.
    QTimer wake;
    wake.start(20);
    QElapsedTimer clock;
    clock.start();
    while (PreviewHandle != -1 && clock.elapsed() < limitMs)
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return PreviewHandle == -1;
  }
  static void PumpFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
};

TEST_F(PreviewOnServer, WithoutAServerTellsThereIsNoOutputDevice) {
  const char* old = std::getenv("PULSE_SERVER");
  // A copy, since the setenv below may invalidate what getenv returned.
  const std::string saved = old ? old : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/orvel/native", 1);
  WriteFileBytes(dir / "download/clip.bin", SoundFileBytes(3, "abcd"));
  form->AddSoundRow(QStringLiteral("download\\clip.bin"), 4, 16000);
  form->FileList->selectRow(0);
  form->BtnPlayClick(form->BtnPlay);
  if (old)
    setenv("PULSE_SERVER", saved.c_str(), 1);
  else
    unsetenv("PULSE_SERVER");

  EXPECT_EQ(tk.notices, QStringList{QStringLiteral("没有可用的音频输出设备！")});
  EXPECT_EQ(PreviewHandle, -1);
  EXPECT_FALSE(form->BtnStop->isEnabled());
}

struct ServerCase {
  const char* name;
  unsigned char rateCode;
  uint32_t rate;
};
void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }

class PreviewRecorded : public PreviewOnServer, public ::testing::WithParamInterface<ServerCase> {};

// The sink runs at the file's rate, so the server passes the samples through
// untouched: the recording must hold exactly the decoder's samples, in one
// piece, with silence on both sides.
TEST_P(PreviewRecorded, TheSinkPutsOutTheDecodedSamplesWithoutGapOrRepeat) {
  ORVEL_NEED_SOUND_SERVER();
  const ServerCase& c = GetParam();
  NullSink sink(c.rate);
  ASSERT_TRUE(sink.loaded());
  Recorder recorder(sink.monitor(), c.rate);
  ASSERT_TRUE(recorder.recording());
  QElapsedTimer warm;
  warm.start();
  while (recorder.got() < c.rate / 5 && warm.elapsed() < 10000) QThread::msleep(10);
  // A fifth of a second, 3200 samples at 16000 Hz, must have arrived before playing. This shows
  // the recorder is running, so the start of the sound cannot be missed.
  ASSERT_GE(recorder.got(), c.rate / 5) << "the monitor records nothing";

  // 6000 bytes are five full buffers of 1024 and one of 880, enough for several refills while the
  // server plays. They decode to 12000 samples, 0.75 s at 16000 Hz.
  const std::string data = EncodedTone(6000, c.rate);  // 6 buffers
  WriteFileBytes(dir / "download/clip.bin", SoundFileBytes(c.rateCode, data));
  form->AddSoundRow(QStringLiteral("download\\clip.bin"), 6000, static_cast<int>(c.rate));
  form->FileList->selectRow(0);
  form->BtnPlayClick(form->BtnPlay);
  ASSERT_TRUE(tk.notices.isEmpty()) << tk.notices.join("|").toStdString();
  ASSERT_TRUE(WaitForStop(30000)) << "the preview never ended";
  // Keeps recording a little past the stop, so that a repeated or late buffer would be caught by
  // the silence check at the end.
  PumpFor(300);
  const std::vector<int16_t> got = recorder.Stop();

  EXPECT_EQ(form->ProgressBar->Position(), form->ProgressBar->Max());
  EXPECT_EQ(form->ProgressBar->Max(), 6);
  EXPECT_FALSE(form->BtnStop->isEnabled());
  EXPECT_TRUE(form->BtnPlay->isEnabled());

  const std::vector<int16_t> want = DecodedSamples(data);
  const long at = AlignSamples(got, want);
  ASSERT_GE(at, 0) << "the decoded sound is not in the recording";
  // Keeps the loop below inside the recording, since it reads got at every position of the
  // expected samples.
  ASSERT_LE(at + want.size(), got.size()) << "the recording ends inside the sound";
  size_t first = 0;
  while (first < want.size() && got[at + first] == want[first]) ++first;
  // The message is built only on a failure, when first is below want.size(), so the two samples it
  // prints exist.
  EXPECT_EQ(first, want.size()) << "first difference at sample " << first << " of " << want.size() << ": "
                                << got[at + first] << " for " << want[first];
  // Steps over exact zeros only; it stops at the first sample that is not silent, and reaching the
  // end means that nothing followed the sound.
  size_t after = at + want.size();
  while (after < got.size() && got[after] == 0) ++after;
  EXPECT_EQ(after, got.size()) << "sound after the end, at sample " << after - at - want.size();
}

INSTANTIATE_TEST_SUITE_P(Rates, PreviewRecorded,
                         ::testing::Values(ServerCase{"At16000", 3, 16000}, ServerCase{"At11025", 2, 11025}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
