// The link's handlers in the window: link test, download and upload against
// the module stand-in on a real pseudo-terminal.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "link/dir_image.h"
#include "link/frames.h"
#include "list/duration.h"
#include "sim/module_sim.h"
#include "tests/link_support.h"
#include "tests/support/window_fixture.h"
#include "window/window_link.h"

namespace {

// The notices are compared as whole strings, so a changed character in the window's wording fails
// the cases that expect it. A test compares the full list of notices, which also catches an extra
// or a repeated one.
const QString kSuccess = QStringLiteral("下载结束，请观察模块指示灯以确定是否下载成功！");
const QString kSendFailed = QStringLiteral("串口发送失败，终止下载！");
const QString kUploadFailed = QStringLiteral("串口通信失败或数据异常，终止上传！");
const QString kConfirm = QStringLiteral("下载将自动擦除全部数据，继续下载吗？");
const QString kDownloadStopped = QStringLiteral("用户强制终止，下载失败！");
const QString kVerifyStopped = QStringLiteral("用户强制终止，校验失败！");
const QString kRefused = QStringLiteral("正在下载数据，无法关闭程序！");

// The count takes in directory page 0: a set whose pages run from 0 to 24 is reported as 25 pages.
// ReadBackBroken below takes a page number instead, counted from 0.
QString Checked(int pages) {
  return QStringLiteral("下载成功，校验通过：模块中的全部%1页数据与下载的数据一致！").arg(pages);
}
QString ReadBackBroken(int page) { return QStringLiteral("校验第%1页时串口通信失败或数据异常，终止校验！").arg(page); }

// The text of one row in FileList, columns 1 to 4. The defaulted comparison lets whole lists be
// compared in one EXPECT_EQ.
struct Row {
  QString path, bytes, rate, duration;
  bool operator==(const Row&) const = default;
};

// Both ends are included, so Range(1, 63) holds 63 numbers; a last below first gives an empty
// list.
std::vector<int> Range(int first, int last) {
  std::vector<int> v;
  for (int p = first; p <= last; ++p) v.push_back(p);
  return v;
}

// A port whose writes fail for good once failAfter bytes have gone.
class FailingSys : public UartSys {
 public:
  // The object registers itself for the whole process and takes itself out again when it goes. It
  // must therefore live just around the handler under test, with one such object at a time.
  explicit FailingSys(std::size_t failAfter) : failAfter_(failAfter) { SetUartSys(this); }
  ~FailingSys() override { SetUartSys(nullptr); }
  ssize_t Write(int fd, const void* data, std::size_t count) override {
    // Once the budget is spent each further write reports EIO, so a caller that retries the rest
    // of a short write meets a lasting error rather than a pause.
    if (written_ >= failAfter_) {
      errno = EIO;
      return -1;
    }
    // The write that crosses the limit is cut to what is left of the budget. With failAfter 4, a
    // six-byte frame offered at once puts at most 4 bytes on the line, and the write after those 4
    // fails.
    const ssize_t n = UartSys::Write(fd, data, std::min(count, failAfter_ - written_));
    if (n > 0) written_ += static_cast<std::size_t>(n);
    return n;
  }

 private:
  std::size_t failAfter_;
  std::size_t written_ = 0;
};

// Another process holding a device, until the object goes.
class OtherHolder {
 public:
  explicit OtherHolder(const std::string& device) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release_), 0);
    child_ = fork();
    if (child_ == 0) {
      // The child must drop its own copy of the write end. Otherwise its read below would never
      // see the end of the pipe when the parent closes its copy, and the destructor would wait for
      // ever.
      close(release_[1]);
      const int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
      // LOCK_NB keeps the child from hanging on a device that is locked already; it answers 'n'
      // instead, and the parent's check on 'y' fails the test.
      const char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      [[maybe_unused]] ssize_t w = write(ready[1], &ok, 1);
      char c;
      [[maybe_unused]] ssize_t r = read(release_[0], &c, 1);
      // _exit leaves without running the exit handlers or flushing the stdio buffers the child
      // copied from the test process, so no test output appears twice.
      _exit(0);
    }
    char ok = 0;
    EXPECT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    close(ready[0]);
    close(ready[1]);
    close(release_[0]);
  }
  ~OtherHolder() {
    // Closing the last write end ends the child's read, and the child exits. Waiting for it makes
    // sure its descriptor, and the lock with it, is gone before the next case opens the port, and
    // leaves no zombie.
    close(release_[1]);
    waitpid(child_, nullptr, 0);
  }

 private:
  pid_t child_ = -1;
  int release_[2] = {-1, -1};
};

// Joins the window of WindowTest to a module on a pseudo-terminal. A case starts the module, fills
// the list, queues the answers the window will ask for and calls a handler directly; it then waits
// for the module to see the port close before it reads what the module recorded.
class LinkWindowTest : public WindowTest {
 public:
  // The cases' set-up steps reach the fixture through a reference.
  using WindowTest::dir;
  using WindowTest::form;
  using WindowTest::tk;

  // The design's download, as the cases below check it, is the one without
  // the read-back; the read-back's own cases tick 下载后校验.
  void SetUp() override {
    // The base set-up has to come first, since the form it provides is used on the next line.
    WindowTest::SetUp();
    form->CheckVerify->setChecked(false);
  }
  // The base is torn down while the module still exists, so the far end of the port outlasts the
  // window. The variables are process-wide and would otherwise carry a device path over into the
  // next test.
  void TearDown() override {
    WindowTest::TearDown();
    sim.reset();
    unsetenv("ORVEL_COM1");
    unsetenv("ORVEL_COM2");
  }

  // A module on COM1, erasing at once unless told otherwise.
  void StartModule(SimOptions o = {}) {
    // The old module goes before the new one starts, because both use the same link path. A fresh
    // module also starts its log and its close count anew, which is why the cases in a loop can
    // each wait for close number 1.
    sim.reset();
    o.linkPath = dir / "com1";
    // The default is read from a fresh SimOptions, so a case that asks for exactly that value gets
    // 0 as well.
    if (o.eraseMs == SimOptions{}.eraseMs) o.eraseMs = 0;
    sim = std::make_unique<ModuleSim>(o);
    // A fatal failure here returns from this helper alone: ORVEL_COM1 is then not set, and the
    // calling test goes on.
    ASSERT_TRUE(sim->Start());
    setenv("ORVEL_COM1", o.linkPath.c_str(), 1);
  }

  // A sound file under download/ and its row.
  void AddSound(const std::string& name, const std::string& bytes) {
    // The file lies under download/ with a slash, while its row carries a backslash path. The
    // row's size leaves out the 16-byte header, and its rate comes from the code in byte 4, so
    // bytes must be at least five long. A sound of 3 pages is 784 bytes and gives a row of 768.
    WriteFileBytes(dir / ("download/" + name), bytes);
    form->AddSoundRow(QString::fromStdString("download\\" + name), static_cast<qint64>(bytes.size()) - 16,
                      RowRateOfCode(static_cast<uint8_t>(bytes[4])));
  }

  // Reads the cells as the user sees them, so a wrong format shows up as well as a wrong value.
  // Column 0 is left out.
  std::vector<Row> Rows() const {
    std::vector<Row> rows;
    for (int r = 0; r < form->FileList->rowCount(); ++r)
      rows.push_back({form->FileList->item(r, 1)->text(), form->FileList->item(r, 2)->text(),
                      form->FileList->item(r, 3)->text(), form->FileList->item(r, 4)->text()});
    return rows;
  }

