// Fault drills on the serial line, through the window's handlers and a real
// pseudo-terminal: the device going away in the middle of a download or an
// upload (the module stand-in closes its end, which gives the errors of a
// USB adapter pulled out), a module that stays silent, one that answers
// garbage, and one that floods the line while the port is being drained.
//
// After every fault: the operation's own notice, the port handle released
// (UartHandle -1 and no descriptor left on the device), the window and its
// controls usable, and whatever had arrived kept.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "link/uart.h"
#include "list/duration.h"
#include "sim/module_sim.h"
#include "tests/link_support.h"
#include "tests/support/window_fixture.h"
#include "window/window_link.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const QString kSendFailed = QStringLiteral("串口发送失败，终止下载！");
const QString kDownloaded = QStringLiteral("下载结束，请观察模块指示灯以确定是否下载成功！");
const QString kUploadFailed = QStringLiteral("串口通信失败或数据异常，终止上传！");
const QString kTestFailed = QStringLiteral("通信测试失败，请检查串口连接是否正常或模块是否下载模式？");

// True while some descriptor of this process is open on the device.
bool HoldsDevice(const std::string& device) {
  bool held = false;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d)) {
      char target[256] = {};
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && device == target) held = true;
    }
    ::closedir(d);
  }
  return held;
}

// A far end of our own, for what the module stand-in does not play: silence,
// garbage for every byte received, or a flood of stale bytes from the moment
// the port opens. After a flood it answers the probe as an 8 Mbit module.
class FarEnd {
 public:
  enum class Mode { Silent, Garbage, Flood };

