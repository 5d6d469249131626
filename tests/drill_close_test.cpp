// Fault drills on closing the window in the middle of an operation, through
// a real close event on the shown window: during a download and an upload
// the port is open and the close is refused with a notice naming the one
// under way, while it goes on to its end; during a preview on the sound server the
// close asks first, Cancel keeps playing and OK stops the sound and closes.
#include <QCoreApplication>
#include <QElapsedTimer>

#include "list/duration.h"
#include "pulse/audio_output.h"
#include "sim/module_sim.h"
#include "sound/adpcm.h"
#include "tests/link_support.h"
#include "tests/support/window_fixture.h"
#include "window/preview_player.h"
#include "window/window_link.h"

namespace {

const QString kRefused = QStringLiteral("正在下载数据，无法关闭程序！");
const QString kUploadRefused = QStringLiteral("正在上传数据，无法关闭程序！");
const QString kAsk = QStringLiteral("正在播放音频文件，确定要退出吗？");

class CloseDrill : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // The design's download; a close during the read-back is the link
    // tests' case.
    form->CheckVerify->setChecked(false);
    form->show();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    WindowTest::TearDown();
    sim.reset();
    unsetenv("ORVEL_COM1");
  }
  void StartModule() {
    SimOptions o;
    o.linkPath = dir / "com1";
    o.eraseMs = 0;
    sim = std::make_unique<ModuleSim>(o);
    ASSERT_TRUE(sim->Start());
    setenv("ORVEL_COM1", o.linkPath.c_str(), 1);
  }
  // The user closes the window: true when it went.
  bool CloseWindow() { return form->close(); }

  std::unique_ptr<ModuleSim> sim;
};

TEST_F(CloseDrill, DownloadRefusesEveryCloseAndRunsToItsEnd) {
  StartModule();
  for (int i = 0; i < 3; ++i) {
    const std::string bytes = SoundFileBytes(1, 20, static_cast<unsigned>(i + 1));
    WriteFileBytes(dir / ("download/s" + std::to_string(i) + ".bin"), bytes);
    form->AddSoundRow(QString::fromStdString("download\\s" + std::to_string(i) + ".bin"), 20 * 256, 8000);
  }
  form->UartBaud->setCurrentIndex(0);  // a pump every 4 frames
  int attempts = 0;
  tk.onPump = [&] {
    // In the erase wait and while sending alike.
    if (tk.pumps % 5 == 0) {
      ++attempts;
      EXPECT_FALSE(CloseWindow());
      EXPECT_TRUE(form->isVisible());
    }
  };
  tk.Answer(1);
  form->BtnDownloadClick(form->BtnDownload);
  tk.onPump = nullptr;
  ASSERT_GT(attempts, 3);
  QStringList notices(attempts, kRefused);
  notices << QStringLiteral("下载结束，请观察模块指示灯以确定是否下载成功！");
  EXPECT_EQ(tk.notices, notices);
  ASSERT_TRUE(sim->WaitForCloses(1));
  const SimDownload d = sim->Downloads().at(0);
  EXPECT_TRUE(d.complete);
  EXPECT_EQ(d.pages.size(), 16u + 60u);
  EXPECT_EQ(UartHandle, -1);

  // Once it has ended the window closes without a question.
  tk.notices.clear();
  tk.questions.clear();
  EXPECT_TRUE(CloseWindow());
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(tk.notices.isEmpty());
  EXPECT_TRUE(tk.questions.isEmpty());
}

TEST_F(CloseDrill, UploadRefusesEveryCloseAndRunsToItsEnd) {
  StartModule();
  const std::vector<FlashEntry> entries = {{1, 16, 40}, {3, 56, 30}};
  const std::vector<uint8_t> flash = FlashImage(sim->CapacityPages(), entries);
  sim->SetFlash(flash);
  form->EditSaveName->setText(QStringLiteral("up"));
  int attempts = 0;
  tk.onPump = [&] {
    ++attempts;
    EXPECT_FALSE(form->isEnabled());  // the whole window is locked meanwhile
    EXPECT_FALSE(CloseWindow());
    EXPECT_TRUE(form->isVisible());
  };
  form->BtnUploadClick(form->BtnUpload);
  tk.onPump = nullptr;
  ASSERT_EQ(attempts, 5);  // at pages 16, 32, 48, 64 and 80
  QStringList notices(attempts, kUploadRefused);
  notices << QStringLiteral("上传成功，总共生成2个音频文件！");
  EXPECT_EQ(tk.notices, notices);
  EXPECT_EQ(ReadFileBytes(dir / "upload/up002.bin").substr(16), FlashPages(flash, 56, 30));
  EXPECT_EQ(UartHandle, -1);
  EXPECT_TRUE(form->isEnabled());

  EXPECT_TRUE(CloseWindow());
  EXPECT_FALSE(form->isVisible());
}

TEST_F(CloseDrill, PreviewAsksAndOnlyOkStopsTheSoundAndCloses) {
  if (Audio().DeviceCount() == 0)
    GTEST_SKIP() << "no sound server answers (scripts/sound-server start starts one)";
  // Ten seconds of sound at 8000 Hz, far longer than the drill.
  AdpcmCodecState codec;
  std::string sound = {'B', 'I', 'N', ' ', '\x01'};
  sound.resize(16, '\0');
  for (int i = 0; i < 40000; ++i) {
    const uint8_t lo = AdpcmEncode(codec, static_cast<int16_t>((i % 40) * 500 - 10000));
    const uint8_t hi = AdpcmEncode(codec, static_cast<int16_t>((i % 40) * 500 - 9750));
    sound += static_cast<char>(lo | hi << 4);
  }
  WriteFileBytes(dir / "download/long.bin", sound);
  form->AddSoundRow(QStringLiteral("download\\long.bin"), 40000, 8000);
  form->FileList->selectRow(0);
  form->BtnPlayClick(form->BtnPlay);
  ASSERT_TRUE(tk.notices.isEmpty()) << tk.notices.join(' ').toStdString();
  ASSERT_NE(PreviewHandle, -1);

  // Pumps events until the bar has reached at least position, or the time is up.
  const auto pumpUntil = [&](int position, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms && form->ProgressBar->Position() < position)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  };
  // Let some buffers play and be refilled.
  pumpUntil(1, 5000);
  const int played = form->ProgressBar->Position();
  ASSERT_GE(played, 1);

  tk.Answer(2);
  EXPECT_FALSE(CloseWindow());
  EXPECT_TRUE(form->isVisible());
  EXPECT_NE(PreviewHandle, -1);
  EXPECT_TRUE(form->BtnStop->isEnabled());
  pumpUntil(played + 1, 5000);
  EXPECT_GT(form->ProgressBar->Position(), played);  // still playing

  tk.Answer(1);
  EXPECT_TRUE(CloseWindow());
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(PreviewHandle, -1);
  EXPECT_EQ(WaveOutHandle, nullptr);  // the output closed
  EXPECT_FALSE(form->BtnStop->isEnabled());
  EXPECT_TRUE(form->BtnPlay->isEnabled());
  EXPECT_EQ(tk.questions, QStringList(2, kAsk));
  EXPECT_TRUE(tk.notices.isEmpty());

  // Late buffer reports find no preview and start nothing.
  const int stoppedAt = form->ProgressBar->Position();
  pumpUntil(stoppedAt + 1, 600);
  EXPECT_EQ(PreviewHandle, -1);
  EXPECT_EQ(form->ProgressBar->Position(), stoppedAt);
}

}  // namespace