  // The widgets a running download disables. BtnDownload is missing on purpose: it stays enabled
  // during the download as the stop button. ExpectIdle uses the same list to see them enabled
  // again.
  std::vector<QWidget*> DownloadLocked() const {
    return {form->BtnBrowse, form->BtnInput, form->BtnOutput, form->BtnClear, form->BtnTest,
            form->BtnPlay, form->BtnWave, form->BtnUpload, form->UartPort, form->UartBaud,
            form->EditSaveName, form->ProductType, form->FileList, form->CheckVerify};
  }

  // After every link operation: port closed and left as it was found, the
  // window usable again.
  void ExpectIdle() {
    // The module must be running, as its line settings are read here. Where the port was opened,
    // the callers wait for its close first.
    EXPECT_EQ(UartHandle, -1);
    const termios t = sim->LineSettings();
    // The pseudo-terminal stands at 9600 before the window opens it, a rate none of the link's
    // four settings uses, so a rate left over from the transfer would show here.
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(form->BtnDownload->text(), QStringLiteral("开始下载"));
    EXPECT_TRUE(form->isEnabled());
    for (QWidget* w : DownloadLocked()) EXPECT_TRUE(w->isEnabled()) << w->metaObject()->className();
  }

  // Counts download and read commands alike, one for each log line that holds the event; probes
  // are logged under another event and do not count.
  int CommandsSeen() const {
    int n = 0;
    for (const std::string& line : sim->Lines()) n += line.find("\"event\":\"command\"") != std::string::npos;
    return n;
  }

  // Read commands the module saw: a read-back's, or an upload's.
  int ReadsSeen() const {
    // The whole line is compared, not a part of it: count 0 marks a read command, while a
    // download's command carries its number of pages, such as 64.
    const std::vector<std::string> lines = sim->Lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), "{\"event\":\"command\",\"count\":0}"));
  }

  std::unique_ptr<ModuleSim> sim;
};

// ------------------------------------------------------------- link test

TEST_F(LinkWindowTest, LinkTestFindsTheRateAndTheModel) {
  // The rates are tried from 57600 upwards, in the order of the UartBaud entries, and the search
  // ends at the first valid answer. So a module found at index 3 has seen 4 probes. The capacity
  // doubles with each reply code from 0xA0, which is 1Mb: 0xA2 is 4Mb, 0xA6 is 64Mb. A valid code
  // whose size has no entry in ProductType clears the selection.
  struct Case {
    const char* name;
    int baud;
    int reply;     // -1: the module's own
    bool silent;
    QString notice;
    int baudIndex;     // UartBaud afterwards
    int productIndex;  // ProductType afterwards; -1 cleared
    int probes;        // rates tried
  } cases[] = {
      {"only at 57600", 57600, -1, false, QStringLiteral("通信测试成功，模块存储容量：4Mb，可以进行下载！"), 0, 0, 1},
      {"only at 460800", 460800, 0xA6, false, QStringLiteral("通信测试成功，模块存储容量：64Mb，可以进行下载！"), 3, 4, 4},
      {"reply 0xA2", 115200, 0xA2, false, QStringLiteral("通信测试成功，模块存储容量：4Mb，可以进行下载！"), 1, 0, 2},
      {"reply 0xA0", 115200, 0xA0, false, QStringLiteral("通信测试成功，模块存储容量：1Mb，可以进行下载！"), 1, -1, 2},
      {"reply 0xA7", 230400, 0xA7, false, QStringLiteral("通信测试成功，模块存储容量：128Mb，可以进行下载！"), 2, -1, 3},
      {"reply 0xA8 is no answer", 115200, 0xA8, false,
       QStringLiteral("通信测试失败，请检查串口连接是否正常或模块是否下载模式？"), 0, 3, 4},
      {"not at all", 115200, -1, true, QStringLiteral("通信测试失败，请检查串口连接是否正常或模块是否下载模式？"), 0, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimOptions o;
    o.baud = c.baud;
    o.replyByte = c.reply;
    o.silent = c.silent;
    StartModule(o);
    form->UartBaud->setCurrentIndex(2);
    // No successful case ends at index 3, so a selection left unchanged by mistake would show. The
    // two failing cases expect it to stay at 3, while the rate they leave is the first one.
    form->ProductType->setCurrentIndex(3);
    tk.notices.clear();
    form->BtnTestClick(form->BtnTest);
    EXPECT_EQ(tk.notices, QStringList{c.notice});
    EXPECT_EQ(form->UartBaud->currentIndex(), c.baudIndex);
    EXPECT_EQ(form->ProductType->currentIndex(), c.productIndex);
    // The log is read after the module has seen the close, so that the last probe is in it.
    ASSERT_TRUE(sim->WaitForCloses(1));
    int probes = 0;
    // The module logs a probe at each rate tried, answered or not; that is why the silent module
    // still shows 4.
    for (const std::string& line : sim->Lines()) probes += line.find("\"event\":\"probe\"") != std::string::npos;
    EXPECT_EQ(probes, c.probes);
    ExpectIdle();
  }
}

TEST_F(LinkWindowTest, PortsThatCannotBeUsedAreReported) {
  StartModule();
  struct Case {
    const char* name;
    int port;  // UartPort index
    bool held;
    QString notice;
  } cases[] = {
      {"no such device", 1, false, QStringLiteral("COM2串口不存在、被占用或无法使用！")},
      {"held by another process", 0, true, QStringLiteral("COM1串口不存在、被占用或无法使用！")},
  };
  // COM2 is given a path where nothing exists, so the open itself fails; for COM1 the device
  // exists, but another process has it locked.
  setenv("ORVEL_COM2", (dir / "no-such-port").c_str(), 1);
  using Handler = void (TForm1::*)(QObject*);
  for (const Case& c : cases) {
    for (Handler h : {&TForm1::BtnTestClick, &TForm1::BtnDownloadClick, &TForm1::BtnUploadClick}) {
      SCOPED_TRACE(c.name);
      std::unique_ptr<OtherHolder> holder;
      // The holder belongs to one handler's turn. It goes at the end of the loop body and frees
      // the device before the next turn takes it again.
      if (c.held) holder = std::make_unique<OtherHolder>(sim->DevicePath());
      form->UartPort->setCurrentIndex(c.port);
      form->UartBaud->setCurrentIndex(2);
      // The row is added once and has to survive the six turns: a handler that cannot open its
      // port must not touch the list.
      if (form->SoundRowCount() == 0) AddSound("a.bin", SoundFileBytes(1, 2));
      tk.notices.clear();
      tk.Answer(1);
      // The download asks for confirmation before it opens the port, so it needs one answer; the
      // other two handlers ask nothing. Cutting the queue to that length also keeps an answer from
      // reaching a later turn.
      tk.answers.resize(h == &TForm1::BtnDownloadClick ? 1 : 0);
      (form.get()->*h)(nullptr);
      EXPECT_EQ(tk.notices, QStringList{c.notice});
      EXPECT_EQ(UartHandle, -1);
      EXPECT_EQ(form->SoundRowCount(), 1);  // the upload's list is untouched
      if (h == &TForm1::BtnTestClick) {
        EXPECT_EQ(form->UartBaud->currentIndex(), 0);  // it starts at 57600
      }
    }
  }
  // Neither the absent port nor the locked one let a command through to the module.
  EXPECT_EQ(CommandsSeen(), 0);
}

// The window's port under the names its design gives it: a probe goes out
// and its answer comes back at the rate set after opening, and closing
// leaves the line as it was found.
TEST_F(LinkWindowTest, TheWindowsPortCallsReachTheModule) {
  StartModule();
  ASSERT_TRUE(OpenUart("COM1", 57600));
  EXPECT_NE(UartHandle, -1);
  // The rate is changed on the open port on purpose: the log line checked below must show 115200,
  // not the 57600 given to OpenUart. The reply 162 in that line is 0xA2.
  ASSERT_TRUE(SetUartBaud(115200));
  const uint8_t probe = kProbeByte;
  ASSERT_EQ(UartWrite(&probe, 1), 1);
  uint8_t reply = 0;
  EXPECT_EQ(UartRead(&reply, 1), 1);
  EXPECT_EQ(reply, 0xA2);
  CloseUart();
  ASSERT_TRUE(sim->WaitForCloses(1));
  const std::vector<std::string> lines = sim->Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "{\"event\":\"probe\",\"baud\":115200,\"reply\":162}"), lines.end());
  ExpectIdle();
}