  FarEnd(Mode mode, const std::string& link, std::chrono::milliseconds flood = {}) : mode_(mode), flood_(flood) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    ::grantpt(master_);
    ::unlockpt(master_);
    char name[128] = {};
    ::ptsname_r(master_, name, sizeof name);
    device_ = name;
    termios t{};
    ::tcgetattr(master_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master_, TCSANOW, &t);
    fs::remove(link);
    fs::create_symlink(device_, link);
    thread_ = std::thread([this] { Loop(); });
  }
  ~FarEnd() {
    stop_ = true;
    thread_.join();
    ::close(master_);
  }
  const std::string& Device() const { return device_; }
  // Bytes the tool has sent, and when the first probe byte came.
  std::string Received() const {
    std::lock_guard lock(mu_);
    return received_;
  }
  Clock::time_point FirstProbe() const {
    std::lock_guard lock(mu_);
    return firstProbe_;
  }
  Clock::time_point FloodEnd() const {
    std::lock_guard lock(mu_);
    return floodEnd_;
  }
  // The longest this end went without a turn while flooding: a machine too
  // busy to run it for 100 ms lets the line fall quiet in the middle.
  std::chrono::milliseconds LongestFloodGap() const {
    std::lock_guard lock(mu_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(longestGap_);
  }

 private:
  void Loop() {
    bool open = false;
    unsigned x = 12345;
    std::string out;  // waiting to be written
    Clock::time_point lastTurn = Clock::now();
    while (!stop_) {
      pollfd p{master_, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
      ::poll(&p, 1, 5);
      if (p.revents & POLLHUP) {  // nobody holds the device
        open = false;
        out.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      const Clock::time_point now = Clock::now();
      if (mode_ == Mode::Flood && open && now < floodEnd_) {
        std::lock_guard lock(mu_);
        longestGap_ = std::max(longestGap_, now - lastTurn);
      }
      lastTurn = now;
      if (!open) {
        open = true;
        std::lock_guard lock(mu_);
        if (mode_ == Mode::Flood && floodEnd_ == Clock::time_point{}) floodEnd_ = now + flood_;
      }
      char buf[512];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      for (ssize_t i = 0; i < n; ++i) {
        std::lock_guard lock(mu_);
        received_ += buf[i];
        if (buf[i] == '\x5A' && firstProbe_ == Clock::time_point{}) firstProbe_ = now;
        if (mode_ == Mode::Garbage) {
          // Anything but a probe reply or a frame head.
          for (int k = 0; k < 3; ++k) {
            x = x * 1103515245u + 12345u;
            const auto b = static_cast<unsigned char>(x >> 16);
            out += static_cast<char>((b & 0xF8) == 0xA0 || b == 0x55 ? 0x11 : b);
          }
        }
        if (mode_ == Mode::Flood && buf[i] == '\x5A' && now >= floodEnd_) out += '\xA3';
      }
      if (mode_ == Mode::Flood && now < floodEnd_ && out.size() < 4096) out.append(1024, '\xA5');
      if (!out.empty()) {
        const ssize_t w = ::write(master_, out.data(), out.size());
        if (w > 0) out.erase(0, static_cast<std::size_t>(w));
      }
    }
  }

  Mode mode_;
  std::chrono::milliseconds flood_;
  int master_ = -1;
  std::string device_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::string received_;
  Clock::time_point firstProbe_{};
  Clock::time_point floodEnd_{};
  Clock::duration longestGap_{};
};

class LinkDrill : public WindowTest {
 protected:
  // The design's download, which ends at directory page 0.
  void SetUp() override {
    WindowTest::SetUp();
    form->CheckVerify->setChecked(false);
  }
  void TearDown() override {
    WindowTest::TearDown();
    sim.reset();
    far.reset();
    unsetenv("ORVEL_COM1");
  }
  std::string Com1() const { return dir / "com1"; }
  void StartModule(SimOptions o = {}) {
    sim.reset();
    o.linkPath = Com1();
    o.eraseMs = 0;
    sim = std::make_unique<ModuleSim>(o);
    ASSERT_TRUE(sim->Start());
    setenv("ORVEL_COM1", Com1().c_str(), 1);
  }
  void StartFarEnd(FarEnd::Mode mode, std::chrono::milliseconds flood = {}) {
    far = std::make_unique<FarEnd>(mode, Com1(), flood);
    setenv("ORVEL_COM1", Com1().c_str(), 1);
  }
  void AddSound(const std::string& name, const std::string& bytes) {
    WriteFileBytes(dir / ("download/" + name), bytes);
    form->AddSoundRow(QString::fromStdString("download\\" + name), static_cast<qint64>(bytes.size()) - 16,
                      RowRateOfCode(static_cast<uint8_t>(bytes[4])));
  }
  // The state every fault must leave: port released, window usable.
  void ExpectReleased(const std::string& device) {
    EXPECT_EQ(UartHandle, -1);
    EXPECT_FALSE(HoldsDevice(device)) << device;
    EXPECT_TRUE(form->isEnabled());
    EXPECT_EQ(form->BtnDownload->text(), QStringLiteral("开始下载"));
    for (QWidget* w : {static_cast<QWidget*>(form->BtnBrowse), static_cast<QWidget*>(form->BtnInput),
                       static_cast<QWidget*>(form->BtnOutput), static_cast<QWidget*>(form->BtnClear),
                       static_cast<QWidget*>(form->BtnTest), static_cast<QWidget*>(form->BtnPlay),
                       static_cast<QWidget*>(form->BtnWave), static_cast<QWidget*>(form->BtnUpload),
                       static_cast<QWidget*>(form->UartPort), static_cast<QWidget*>(form->UartBaud),
                       static_cast<QWidget*>(form->EditSaveName), static_cast<QWidget*>(form->ProductType),
                       static_cast<QWidget*>(form->FileList)})
      EXPECT_TRUE(w->isEnabled()) << w->metaObject()->className();
  }

  std::unique_ptr<ModuleSim> sim;
  std::unique_ptr<FarEnd> far;
};

TEST_F(LinkDrill, DeviceGoneMidDownloadEndsItAndReleasesThePort) {
  StartModule();
  const std::string sounds[] = {SoundFileBytes(1, 100, 1), SoundFileBytes(3, 100, 2), SoundFileBytes(0, 100, 3)};
  for (int i = 0; i < 3; ++i) AddSound("s" + std::to_string(i) + ".bin", sounds[i]);
  form->UartBaud->setCurrentIndex(3);  // a pump every 32 page frames
  const std::string device = sim->DevicePath();
  int pumps = 0;
  QString captionAtLoss;
  tk.onPump = [&] {
    // 10 pumps in the erase wait, then one per 32 frames: gone after frame 64.
    if (++pumps == 12) {
      captionAtLoss = form->LabelProgress->text();
      sim->Stop();
    }
  };
  tk.Answer(1);
  form->BtnDownloadClick(form->BtnDownload);
  tk.onPump = nullptr;
  EXPECT_EQ(captionAtLoss, QStringLiteral("下载进度："));
  EXPECT_EQ(tk.notices, QStringList{kSendFailed});
  EXPECT_EQ(form->ProgressBar->Position(), 64);  // no frame counted after the loss
  ExpectReleased(device);
  // The list and its files are untouched.
  EXPECT_EQ(RowPaths(), (QStringList{"download\\s0.bin", "download\\s1.bin", "download\\s2.bin"}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadFileBytes(dir / ("download/s" + std::to_string(i) + ".bin")), sounds[i]);

  // The adapter plugged in again: the next download goes through.
  StartModule();
  tk.notices.clear();
  tk.Answer(1);
  form->BtnDownloadClick(form->BtnDownload);
  EXPECT_EQ(tk.notices, QStringList{kDownloaded});
  ASSERT_TRUE(sim->WaitForCloses(1));
  EXPECT_TRUE(sim->Downloads().at(0).complete);
  ExpectReleased(sim->DevicePath());
}

TEST_F(LinkDrill, DeviceGoneMidUploadKeepsTheWholePagesReceived) {
  // Paced at the line rate, so the module is still streaming when it goes.
  SimOptions o;
  o.baud = 460800;
  o.pace = true;
  StartModule(o);
  const std::vector<FlashEntry> entries = {{1, 16, 40}, {2, 56, 300}, {0, 356, 40}};
  const std::vector<uint8_t> flash = FlashImage(sim->CapacityPages(), entries);
  sim->SetFlash(flash);
  form->UartBaud->setCurrentIndex(3);
  form->EditSaveName->setText(QStringLiteral("up"));
  const std::string device = sim->DevicePath();
  tk.onPump = [&] {
    if (form->ProgressBar->Position() == 5) sim->Stop();  // at page 80, inside the second sound
  };
  const Clock::time_point start = Clock::now();
  form->BtnUploadClick(form->BtnUpload);
  const auto took = Clock::now() - start;
  tk.onPump = nullptr;
  EXPECT_EQ(tk.notices, QStringList{kUploadFailed});
  EXPECT_LT(took, std::chrono::seconds(20));
  ExpectReleased(device);

  // The first sound whole, the second kept aside with the whole pages that
  // came before the loss (what the line still held may follow), no third
  // file.
  EXPECT_EQ(RowPaths(), (QStringList{"upload\\up001.bin", "upload\\up002.bin.partial"}));
  const std::string header1 = {'B', 'I', 'N', ' ', '\x01'};
  EXPECT_EQ(ReadFileBytes(dir / "upload/up001.bin"), header1 + std::string(11, '\0') + FlashPages(flash, 16, 40));
  EXPECT_FALSE(fs::exists(dir / "upload/up002.bin"));
  const std::string second = ReadFileBytes(dir / "upload/up002.bin.partial");
  ASSERT_GE(second.size(), 16u);
  ASSERT_EQ((second.size() - 16) % 256, 0u) << "a page cut in the middle";
  const int pages = static_cast<int>((second.size() - 16) / 256);
  EXPECT_GE(pages, 80 - 56);
  EXPECT_LT(pages, 300);
  EXPECT_EQ(second.substr(16), FlashPages(flash, 56, pages));
  EXPECT_FALSE(fs::exists(dir / "upload/up003.bin"));
}

TEST_F(LinkDrill, SilentModuleEndsTheUploadAfterTheByteTimeOut) {
  StartFarEnd(FarEnd::Mode::Silent);
  form->AddSoundRow(QStringLiteral("download\\kept.bin"), 256, 8000);
  form->EditSaveName->setText(QStringLiteral("quiet"));
  const Clock::time_point start = Clock::now();
  form->BtnUploadClick(form->BtnUpload);
  const auto took = Clock::now() - start;
  EXPECT_EQ(tk.notices, QStringList{kUploadFailed});
  // Ten reads of 100 ms for the first byte, after the drain's own 100 ms.
  EXPECT_GE(took, std::chrono::milliseconds(1000));
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_EQ(far->Received(), std::string("\x55\xAA\x01\x00\x00\x01", 6));
  EXPECT_EQ(RowPaths(), QStringList{"download\\kept.bin"});
  EXPECT_TRUE(NamesIn(dir / "upload").empty());  // the name's check made nothing
  ExpectReleased(far->Device());
}

TEST_F(LinkDrill, GarbageOnTheLineIsNeitherAReplyNorAFrame) {
  StartFarEnd(FarEnd::Mode::Garbage);
  form->AddSoundRow(QStringLiteral("download\\kept.bin"), 256, 8000);
  form->UartBaud->setCurrentIndex(2);
  form->ProductType->setCurrentIndex(1);

  form->BtnTestClick(form->BtnTest);
  EXPECT_EQ(tk.notices, QStringList{kTestFailed});
  EXPECT_EQ(form->UartBaud->currentIndex(), 0);
  EXPECT_EQ(form->ProductType->currentIndex(), 1);
  ExpectReleased(far->Device());

  tk.notices.clear();
  form->EditSaveName->setText(QStringLiteral("junk"));
  const Clock::time_point start = Clock::now();
  form->BtnUploadClick(form->BtnUpload);
  EXPECT_EQ(tk.notices, QStringList{kUploadFailed});
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));  // judged on its head, not timed out
  EXPECT_EQ(RowPaths(), QStringList{"download\\kept.bin"});
  ExpectReleased(far->Device());
}

TEST_F(LinkDrill, FloodDuringTheDrainIsSwallowedBeforeTheProbe) {
  // Every flooded byte would read as a 32 Mbit reply; the module's own
  // answer once it falls quiet says 8 Mbit. A try in which the flooding end
  // itself stalled long enough to let the line fall quiet proves nothing and
  // is made again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    StartFarEnd(FarEnd::Mode::Flood, std::chrono::milliseconds(1500));
    tk.notices.clear();
    const Clock::time_point start = Clock::now();
    form->BtnTestClick(form->BtnTest);
    const auto took = Clock::now() - start;
    if (far->LongestFloodGap() >= std::chrono::milliseconds(80)) continue;
    EXPECT_EQ(tk.notices, QStringList{QStringLiteral("通信测试成功，模块存储容量：8Mb，可以进行下载！")});
    EXPECT_EQ(form->ProductType->currentIndex(), 1);
    EXPECT_EQ(form->UartBaud->currentIndex(), 0);
    // The open waited for the line to fall quiet, and only then probed.
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_GE(far->FirstProbe(), far->FloodEnd());
    EXPECT_EQ(far->Received(), "\x5A");
    ExpectReleased(far->Device());
    return;
  }
  GTEST_SKIP() << "the machine was too busy to keep the line flooded";
}

}  // namespace