// -------------------------------------------------------------- download

TEST_F(LinkWindowTest, DownloadThenUploadGivesTheSameSoundsBack) {
  StartModule();
  // The pages come to 3 + 0 + 40 + 5 = 48, and with the 16 directory pages to 64, the figure
  // expected for the bar and the command. The second sound has no pages, so an empty entry has to
  // survive the round trip too.
  const std::string sounds[] = {SoundFileBytes(1, 3, 1), SoundFileBytes(3, 0, 2), SoundFileBytes(2, 40, 3),
                                SoundFileBytes(0, 5, 4)};
  for (int i = 0; i < 4; ++i) AddSound("s" + std::to_string(i) + ".bin", sounds[i]);
  form->UartBaud->setCurrentIndex(3);
  // Kept before the transfer because the upload replaces the list; the sizes, rates and durations
  // are compared with these afterwards.
  const std::vector<Row> downloaded = Rows();

  tk.Answer(1);
  form->BtnDownloadClick(form->BtnDownload);
  EXPECT_EQ(tk.questions, QStringList{kConfirm});
  EXPECT_EQ(tk.notices, QStringList{kSuccess});
  EXPECT_EQ(tk.sleptMs, 10 * 1000);  // the erase wait of the 4 Mbit model
  EXPECT_EQ(form->LabelProgress->text(), QStringLiteral("下载进度："));
  EXPECT_EQ(form->ProgressBar->Max(), 64);
  EXPECT_EQ(form->ProgressBar->Position(), 64);  // full once page 0 has gone
  ASSERT_TRUE(sim->WaitForCloses(1));
  ExpectIdle();

  const std::vector<SimDownload> d = sim->Downloads();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].count, 64);
  std::vector<int> order = Range(1, 63);
  // Directory page 0 is sent after the other pages. A download that breaks off earlier therefore
  // never counts as complete, which the cases for stops and failures rely on.
  order.push_back(0);
  EXPECT_EQ(d[0].pages, order);
  // The three counts are added so that one comparison with 0 covers them; a fault in any of them
  // makes the sum non-zero.
  EXPECT_EQ(d[0].checksumErrors + d[0].orderErrors + d[0].syncErrors, 0);
  EXPECT_TRUE(d[0].lostPages.empty());
  EXPECT_TRUE(d[0].complete);

  tk.notices.clear();
  form->EditSaveName->setText(QStringLiteral("voice"));
  form->BtnUploadClick(form->BtnUpload);
  EXPECT_EQ(tk.notices, QStringList{QStringLiteral("上传成功，总共生成4个音频文件！")});
  EXPECT_EQ(form->LabelProgress->text(), QStringLiteral("上传进度："));
  EXPECT_EQ(form->ProgressBar->Position(), form->ProgressBar->Max());
  ASSERT_TRUE(sim->WaitForCloses(2));
  ExpectIdle();
  std::vector<Row> uploaded = Rows();
  ASSERT_EQ(uploaded.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const QString path = QStringLiteral("upload\\voice00%1.bin").arg(i + 1);
    EXPECT_EQ(uploaded[i], (Row{path, downloaded[i].bytes, downloaded[i].rate, downloaded[i].duration}));
    // The files are compared byte by byte, header included, so the rate code and the padding have
    // to come back too, not just the sound data.
    EXPECT_EQ(ReadFileBytes(RowFile(path)), sounds[i]);
  }
}

TEST_F(LinkWindowTest, DownloadPumpsAtTheIntervalOfItsRate) {
  StartModule();
  AddSound("a.bin", SoundFileBytes(1, 3));
  AddSound("b.bin", SoundFileBytes(2, 2));
  form->UartBaud->setCurrentIndex(0);
  std::vector<std::pair<QString, int>> seen;  // caption and position at each pump
  std::vector<bool> closable;
  tk.onPump = [&] {
    // One entry for each time the window lets events through. The download pumps once a second
    // during the erase wait and, at 57600, after every fourth page.
    seen.emplace_back(form->LabelProgress->text(), form->ProgressBar->Position());
    EXPECT_EQ(form->BtnDownload->text(), QStringLiteral("停止下载"));
    EXPECT_TRUE(form->BtnDownload->isEnabled());
    for (QWidget* w : DownloadLocked()) EXPECT_FALSE(w->isEnabled());
    // Starts as true, so a handler that does not touch it counts as letting the window close.
    bool canClose = true;
    form->FormCloseQuery(form.get(), canClose);
    closable.push_back(canClose);
  };
  tk.Answer(1);
  form->BtnDownloadClick(form->BtnDownload);

  std::vector<std::pair<QString, int>> expected;
  // Ten erase seconds give positions 0 to 9. The set has 16 + 3 + 2 = 21 pages, so sending pumps
  // at 4, 8, 12, 16 and 20, and page 0, the 21st frame, brings no pump of its own. Together these
  // are the 15 refusals expected below.
  for (int s = 0; s < 10; ++s) expected.emplace_back(QStringLiteral("擦除进度："), s);
  for (int p : {4, 8, 12, 16, 20}) expected.emplace_back(QStringLiteral("下载进度："), p);
  EXPECT_EQ(seen, expected);
  // The close query refuses while the port is open, and the download goes on.
  EXPECT_EQ(closable, std::vector<bool>(15, false));
  QStringList notices(15, QStringLiteral("正在下载数据，无法关闭程序！"));
  notices << kSuccess;
  EXPECT_EQ(tk.notices, notices);
  ASSERT_TRUE(sim->WaitForCloses(1));
  std::vector<int> order = Range(1, 20);
  order.push_back(0);
  EXPECT_EQ(sim->Downloads().at(0).pages, order);
  ExpectIdle();
  bool canClose = true;
  tk.notices.clear();
  form->FormCloseQuery(form.get(), canClose);
  EXPECT_TRUE(canClose);
  EXPECT_TRUE(tk.notices.isEmpty());
}

TEST_F(LinkWindowTest, CapacityIsCheckedBeforeThePortOpens) {
  StartModule();
  // 16 directory pages, 2031 pages here and 1 in the next sound make 2048, which at 256 bytes a
  // page is exactly 4 Mbit. The limit itself must still be accepted.
  AddSound("big.bin", SoundFileBytes(3, 2048 - 16 - 1));
  AddSound("one.bin", SoundFileBytes(3, 1));
  form->UartBaud->setCurrentIndex(3);
  tk.Answer(1);
  form->BtnDownloadClick(form->BtnDownload);  // T = 2048: exactly the capacity
  EXPECT_EQ(tk.notices, QStringList{kSuccess});
  ASSERT_TRUE(sim->WaitForCloses(1));
  ASSERT_EQ(sim->Downloads().size(), 1u);
  EXPECT_EQ(sim->Downloads()[0].pages.size(), 2048u);
  EXPECT_TRUE(sim->Downloads()[0].complete);

  AddSound("more.bin", SoundFileBytes(3, 1));  // T = 2049
  tk.notices.clear();
  tk.Answer(1);
  form->BtnDownloadClick(form->BtnDownload);
  EXPECT_EQ(tk.notices, QStringList{QStringLiteral("超出了所选产品型号的存储容量，终止下载！")});
  // Both counts still stand at the first download's values: the refused one neither sent a command
  // nor opened the port.
  EXPECT_EQ(CommandsSeen(), 1);
  EXPECT_EQ(sim->Closes(), 1);

  form->ProductType->setCurrentIndex(1);  // 8 Mbit holds it
  tk.notices.clear();
  tk.Answer(1);
  form->BtnDownloadClick(form->BtnDownload);
  EXPECT_EQ(tk.notices, QStringList{kSuccess});
  // sleptMs adds up over the test: 10 seconds for the first download and 20 for the larger model.
  // The refused one in between waited for nothing.
  EXPECT_EQ(tk.sleptMs, 10000 + 20000);
  ASSERT_TRUE(sim->WaitForCloses(2));
  ExpectIdle();
}

TEST_F(LinkWindowTest, DownloadRefusedBeforeThePortOpens) {
  struct Case {
    const char* name;
    // Leaves the list and the model as the case needs them, on top of an emptied list and model 0.
    // In both file cases the first sound is good, so the fault in the second must be found before
    // the port opens. The bad file has one byte too many to be a header and whole pages.
    std::function<void(LinkWindowTest&)> setUp;
    bool asked;
    QString notice;  // empty: none
  } cases[] = {
      {"empty list", [](LinkWindowTest&) {}, false, QStringLiteral("没有可下载文件，请先添加音频文件！")},
      {"no model selected",
       [](LinkWindowTest& t) {
         t.AddSound("a.bin", SoundFileBytes(1, 1));
         t.form->ProductType->setCurrentIndex(-1);
       },
       false, QStringLiteral("请先选择产品型号！")},
      {"confirmation declined", [](LinkWindowTest& t) { t.AddSound("a.bin", SoundFileBytes(1, 1)); }, true, QString()},
      {"a file that is gone",
       [](LinkWindowTest& t) {
         t.AddSound("a.bin", SoundFileBytes(1, 1));
         t.form->AddSoundRow(QStringLiteral("download\\gone.bin"), 256, 8000);
       },
       true, QStringLiteral("打开文件 download\\gone.bin 失败，终止下载！")},
      {"a file that is no sound",
       [](LinkWindowTest& t) {
         t.AddSound("a.bin", SoundFileBytes(1, 1));
         t.AddSound("bad.bin", SoundFileBytes(1, 1) + "x");
       },
       true, QStringLiteral("download\\bad.bin 不是有效的音频文件，终止下载！")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartModule();
    form->ClearSoundRows();
    form->ProductType->setCurrentIndex(0);
    tk.notices.clear();
    tk.questions.clear();
    c.setUp(*this);
    // Answer 1 goes on and 2 declines; the declined case is recognised by its empty notice. Cases
    // that end before the question queue no answer.
    if (c.asked) tk.Answer(c.notice.isEmpty() ? 2 : 1);
    form->BtnDownloadClick(form->BtnDownload);
    EXPECT_EQ(tk.questions.size(), c.asked ? 1 : 0);
    EXPECT_EQ(tk.notices, c.notice.isEmpty() ? QStringList{} : QStringList{c.notice});
    // Never reset in this loop, so a 0 here also covers the earlier cases: none of them got as far
    // as the erase wait.
    EXPECT_EQ(tk.sleptMs, 0);
    EXPECT_EQ(sim->Closes(), 0);  // never opened
    EXPECT_EQ(UartHandle, -1);
    ExpectIdle();
  }
}

TEST_F(LinkWindowTest, DownloadEndsEarlyOnStopsAndFailures) {
  // T = 16 + 3 + 2 + 4 = 25 at 57600: pumps after 10 erase seconds, then
  // at page frames 4, 8, 12, ...
  struct Case {
    const char* name;
    // Pumps 1 to 10 are the erase seconds, 11 comes at page 4, 12 at page 8 and 15 at page 20.
    // Page 20 is also the last page of b.bin, so a stop there must hold at the change from one
    // file to the next.
    int atPump;  // 0: never
    std::function<void(LinkWindowTest&)> act;
    // The command frame takes 6 bytes and a page frame 262. So 6 + 262 * 5 + 100 lets pages 1 to 5
    // through and cuts the sixth, 6 + 262 * 24 + 261 leaves page 0 one byte short, and 4 cuts the
    // command itself.
    std::size_t failAfter;  // bytes the port takes; SIZE_MAX: all
    QStringList notices;
    // a.bin fills pages 16 to 18, b.bin 19 to 20 and c.bin 21 to 24. A file changed during the
    // erase wait is noticed when its turn comes: a replaced b.bin ends the download after page 18,
    // a removed c.bin after page 20. The new b.bin is well formed but has 3 pages where 2 were
    // planned.
    std::vector<int> pages;  // taken by the module
    int commands;
  } cases[] = {
      {"stop during the erase wait", 3, [](LinkWindowTest& t) { t.form->BtnDownloadClick(t.form->BtnDownload); },
       SIZE_MAX, {QStringLiteral("用户强制终止，下载失败！")}, {}, 1},
      {"stop while sending", 12, [](LinkWindowTest& t) { t.form->BtnDownloadClick(t.form->BtnDownload); }, SIZE_MAX,
       {QStringLiteral("用户强制终止，下载失败！")}, Range(1, 8), 1},
      {"stop at the last page of a file", 15, [](LinkWindowTest& t) { t.form->BtnDownloadClick(t.form->BtnDownload); },
       SIZE_MAX, {QStringLiteral("用户强制终止，下载失败！")}, Range(1, 20), 1},
      {"a file replaced meanwhile", 1,
       [](LinkWindowTest& t) { WriteFileBytes(t.dir / "download/b.bin", SoundFileBytes(2, 3)); }, SIZE_MAX,
       {QStringLiteral("download\\b.bin 不是有效的音频文件，终止下载！")}, Range(1, 18), 1},
      {"a file gone meanwhile", 1, [](LinkWindowTest& t) { std::filesystem::remove(t.dir / "download/c.bin"); },
       SIZE_MAX, {QStringLiteral("打开文件 download\\c.bin 失败，终止下载！")}, Range(1, 20), 1},
      {"short write while sending", 0, nullptr, 6 + 262 * 5 + 100, {kSendFailed}, Range(1, 5), 1},
      {"short write of page 0", 0, nullptr, 6 + 262 * 24 + 261, {kSendFailed}, Range(1, 24), 1},
      {"short write of the command frame", 0, nullptr, 4, {kSendFailed}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartModule();
    form->ClearSoundRows();
    AddSound("a.bin", SoundFileBytes(1, 3));
    AddSound("b.bin", SoundFileBytes(2, 2));
    AddSound("c.bin", SoundFileBytes(0, 4));
    form->UartBaud->setCurrentIndex(0);
    tk.notices.clear();
    int pumps = 0;
    tk.onPump = [&] {
      // The count is at least 1 when compared, so a case with atPump 0 never calls its act, which
      // is null.
      if (++pumps == c.atPump) c.act(*this);
    };
    std::unique_ptr<FailingSys> port;
    // Installed after the files and the list are ready and removed straight after the handler, so
    // the limit applies to this one download.
    if (c.failAfter != SIZE_MAX) port = std::make_unique<FailingSys>(c.failAfter);
    tk.Answer(1);
    form->BtnDownloadClick(form->BtnDownload);
    port.reset();
    // The callback refers to the loop's own pumps and c, so it must not outlive this turn.
    tk.onPump = nullptr;
    EXPECT_EQ(tk.notices, c.notices);
    ASSERT_TRUE(sim->WaitForCloses(1));
    EXPECT_EQ(CommandsSeen(), c.commands);
    const std::vector<SimDownload> d = sim->Downloads();
    // A command frame that is cut short starts no download in the module, so the number of records
    // equals the number of commands.
    ASSERT_EQ(d.size(), static_cast<std::size_t>(c.commands));
    if (!d.empty()) {
      EXPECT_EQ(d[0].pages, c.pages);
      EXPECT_FALSE(d[0].complete);  // page 0 never went
    }
    ExpectIdle();
  }
}

// A module that stops taking data after the command frame: the write that
// can no longer go through fails the download with the window's notice for
// a failed send, and the window is released.
TEST_F(LinkWindowTest, AModuleThatStopsTakingDataFailsTheDownloadAtItsWrite) {
  SimOptions o;
  // The module still takes the command, which is why one download is on record below. After that
  // nothing empties the pseudo-terminal, and it fills up under the page frames.
  o.deafAfterCommand = true;
  StartModule(o);
  AddSound("big.bin", SoundFileBytes(2, 600));  // more than a pseudo-terminal holds unread
  form->UartBaud->setCurrentIndex(3);
  tk.Answer(1);
  form->BtnDownloadClick(form->BtnDownload);
  EXPECT_EQ(tk.notices, QStringList{kSendFailed});
  ASSERT_TRUE(sim->WaitForCloses(1));
  ASSERT_EQ(sim->Downloads().size(), 1u);
  EXPECT_FALSE(sim->Downloads()[0].complete);
  ExpectIdle();
}

TEST_F(LinkWindowTest, ASoundCutShortWhileBeingSentStopsTheDownload) {
  StartModule();
  AddSound("a.bin", SoundFileBytes(1, 3));
  AddSound("big.bin", SoundFileBytes(2, 600));
  form->UartBaud->setCurrentIndex(3);
  int pumps = 0;
  tk.onPump = [&] {
    // The first ten pumps belong to the erase wait, so the cut falls when the pages are already
    // going out. The shortened file is still a header and ten whole pages; what gives it away is
    // that 600 were announced.
    if (++pumps == 11) std::filesystem::resize_file(dir / "download/big.bin", 16 + 256 * 10);
  };
  tk.Answer(1);
  form->BtnDownloadClick(form->BtnDownload);
  EXPECT_EQ(tk.notices, QStringList{QStringLiteral("download\\big.bin 不是有效的音频文件，终止下载！")});
  ASSERT_TRUE(sim->WaitForCloses(1));
  const SimDownload d = sim->Downloads().at(0);
  EXPECT_FALSE(d.complete);
  // The number of pages that got out is left open, since it depends on how far the file had been
  // read at the cut. What is fixed is that they are in order from page 1 with no gap.
  EXPECT_LT(d.pages.size(), 600u);  // what was read before the cut, and no page 0
  EXPECT_EQ(d.pages, Range(1, static_cast<int>(d.pages.size())));
  ExpectIdle();
}

// --------------------------------------------------- download, read back

// Three sounds: pages 16..18, 19..20 and 21..24, T = 25.
const std::string kCheckedSounds[] = {SoundFileBytes(1, 3, 1), SoundFileBytes(2, 2, 2), SoundFileBytes(0, 4, 3)};

// With 下载后校验 ticked the module is read back after directory page 0,
// under its own caption, and one notice tells how the download went: every
// page as sent, or the first page stored wrong (with its byte) or not come
// whole. Unticked, the design's download: its notice right after page 0,
// nothing waited but the erase, nothing read back.
TEST_F(LinkWindowTest, ACheckedDownloadEndsWithTheReadBacksVerdict) {
  struct Case {
    const char* name;
    bool ticked;
    // Sets the fault in the module's options before it starts. The faults lie in what is stored or
    // sent back, so the download itself runs its full course in each case.
    std::function<void(SimOptions&)> misbehave;
    QString notice;  // empty: the byte the module stored wrong (spoilPage, spoilByte)
    // The read-back runs from page 0 upwards, so the number of good pages equals the number of the
    // first bad one: with page 20 stored wrong, pages 0 to 19 agree and the bar stays at 20. With
    // stopAfterPage 9, ten pages arrive and page 10 is the broken one.
    int position;    // the bar at the end: pages read back whole and alike
    int reads;       // read commands the module saw
  } cases[] = {
      {"unticked: the design's download", false, [](SimOptions&) {}, kSuccess, 25, 0},
      {"every page as sent", true, [](SimOptions&) {}, Checked(25), 25, 1},
      {"a data page stored wrong", true, [](SimOptions& o) { o.spoilPage = 20, o.spoilByte = 7; }, {}, 20, 1},
      {"directory page 0 stored wrong", true, [](SimOptions& o) { o.spoilPage = 0, o.spoilByte = 3; }, {}, 0, 1},
      {"the last page stored wrong", true, [](SimOptions& o) { o.spoilPage = 24, o.spoilByte = 255; }, {}, 24, 1},
      {"a page that comes back broken", true, [](SimOptions& o) { o.badSumPage = 22; }, ReadBackBroken(22), 22, 1},
      {"a module that stops sending", true, [](SimOptions& o) { o.stopAfterPage = 9; }, ReadBackBroken(10), 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimOptions o;
    c.misbehave(o);
    StartModule(o);
    form->ClearSoundRows();
    for (int i = 0; i < 3; ++i) AddSound("s" + std::to_string(i) + ".bin", kCheckedSounds[i]);
    form->UartBaud->setCurrentIndex(1);
    form->CheckVerify->setChecked(c.ticked);
    tk.notices.clear();
    tk.questions.clear();
    // Set back for each case because the wait is checked as an exact figure below, not as a
    // running total.
    tk.sleptMs = 0;
    tk.Answer(1);
    form->BtnDownloadClick(form->BtnDownload);

    QString notice = c.notice;
    if (notice.isEmpty()) {
      // What was sent: the directory as laid out, then the sounds' pages.
      std::string sent(reinterpret_cast<const char*>(DirImage), kDirImageBytes);
      // The 16-byte file header is not sent to the module, so it is dropped. The string then holds
      // the pages in the order of their numbers, whatever order they were sent in.
      for (const std::string& sound : kCheckedSounds) sent += sound.substr(16);
      // The offset is page times 256 plus byte. Page 20, byte 7 is 5127, which is 1031 past the
      // 4096 directory bytes and 263 past the first sound's 768: byte 7 of the second sound's
      // second page.
      const auto byte = static_cast<uint8_t>(sent.at(static_cast<std::size_t>(o.spoilPage * 256 + o.spoilByte)));
      char text[160];
      // The spoiled byte comes back with the bit 0x10 flipped, so the value read is worked out
      // from the value sent. This needs DirImage as this download left it, before another one lays
      // out its own.
      std::snprintf(text, sizeof text, "校验失败：第%d页第%d字节与下载的数据不同（下载0x%02X，读回0x%02X）！", o.spoilPage,
                    o.spoilByte, byte, byte ^ 0x10);
      notice = QString::fromUtf8(text);
    }
    EXPECT_EQ(tk.questions, QStringList{kConfirm});
    EXPECT_EQ(tk.notices, QStringList{notice});
    EXPECT_EQ(form->LabelProgress->text(), c.ticked ? QStringLiteral("校验进度：") : QStringLiteral("下载进度："));
    EXPECT_EQ(form->ProgressBar->Max(), 25);
    EXPECT_EQ(form->ProgressBar->Position(), c.position);
    if (!c.ticked) {
      EXPECT_EQ(tk.sleptMs, 10 * 1000);  // the erase wait alone
    }
    ASSERT_TRUE(sim->WaitForCloses(1));
    EXPECT_EQ(ReadsSeen(), c.reads);
    const std::vector<SimDownload> d = sim->Downloads();
    ASSERT_EQ(d.size(), 1u);
    std::vector<int> order = Range(1, 24);
    order.push_back(0);
    // Holds for the failing cases too: the pages were taken in order and page 0 closed the set, so
    // the fault can be seen by the read-back alone.
    EXPECT_EQ(d[0].pages, order);
    EXPECT_TRUE(d[0].complete);
    ExpectIdle();
  }
}

// A checked download holds the port and keeps the window locked until its
// read-back has ended: a close is refused meanwhile, and the stop button
// stops the read-back too, with the read-back's notice; the set sent stays
// whole in the module.
TEST_F(LinkWindowTest, TheStopButtonStopsTheReadBackToo) {
  struct Case {
    const char* name;
    QString caption;  // the activity under way at the click ...
    int position;     // ... and its step
    QStringList notices;
    int reads;
    bool complete;  // page 0 taken by the module
  } cases[] = {
      {"while sending", QStringLiteral("下载进度："), 8, {kDownloadStopped}, 0, false},
      {"during the read-back", QStringLiteral("校验进度："), 5, {kRefused, kVerifyStopped}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartModule();
    form->ClearSoundRows();
    for (int i = 0; i < 3; ++i) AddSound("s" + std::to_string(i) + ".bin", kCheckedSounds[i]);
    form->UartBaud->setCurrentIndex(0);
    form->CheckVerify->setChecked(true);
    tk.notices.clear();
    bool clicked = false;
    tk.onPump = [&] {
      // After the stop click the window may still pump while it winds down; its state is then no
      // longer that of a running download, so the checks end here.
      if (clicked) return;
      EXPECT_EQ(form->BtnDownload->text(), QStringLiteral("停止下载"));
      EXPECT_TRUE(form->BtnDownload->isEnabled());
      for (QWidget* w : DownloadLocked()) EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
      const QString caption = form->LabelProgress->text();
      const int position = form->ProgressBar->Position();
      // The close is tried at a point the first case never reaches, because it stops while still
      // sending. That is why the refusal appears in the second case's notices only.
      if (caption == QStringLiteral("校验进度：") && position == 2) {
        bool canClose = true;
        form->FormCloseQuery(form.get(), canClose);
        EXPECT_FALSE(canClose);
      }
      if (caption == c.caption && position == c.position) {
        // Set before the click, so a pump from inside the handler cannot click a second time. The
        // handler is entered here while its first call is still running, and this inner call is
        // the one that asks that download to stop.
        clicked = true;
        form->BtnDownloadClick(form->BtnDownload);
      }
    };
    tk.Answer(1);
    form->BtnDownloadClick(form->BtnDownload);
    tk.onPump = nullptr;
    EXPECT_TRUE(clicked);
    EXPECT_EQ(tk.notices, c.notices);
    EXPECT_EQ(form->LabelProgress->text(), c.caption);
    ASSERT_TRUE(sim->WaitForCloses(1));
    EXPECT_EQ(ReadsSeen(), c.reads);
    ASSERT_EQ(sim->Downloads().size(), 1u);
    // Page 0 goes out before the read-back starts, so a stop during the read-back leaves a
    // complete set, while a stop at page 8 does not.
    EXPECT_EQ(sim->Downloads()[0].complete, c.complete);
    ExpectIdle();
  }
}

// A close refused during the read-back does not hold it: the read-back goes
// on reading while the user reads the refusal (here for ten pages), and the
// download ends with its verdict.
TEST_F(LinkWindowTest, TheReadBackReadsOnWhileACloseIsRefused) {
  StartModule();
  for (int i = 0; i < 3; ++i) AddSound("s" + std::to_string(i) + ".bin", kCheckedSounds[i]);
  form->UartBaud->setCurrentIndex(0);
  form->CheckVerify->setChecked(true);
  // Stays at -1 if the read-back never gets to page 12 with the refusal still on show, as it would
  // if the notice held up the reading.
  int okAt = -1;
  bool asked = false;
  tk.onPump = [&] {
    // The pumps of the erase wait and of the sending are passed over; their positions also go
    // through 2 and 12 and must not be taken for the read-back's.
    if (form->LabelProgress->text() != QStringLiteral("校验进度：")) return;
    const int position = form->ProgressBar->Position();
    // The flag keeps a second pump at the same position from asking again, which would add another
    // refusal to the notices.
    if (!asked && position == 2) {
      asked = true;
      bool canClose = true;
      form->FormCloseQuery(form.get(), canClose);
      EXPECT_FALSE(canClose);
    } else if (tk.asideShown && position == 12) {
      tk.asideShown = false;  // the user clicks OK
      okAt = position;
    }
  };
  tk.Answer(1);
  form->BtnDownloadClick(form->BtnDownload);
  tk.onPump = nullptr;
  EXPECT_TRUE(asked);
  EXPECT_EQ(okAt, 12);
  // The refusal comes first and the verdict last, and the verdict covers the full 25 pages, so
  // nothing was skipped while the refusal stood.
  EXPECT_EQ(tk.notices, (QStringList{kRefused, Checked(25)}));
  ASSERT_TRUE(sim->WaitForCloses(1));
  EXPECT_TRUE(sim->Downloads().at(0).complete);
  ExpectIdle();
}

// ---------------------------------------------------------------- upload

// A module holding three sounds: pages 16..18, 19..24, 25..26.
std::vector<FlashEntry> ThreeSounds() { return {{1, 16, 3}, {2, 19, 6}, {0, 25, 2}}; }

// Builds the file an upload should write: four letters, the rate code as it stands in the
// directory, zeros up to 16 bytes, then the pages straight from the flash. A count of 0 gives the
// header alone.
std::string UploadedFile(const std::vector<uint8_t>& flash, uint8_t rate, int first, int count) {
  std::string s = {'B', 'I', 'N', ' ', static_cast<char>(rate)};
  s.resize(16, '\0');
  return s + FlashPages(flash, first, count);
}

// Every fault leaves an earlier upload's files (up001.bin ... up004.bin) as
// they were, except those the new upload finished; what came of a file cut
// short is kept beside, as upNNN.bin.partial.
TEST_F(LinkWindowTest, UploadFaultsKeepWhatCameAndCloseThePort) {
  struct Case {
    const char* name;
    std::function<void(SimOptions&)> misbehave;
    std::vector<FlashEntry> entries;
    QString notice;
    // Worked out from where the sounds lie. With sending stopped after page 20, the first sound
    // has its 3 pages and the second has 19 and 20, hence {3, 2}. A bad page 22 leaves 19 to 21,
    // hence {3, 3}, and a wrong number at page 17 leaves page 16 alone. A bad directory page means
    // no file is begun.
    std::vector<int> filePages;  // pages in each file made, in order; the last one cut short on a failure
    int port = 0;                // UartPort index: COM2 names no device
  } cases[] = {
      {"module stops part-way", [](SimOptions& o) { o.stopAfterPage = 20; }, ThreeSounds(), kUploadFailed, {3, 2}},
      {"bad checksum", [](SimOptions& o) { o.badSumPage = 22; }, ThreeSounds(), kUploadFailed, {3, 3}},
      {"wrong page number", [](SimOptions& o) { o.badNumberPage = 17; }, ThreeSounds(), kUploadFailed, {1}},
      {"a directory page fails", [](SimOptions& o) { o.badSumPage = 3; }, ThreeSounds(), kUploadFailed, {}},
      {"pause shorter than the time-out", [](SimOptions& o) { o.pausePage = 20, o.pauseMs = 400; }, ThreeSounds(),
       QStringLiteral("上传成功，总共生成3个音频文件！"), {3, 6, 2}},
      {"empty directory", [](SimOptions&) {}, {}, QStringLiteral("没有发现音频数据，终止上传！"), {}},
      {"the port does not open", [](SimOptions&) {}, ThreeSounds(), QStringLiteral("COM2串口不存在、被占用或无法使用！"), {},
       1},
  };
  setenv("ORVEL_COM2", (dir / "no-such-port").c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimOptions o;
    c.misbehave(o);
    StartModule(o);
    const std::vector<uint8_t> flash = FlashImage(sim->CapacityPages(), c.entries);
    // The flash is filled directly instead of by a download, so the entries can be chosen freely
    // and the module's log holds this upload alone.
    sim->SetFlash(flash);
    form->ClearSoundRows();
    // This row names no file on disk; it is there to show whether the upload has replaced the
    // list.
    form->AddSoundRow(QStringLiteral("download\\kept.bin"), 256, 8000);
    std::filesystem::remove_all(dir / "upload");
    std::filesystem::create_directory(dir / "upload");
    std::vector<std::string> earlier, names;
    for (int n = 1; n <= 4; ++n) {
      // The earlier files differ from one another in length and seed, so a file that was
      // overwritten or mixed up with its neighbour does not pass the comparison.
      earlier.push_back(SoundFileBytes(0, n, 50 + static_cast<unsigned>(n)));
      names.push_back("up00" + std::to_string(n) + ".bin");
      WriteFileBytes(dir / ("upload/" + names.back()), earlier.back());
    }
    form->UartPort->setCurrentIndex(c.port);
    form->EditSaveName->setText(QStringLiteral("up"));
    tk.notices.clear();
    form->BtnUploadClick(form->BtnUpload);
    EXPECT_EQ(tk.notices, QStringList{c.notice});
    // With COM2 chosen the module's port is never opened, so waiting for a close would fail.
    if (c.port == 0) {
      ASSERT_TRUE(sim->WaitForCloses(1));
      ExpectIdle();
    }
    // A failure while the directory is read begins no file, so nothing is cut short there although
    // the notice is the same.
    const bool cut = c.notice == kUploadFailed && !c.filePages.empty();
    // The number of files that came complete. For {3, 2} it is 1: up001.bin is new, the two pages
    // lie in up002.bin.partial, and up002.bin to up004.bin must still be the earlier ones.
    const std::size_t whole = c.filePages.size() - (cut ? 1 : 0);
    for (std::size_t i = 0; i < c.filePages.size(); ++i) {
      const FlashEntry& e = c.entries[i];
      const std::string name = names[i] + (i < whole ? "" : ".partial");
      EXPECT_EQ(ReadFileBytes(dir / ("upload/" + name)), UploadedFile(flash, e.rateCode, e.startPage, c.filePages[i]))
          << name;
    }
    for (std::size_t i = whole; i < earlier.size(); ++i)
      EXPECT_TRUE(ReadFileBytes(dir / ("upload/" + names[i])) == earlier[i]) << names[i] << " is not as it was";
    if (cut) names.push_back(names[whole] + ".partial");
    std::sort(names.begin(), names.end());
    // The names were sorted for this comparison. It covers the whole directory, so a leftover
    // working file fails the test as surely as a missing one.
    EXPECT_EQ(NamesIn(dir / "upload"), names);  // no temporary, nothing else
    if (c.filePages.empty()) {
      // The list is as it was.
      EXPECT_EQ(form->SoundRowCount(), 1);
      EXPECT_EQ(form->SoundRowPath(0), QStringLiteral("download\\kept.bin"));
    } else {
      // Each row names the file that came, a cut one its piece: never the
      // earlier upload's file that kept the sound's name.
      ASSERT_EQ(form->SoundRowCount(), static_cast<int>(c.filePages.size()));
      for (std::size_t i = 0; i < c.filePages.size(); ++i) {
        const std::string name = "upload\\up00" + std::to_string(i + 1) + ".bin" + (i < whole ? "" : ".partial");
        EXPECT_EQ(form->SoundRowPath(static_cast<int>(i)).toStdString(), name);
      }
    }
  }
}

TEST_F(LinkWindowTest, UploadTakesEachEntryAsTheDirectoryHoldsIt) {
  constexpr uint8_t U = kUnusedRateCode;
  // The 255 entries have one page each, from page 16 to page 270, with the rate codes 0 to 3 in
  // turn. Their names also use all three digits of the file number.
  std::vector<FlashEntry> many;
  for (int i = 0; i < 255; ++i) many.push_back({static_cast<uint8_t>(i % 4), static_cast<uint16_t>(16 + i), 1});
  struct Case {
    const char* name;
    std::vector<FlashEntry> entries;
    std::vector<Row> rows;  // checked in full when given
    // When left empty, the start page and page count of the entry itself are expected. Where
    // given, it spells out cases such as an unused entry, which yields a file of a header and no
    // pages.
    std::vector<std::pair<int, int>> pages;  // each file's first page and count
  } cases[] = {
      {"gap between two sounds",
       {{1, 16, 3}, {2, 22, 2}},
       {{"upload\\v001.bin", "768", "8000", "0.1"}, {"upload\\v002.bin", "512", "11025", "0.0"}},
       {{16, 3}, {22, 2}}},
      {"unused entries below the last",
       {{U, 0, 0}, {U, 0, 0}, {U, 0, 0}, {U, 0, 0}, {U, 0, 0}, {3, 16, 2}},
       {{"upload\\v001.bin", "0", "16000", "0.0"}, {"upload\\v002.bin", "0", "16000", "0.0"},
        {"upload\\v003.bin", "0", "16000", "0.0"}, {"upload\\v004.bin", "0", "16000", "0.0"},
        {"upload\\v005.bin", "0", "16000", "0.0"}, {"upload\\v006.bin", "512", "16000", "0.0"}},
       {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {16, 2}}},
      {"rate code 4 and a sound without pages",
       {{4, 16, 1}, {0, 17, 0}, {2, 17, 1}},
       {{"upload\\v001.bin", "256", "16000", "0.0"}, {"upload\\v002.bin", "0", "6000", "0.0"},
        {"upload\\v003.bin", "256", "11025", "0.0"}},
       {{16, 1}, {17, 0}, {17, 1}}},
      {"entries out of page order",
       OutOfOrderSounds(),
       {{"upload\\v001.bin", "512", "8000", "0.1"}, {"upload\\v002.bin", "2560", "11025", "0.4"},
        {"upload\\v003.bin", "1024", "16000", "0.1"}},
       {}},
      {"255 entries", many, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartModule();
    const std::vector<uint8_t> flash = FlashImage(sim->CapacityPages(), c.entries);
    sim->SetFlash(flash);
    form->EditSaveName->setText(QStringLiteral("v"));
    tk.notices.clear();
    form->BtnUploadClick(form->BtnUpload);
    ASSERT_TRUE(sim->WaitForCloses(1));
    ExpectIdle();
    const int files = static_cast<int>(c.entries.size());
    EXPECT_EQ(tk.notices, QStringList{QStringLiteral("上传成功，总共生成%1个音频文件！").arg(files)});
    if (!c.rows.empty()) {
      std::vector<Row> expected = c.rows;
      EXPECT_EQ(Rows(), expected);
    }
    // The rows of the case before are not cleared, so an exact count also shows that an upload
    // replaces the list rather than adding to it.
    ASSERT_EQ(form->SoundRowCount(), files);
    EXPECT_EQ(form->SoundRowPath(files - 1), QStringLiteral("upload\\v%1.bin").arg(files, 3, 10, QChar('0')));
    for (int i = 0; i < files; ++i) {
      const FlashEntry& e = c.entries[static_cast<std::size_t>(i)];
      const auto [first, count] = c.pages.empty() ? std::pair<int, int>(e.startPage, e.pageCount)
                                                  : c.pages[static_cast<std::size_t>(i)];
      // The header is expected to hold the entry's code unchanged, even one outside 0 to 3: for
      // code 4 the row shows 16000, yet byte 4 of the file stays 4.
      EXPECT_EQ(ReadFileBytes(RowFile(form->SoundRowPath(i))), UploadedFile(flash, e.rateCode, first, count)) << i;
    }
  }
}

TEST_F(LinkWindowTest, UploadProgressCountsSixteenPagesAStep) {
  StartModule();
  // The second sound ends with page 115, so 116 pages are read. At 16 pages a step that is 7 full
  // steps and a rest of 4 pages, hence a maximum of 8.
  sim->SetFlash(FlashImage(sim->CapacityPages(), {{1, 16, 60}, {2, 76, 40}}));  // E = 116
  std::vector<int> positions;
  tk.onPump = [&] {
    positions.push_back(form->ProgressBar->Position());
    // An upload disables the whole form, unlike a download, which has to keep its stop button
    // usable.
    EXPECT_FALSE(form->isEnabled());
    EXPECT_EQ(form->ProgressBar->Max(), 8);
  };
  form->BtnUploadClick(form->BtnUpload);
  // The full steps end at pages 16, 32 and so on up to 112. The last 4 pages bring no pump, and
  // the bar is at 8 when the handler returns.
  EXPECT_EQ(positions, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(form->ProgressBar->Position(), 8);
  ASSERT_TRUE(sim->WaitForCloses(1));
  ExpectIdle();
}

TEST_F(LinkWindowTest, UploadNamesAreChecked) {
  struct Case {
    const char* name;
    QString base;
    // Runs once upload/ is there and empty, and may be null. On Linux a write to /dev/full fails
    // for lack of space, so the link at the second file's name acts as a full disk after the first
    // sound has been saved.
    std::function<void(LinkWindowTest&)> setUp;
    QString notice;
    QString firstPath;  // empty: nothing uploaded
  } cases[] = {
      {"slash", QStringLiteral("../x"), nullptr, QStringLiteral("请检查upload目录是否存在或上传文件名是否合法！"), {}},
      {"backslash", QStringLiteral("..\\x"), nullptr, QStringLiteral("请检查upload目录是否存在或上传文件名是否合法！"), {}},
      {"dot dot", QStringLiteral(".."), nullptr, QStringLiteral("请检查upload目录是否存在或上传文件名是否合法！"), {}},
      {"no upload directory", QStringLiteral("x"),
       [](LinkWindowTest& t) { std::filesystem::remove_all(t.dir / "upload"); },
       QStringLiteral("请检查upload目录是否存在或上传文件名是否合法！"), {}},
      {"empty base name", QString(), nullptr, QStringLiteral("上传成功，总共生成2个音频文件！"),
       QStringLiteral("upload\\001.bin")},
      {"the disk does not take the data", QStringLiteral("full"),
       [](LinkWindowTest& t) { std::filesystem::create_symlink("/dev/full", t.dir / "upload/full002.bin"); },
       QStringLiteral("创建输出文件失败，终止上传！"), QStringLiteral("upload\\full001.bin")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartModule();
    sim->SetFlash(FlashImage(sim->CapacityPages(), {{1, 16, 2}, {2, 18, 3}}));
    // Made anew for each case, because one case removes the directory and another leaves a link in
    // it.
    std::filesystem::remove_all(dir / "upload");
    std::filesystem::create_directory(dir / "upload");
    if (c.setUp) c.setUp(*this);
    form->ClearSoundRows();
    form->EditSaveName->setText(c.base);
    tk.notices.clear();
    form->BtnUploadClick(form->BtnUpload);
    EXPECT_EQ(tk.notices, QStringList{c.notice});
    EXPECT_EQ(UartHandle, -1);
    EXPECT_TRUE(form->isEnabled());
    if (c.firstPath.isEmpty()) {
      // A refused name must be found out before the port opens: the module sees no close at all.
      EXPECT_EQ(sim->Closes(), 0);  // the port was never opened
      // The place where upload/../x001.bin would end up, one level above the upload directory.
      EXPECT_FALSE(std::filesystem::exists(dir / "x001.bin"));
      EXPECT_FALSE(std::filesystem::exists(dir.path() + "..\\x001.bin"));
    } else {
      // How many rows a failed write leaves is not fixed here; what counts is that the first
      // sound, already saved, has its row.
      ASSERT_GE(form->SoundRowCount(), 1);
      EXPECT_EQ(form->SoundRowPath(0), c.firstPath);
      ASSERT_TRUE(sim->WaitForCloses(1));
      ExpectIdle();
    }
  }
}

}  // namespace
