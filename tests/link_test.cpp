// The link's core: frames on a real pseudo-terminal, the serial port, port
// names, the directory image and the layout of a list; and the module
// stand-in, in-process and as its own program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files/file_routines.h"
#include "link/dir_image.h"
#include "link/frames.h"
#include "link/link_session.h"
#include "link/sound_layout.h"
#include "link/uart.h"
#include "link/upload_pages.h"
#include "sim/module_sim.h"
#include "tests/link_support.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Hex(std::initializer_list<int> v) { return Bytes(v.begin(), v.end()); }

std::vector<int> Range(int first, int last) {
  std::vector<int> v;
  for (int p = first; p <= last; ++p) v.push_back(p);
  return v;
}

// The far side of a pseudo-terminal, driven by hand; COM16 names it.
class PtyPeer {
 public:
  PtyPeer() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    grantpt(master_);
    unlockpt(master_);
    char name[128];
    ptsname_r(master_, name, sizeof name);
    device_ = name;
    // Cooked settings at 9600, so that a restore is easy to tell from the link's.
    termios t{};
    tcgetattr(master_, &t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(master_, TCSANOW, &t);
    initial_ = Settings();
    setenv("ORVEL_COM16", device_.c_str(), 1);
  }
  ~PtyPeer() {
    close(master_);
    unsetenv("ORVEL_COM16");
  }
  const std::string& device() const { return device_; }
  termios Settings() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
  }
  const termios& initial() const { return initial_; }
  void Send(const Bytes& bytes) const {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = write(master_, bytes.data() + at, bytes.size() - at);
      if (n > 0) at += static_cast<std::size_t>(n);
      else poll(nullptr, 0, 1);
    }
  }
  // Whatever the tool has written, waiting up to timeout for want bytes.
  Bytes Receive(std::size_t want, int timeoutMs = 3000) const {
    Bytes got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < want && std::chrono::steady_clock::now() < until) {
      uint8_t buf[1024];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) got.insert(got.end(), buf, buf + n);
      else poll(nullptr, 0, 2);
    }
    return got;
  }

 private:
  int master_ = -1;
  std::string device_;
  termios initial_{};
};

Bytes PageFrameToTool(uint16_t page, const Bytes& data) {
  Bytes frame(kPageFrameBytes);
  BuildPageFrame(kFramePageFromModule, page, data.data(), frame.data());
  return frame;
}

Bytes PatternPage(int seed) {
  Bytes page(256);
  for (int i = 0; i < 256; ++i) page[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  return page;
}

// ---------------------------------------------------------------- frames

TEST(Frames, CommandFrameBytesOnTheWire) {
  struct Case {
    uint16_t count;
    Bytes wire;
  } cases[] = {
      {0, Hex({0x55, 0xAA, 0x01, 0x00, 0x00, 0x01})},
      {116, Hex({0x55, 0xAA, 0x01, 0x00, 0x74, 0x75})},
      {272, Hex({0x55, 0xAA, 0x01, 0x01, 0x10, 0x12})},
      {32768, Hex({0x55, 0xAA, 0x01, 0x80, 0x00, 0x81})},
  };
  PtyPeer peer;
  UartPort port;
  ASSERT_TRUE(port.Open("COM16", 115200));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    ASSERT_TRUE(SendCommand(port, c.count));
    EXPECT_EQ(peer.Receive(6), c.wire);
  }
}

TEST(Frames, PageFrameBytesOnTheWire) {
  PtyPeer peer;
  UartPort port;
  ASSERT_TRUE(port.Open("COM16", 115200));
  const Bytes ff(256, 0xFF);
  ASSERT_TRUE(SendPage(port, 1, ff.data()));
  Bytes expected(kPageFrameBytes, 0xFF);
  const Bytes head = Hex({0x55, 0xAA, 0x02, 0x00, 0x01});
  std::copy(head.begin(), head.end(), expected.begin());
  expected.back() = 0x03;
  EXPECT_EQ(peer.Receive(kPageFrameBytes), expected);

  // A high page number travels high byte first and counts in the sum.
  const Bytes data = PatternPage(3);
  ASSERT_TRUE(SendPage(port, 0x1234, data.data()));
  const Bytes wire = peer.Receive(kPageFrameBytes);
  ASSERT_EQ(wire.size(), kPageFrameBytes);
  EXPECT_EQ(wire[3], 0x12);
  EXPECT_EQ(wire[4], 0x34);
  EXPECT_EQ(wire[261], static_cast<uint8_t>(0x02 + 0x12 + 0x34 + FrameSum(data.data(), 256)));
  EXPECT_EQ(CheckPageFrame(wire.data(), kFramePageToModule, 0x1234), PageFrameCheck::Ok);
}

TEST(Frames, ReceivePageJudgesTheFrame) {
  const Bytes data = PatternPage(9);
  auto frame = [&](auto change) {
    Bytes f = PageFrameToTool(7, data);
    change(f);
    return f;
  };
  struct Case {
    const char* name;
    Bytes sent;
    bool ok;
    std::size_t leftUnread;  // a wrong head leaves the rest of the frame unread
  } cases[] = {
      {"sound frame", frame([](Bytes&) {}), true, 0},
      {"another page number, sound otherwise", PageFrameToTool(8, data), false, 257},
      {"first byte not 0x55", frame([](Bytes& f) { f[0] = 0x54; }), false, 257},
      {"second byte not 0xAA", frame([](Bytes& f) { f[1] = 0xAB; }), false, 257},
      {"frame to the module", frame([](Bytes& f) { f[2] = 0x02; }), false, 257},
      {"checksum differs", frame([](Bytes& f) { f[261] ^= 1; }), false, 0},
      {"data byte changed", frame([](Bytes& f) { f[100] ^= 0x80; }), false, 0},
  };
  PtyPeer peer;
  UartPort port;
  ASSERT_TRUE(port.Open("COM16", 115200));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.Send(c.sent);
    Bytes buffer(256, 0);
    EXPECT_EQ(ReceivePage(port, 7, buffer.data()), c.ok);
    if (c.ok || c.leftUnread == 0) {
      EXPECT_EQ(buffer, Bytes(c.sent.begin() + 5, c.sent.begin() + 261));
    }
    uint8_t rest[300];
    EXPECT_EQ(port.Read(rest, sizeof rest), static_cast<int>(c.leftUnread));
  }
}

TEST(Frames, ReceivePageWaitsAboutASecondForEachByte) {
  struct Case {
    const char* name;
    int pauseMs;  // silence after the first 100 bytes
    bool ok;
  } cases[] = {
      {"short pause", 400, true},
      {"pause past ten read time-outs", 1800, false},
  };
  const Bytes data = PatternPage(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyPeer peer;
    UartPort port;
    ASSERT_TRUE(port.Open("COM16", 115200));
    const Bytes f = PageFrameToTool(2, data);
    std::thread sender([&] {
      peer.Send(Bytes(f.begin(), f.begin() + 100));
      std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
      peer.Send(Bytes(f.begin() + 100, f.end()));
    });
    Bytes buffer(256);
    EXPECT_EQ(ReceivePage(port, 2, buffer.data()), c.ok);
    sender.join();
    port.Close();
  }
}

TEST(Frames, ProbeReplies) {
  for (int b = 0; b < 256; ++b) EXPECT_EQ(IsProbeReply(static_cast<uint8_t>(b)), b >= 0xA0 && b <= 0xA7) << b;
  EXPECT_EQ(ProbeReplyCapacityCode(0xA2), 2);
  EXPECT_EQ(ProbeReplyCapacityCode(0xA7), 7);
}

// A byte already on the line when the probe goes is noise, even one that
// reads as an answer.
TEST(Frames, AByteWaitingBeforeTheProbeIsNoAnswer) {
  PtyPeer peer;
  UartPort port;
  ASSERT_TRUE(port.Open("COM16", 115200));
  peer.Send(Hex({0xA5}));
  pollfd waiting{port.Handle(), POLLIN, 0};
  ASSERT_EQ(poll(&waiting, 1, 3000), 1);
  const int rate = 115200;
  int code = -1;
  EXPECT_EQ(ProbeRates(port, &rate, 1, code), -1);
  EXPECT_EQ(peer.Receive(1), Hex({kProbeByte}));
  port.Close();
}

// ----------------------------------------------------------- serial port

TEST(SerialPort, OpensAtTheRateGivenAndRestoresTheSavedSettings) {
  PtyPeer peer;
  UartPort port;
  ASSERT_TRUE(port.Open("COM16", 460800));
  EXPECT_NE(port.Handle(), -1);
  termios t = peer.Settings();
  EXPECT_EQ(cfgetospeed(&t), B460800);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP | INPCK), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);

  for (int baud : {57600, 115200, 230400, 460800}) {
    ASSERT_TRUE(port.SetBaud(baud));
    t = peer.Settings();
    EXPECT_EQ(UartBaudOf(cfgetospeed(&t)), baud);
  }
  EXPECT_FALSE(port.SetBaud(9600));

  port.Close();
  EXPECT_EQ(port.Handle(), -1);
  t = peer.Settings();
  const termios& before = peer.initial();
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag, before.c_cflag);
  EXPECT_EQ(t.c_iflag, before.c_iflag);
  EXPECT_EQ(t.c_lflag, before.c_lflag);
  EXPECT_EQ(t.c_oflag, before.c_oflag);
}

// Another process holding path open until it goes out of scope.
class HeldElsewhere {
 public:
  explicit HeldElsewhere(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release_) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(release_[1]);
      const char ok = open(path.c_str(), O_RDWR | O_NOCTTY) >= 0 ? 'y' : 'n';
      [[maybe_unused]] ssize_t w = write(ready[1], &ok, 1);
      char c;
      [[maybe_unused]] ssize_t r = read(release_[0], &c, 1);
      _exit(0);
    }
    char ok = 0;
    held_ = read(ready[0], &ok, 1) == 1 && ok == 'y';
    close(ready[0]);
    close(ready[1]);
  }
  ~HeldElsewhere() {
    close(release_[1]);
    if (child_ > 0) waitpid(child_, nullptr, 0);
    close(release_[0]);
  }
  bool Held() const { return held_; }

 private:
  pid_t child_ = -1;
  int release_[2] = {-1, -1};
  bool held_ = false;
};

TEST(SerialPort, RefusesWhatCannotBeOpened) {
  TempDir dir;
  UartPort port;
  WriteFileBytes(dir / "plain", "not a terminal");
  // A device that is no terminal says so, however many programs hold it.
  const HeldElsewhere nullHeld("/dev/null");
  ASSERT_TRUE(nullHeld.Held());
  struct Case {
    const char* name;
    std::string device;
    int baud;
    std::string cause;
  } cases[] = {
      {"missing device", dir / "nothing-here", 115200, "no such device"},
      {"not a terminal", dir / "plain", 115200, "not a serial device"},
      {"a folder", dir.path(), 115200, "not a serial device"},
      {"a device that is no terminal", "/dev/null", 115200, "not a serial device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("ORVEL_COM15", c.device.c_str(), 1);
    const UartOpenResult opened = port.Open("COM15", c.baud);
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.cause, c.cause);
    EXPECT_EQ(port.Handle(), -1);
  }
  unsetenv("ORVEL_COM15");
  EXPECT_EQ(port.Open("LPT1", 115200).cause, "no such device");  // names no device at all

  PtyPeer peer;
  const UartOpenResult opened = port.Open("COM16", 9600);
  EXPECT_FALSE(opened);  // not a rate of the link
  EXPECT_EQ(opened.cause, "the link runs at 57600, 115200, 230400 or 460800 baud, not 9600");
  EXPECT_EQ(port.Handle(), -1);
}

TEST(SerialPort, APortAnotherOpenerHoldsIsRefused) {
  PtyPeer peer;
  UartPort port;
  // Another opener in this process.
  const int other = open(peer.device().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  UartOpenResult opened = port.Open("COM16", 115200);
  EXPECT_FALSE(opened);
  EXPECT_EQ(opened.cause, "held by another program");  // the holder search leaves this process out
  EXPECT_EQ(port.Handle(), -1);
  close(other);

  // Another process.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const std::string device = peer.device();
  const pid_t child = fork();
  if (child == 0) {
    close(release[1]);
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
    const char ok = (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
    [[maybe_unused]] ssize_t w = write(ready[1], &ok, 1);
    char c;
    [[maybe_unused]] ssize_t r = read(release[0], &c, 1);
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  opened = port.Open("COM16", 115200);
  EXPECT_FALSE(opened);
  EXPECT_EQ(opened.cause, "held by link_test (pid " + std::to_string(child) + ")");
  EXPECT_EQ(port.Handle(), -1);
  close(release[1]);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  close(release[0]);

  // Free again once the other opener is gone; and this opener holds it now.
  ASSERT_TRUE(port.Open("COM16", 115200));
  const int second = open(peer.device().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(second, 0);
  EXPECT_NE(flock(second, LOCK_EX | LOCK_NB), 0);
  close(second);
  port.Close();
}

TEST(SerialPort, OpenDrainsWhatWasWaitingAndReadsReturnWhatArrived) {
  PtyPeer peer;
  UartPort port;
  peer.Send(Bytes(3000, 0x42));
  ASSERT_TRUE(port.Open("COM16", 115200));
  uint8_t buf[16];
  EXPECT_EQ(port.Read(buf, 1), 0);
  peer.Send(Hex({1, 2, 3}));
  EXPECT_EQ(port.Read(buf, 10), 3);  // fewer than asked: what came within the time-out
  EXPECT_EQ(Bytes(buf, buf + 3), Hex({1, 2, 3}));
  peer.Send(Bytes(10, 7));
  EXPECT_EQ(port.Read(buf, 10), 10);
}

// A port whose writes take at most `chunk` bytes each and fail for good
// once `failAfter` bytes have gone; its reads likewise once `readFailAfter`
// bytes have come.
class FlakySys : public UartSys {
 public:
  std::size_t chunk = SIZE_MAX;
  std::size_t failAfter = SIZE_MAX;
  std::size_t readFailAfter = SIZE_MAX;
  std::size_t written = 0;
  std::size_t read = 0;
  ssize_t Write(int fd, const void* data, std::size_t count) override {
    if (written >= failAfter) {
      errno = EIO;
      return -1;
    }
    count = std::min({count, chunk, failAfter - written});
    const ssize_t n = UartSys::Write(fd, data, count);
    if (n > 0) written += static_cast<std::size_t>(n);
    return n;
  }
  ssize_t Read(int fd, void* data, std::size_t count) override {
    if (read >= readFailAfter) {
      errno = EIO;
      return -1;
    }
    const ssize_t n = UartSys::Read(fd, data, std::min(count, readFailAfter - read));
    if (n > 0) read += static_cast<std::size_t>(n);
    return n;
  }
};

struct SysGuard {
  explicit SysGuard(UartSys* s) { SetUartSys(s); }
  ~SysGuard() { SetUartSys(nullptr); }
};

TEST(SerialPort, WritesTheWholeCountThroughShortWrites) {
  PtyPeer peer;
  UartPort port;
  ASSERT_TRUE(port.Open("COM16", 115200));
  FlakySys sys;
  sys.chunk = 5;
  SysGuard guard(&sys);
  const Bytes data = PatternPage(1);
  ASSERT_TRUE(SendPage(port, 300, data.data()));
  const Bytes wire = peer.Receive(kPageFrameBytes);
  ASSERT_EQ(wire.size(), kPageFrameBytes);
  EXPECT_EQ(CheckPageFrame(wire.data(), kFramePageToModule, 300), PageFrameCheck::Ok);
}

TEST(SerialPort, AFailingWriteStopsThePageWhereItFailed) {
  struct Case {
    const char* name;
    std::size_t failAfter;
  } cases[] = {
      {"in the head", 3},
      {"in the data", 100},
      {"at the checksum", 261},
  };
  const Bytes data = PatternPage(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyPeer peer;
    UartPort port;
    ASSERT_TRUE(port.Open("COM16", 115200));
    FlakySys sys;
    sys.failAfter = c.failAfter;
    SysGuard guard(&sys);
    EXPECT_FALSE(SendPage(port, 1, data.data()));
    EXPECT_EQ(peer.Receive(kPageFrameBytes, 300).size(), c.failAfter);
    EXPECT_FALSE(SendCommand(port, 5));
    port.Close();
  }
}

TEST(SerialPort, AFailingReadCountsAsNothing) {
  PtyPeer peer;
  UartPort port;
  ASSERT_TRUE(port.Open("COM16", 115200));
  peer.Send(PageFrameToTool(0, PatternPage(0)));
  FlakySys sys;
  sys.readFailAfter = 0;
  SysGuard guard(&sys);
  uint8_t buf[256];
  EXPECT_EQ(port.Read(buf, 1), 0);
  EXPECT_EQ(port.ReadFault(), std::string("the port failed: ") + std::strerror(EIO));
  EXPECT_FALSE(ReceivePage(port, 0, buf));
}

// ------------------------------------------------------------ port names

TEST(PortNames, SerialDevicesCountUsbFirstThenAdaptersThenRealUarts) {
  TempDir dev, sys;
  for (const char* name : {"ttyUSB10", "ttyUSB2", "ttyACM1", "ttyACM0", "ttyS0", "ttyS1", "ttyS2", "ttyUSBx", "tty5",
                           "ttyS10"})
    WriteFileBytes(dev / name, "");
  for (auto [name, type] : {std::pair{"ttyS0", "4\n"}, {"ttyS1", "0\n"}, {"ttyS10", "16\n"}}) {
    std::filesystem::create_directory(sys / name);
    WriteFileBytes(sys / name + "/type", type);
  }
  const std::vector<std::string> expected = {dev / "ttyUSB2", dev / "ttyUSB10", dev / "ttyACM0", dev / "ttyACM1",
                                             dev / "ttyS0", dev / "ttyS10"};
  EXPECT_EQ(ListSerialDevices(dev.path(), sys.path()), expected);
}

TEST(PortNames, TheEnvironmentNamesAPortsDevice) {
  setenv("ORVEL_COM3", "/dev/ttyUSB7", 1);
  EXPECT_EQ(UartDevicePath("COM3"), "/dev/ttyUSB7");
  unsetenv("ORVEL_COM3");
  for (const char* name : {"COM0", "COM", "COMx", "com3", "COM03", "LPT1", "COM1 ", "COM123456"}) {
    setenv(("ORVEL_" + std::string(name)).c_str(), "/dev/null", 1);
    EXPECT_EQ(UartDevicePath(name), "") << name;
    unsetenv(("ORVEL_" + std::string(name)).c_str());
  }
  // orvel-cli's --port may name the device itself.
  EXPECT_EQ(UartDevicePath("/dev/serial/by-id/usb-adapter-port0"), "/dev/serial/by-id/usb-adapter-port0");
  // Without a setting the n-th device present counts, if there is one.
  const std::vector<std::string> devices = ListSerialDevices();
  EXPECT_EQ(UartDevicePath("COM16"), devices.size() >= 16 ? devices[15] : "");
  if (!devices.empty()) {
    EXPECT_EQ(UartDevicePath("COM1"), devices[0]);
  }
}

// ----------------------------------------------------- directory image

TEST(DirImageTest, TwoEntriesLaidOut) {
  uint8_t image[kDirImageBytes];
  InitDirImage(2, image);
  SetDirEntry(0, 1, 16, 3, image);
  SetDirEntry(1, 3, 19, 0, image);
  EXPECT_EQ(Bytes(image, image + 8), Hex({0x55, 0xAA, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(image + 8, image + 16), Hex({0x01, 0x00, 0x10, 0x00, 0x03, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(image + 16, image + 24), Hex({0x03, 0x00, 0x13, 0x00, 0x00, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(image + 24, image + kDirImageBytes), Bytes(kDirImageBytes - 24, 0xFF));

  const DirEntry e = GetDirEntry(0, image);
  EXPECT_EQ(e.rateCode, 1);
  EXPECT_EQ(e.startPage, 16);
  EXPECT_EQ(e.pageCount, 3);
  SetDirEntry(3, 2, 0xABCD, 0x1234, image);
  EXPECT_EQ(GetDirEntry(3, image).startPage, 0xABCD);
  EXPECT_EQ(GetDirEntry(3, image).pageCount, 0x1234);
  EXPECT_EQ(GetDirEntry(2, image).rateCode, kUnusedRateCode);
}

TEST(DirImageTest, FindLastDirEntry) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, uint8_t>> entries;  // index, byte 0
    uint8_t countByte;
    int last;
  } cases[] = {
      {"header only", {}, 0, -1},
      {"only entry 254", {{254, 0}}, 1, 254},
      {"entry 5, entries 0..4 unused", {{5, 2}}, 6, 5},
      {"count byte says nothing", {{0, 1}, {1, 1}, {2, 1}}, 0, 2},
      {"rate code 4 counts as used", {{0, 1}, {7, 4}}, 2, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t image[kDirImageBytes];
    InitDirImage(c.countByte, image);
    for (auto [index, rate] : c.entries) SetDirEntry(index, rate, 16, 1, image);
    EXPECT_EQ(FindLastDirEntry(image), c.last);
  }
  // Bytes past entry 254 never hold an entry.
  uint8_t image[kDirImageBytes];
  InitDirImage(0, image);
  image[2048] = 0;
  image[4000] = 0;
  EXPECT_EQ(FindLastDirEntry(image), -1);
}

TEST(DirImageTest, ModelTable) {
  const int pages[] = {2048, 4096, 8192, 16384, 32768};
  const int seconds[] = {10, 20, 35, 50, 80};
  for (int m = 0; m < kModelCount; ++m) {
    EXPECT_EQ(ModelPages(m), pages[m]);
    EXPECT_EQ(ModelEraseSeconds(m), seconds[m]);
    EXPECT_EQ(ModelOfCapacityCode(m + 2), m);
  }
  for (int code : {0, 1, 7}) EXPECT_EQ(ModelOfCapacityCode(code), -1);
}

// ----------------------------------------------------------------- layout

TEST(Layout, ListLaidOutInListOrder) {
  TempDir dir;
  WriteFileBytes(dir / "a.bin", SoundFileBytes(1, 3));
  WriteFileBytes(dir / "b.bin", SoundFileBytes(3, 0));
  WriteFileBytes(dir / "c.bin", SoundFileBytes(0, 2));
  uint8_t image[kDirImageBytes];
  const SoundLayout layout = LayoutSoundList({dir / "a.bin", dir / "b.bin", dir / "c.bin"}, image);
  ASSERT_EQ(layout.status, SoundCheck::Ok);
  EXPECT_EQ(layout.totalPages, 21);
  EXPECT_EQ(layout.rowPages, (std::vector<int64_t>{3, 0, 2}));
  EXPECT_EQ(Bytes(image, image + 8), Hex({0x55, 0xAA, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(image + 8, image + 16), Hex({0x01, 0x00, 0x10, 0x00, 0x03, 0xFF, 0xFF, 0xFF}));
  // A sound without pages starts where the next one does.
  EXPECT_EQ(Bytes(image + 16, image + 24), Hex({0x03, 0x00, 0x13, 0x00, 0x00, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(image + 24, image + 32), Hex({0x00, 0x00, 0x13, 0x00, 0x02, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(FindLastDirEntry(image), 2);
}

TEST(Layout, RefusesTheFirstBadFile) {
  auto withByte = [](std::string s, std::size_t at, char c) {
    s[at] = c;
    return s;
  };
  const std::string good = SoundFileBytes(2, 1);
  struct Case {
    const char* name;
    std::string bytes;  // empty name: no file at all
    SoundCheck status;
  } cases[] = {
      {"missing", "", SoundCheck::OpenFailed},
      {"shorter than a header", "BIN \x01", SoundCheck::Invalid},
      {"empty", std::string(), SoundCheck::Invalid},
      {"not BIN", withByte(good, 0, 'W'), SoundCheck::Invalid},
      {"rate code 4", withByte(good, 4, 4), SoundCheck::Invalid},
      {"data not whole pages", good + "x", SoundCheck::Invalid},
      {"header without a page, one byte short", std::string("BIN \x01", 5) + std::string(10, '\0'), SoundCheck::Invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFileBytes(dir / "ok.bin", good);
    if (c.status != SoundCheck::OpenFailed) WriteFileBytes(dir / "bad.bin", c.bytes);
    uint8_t image[kDirImageBytes];
    const SoundLayout layout = LayoutSoundList({dir / "ok.bin", dir / "bad.bin", dir / "ok.bin"}, image);
    EXPECT_EQ(layout.status, c.status);
    EXPECT_EQ(layout.failedRow, 1);
    // The refusal carries its cause: the file system's words for a file
    // that would not open, none for one that is no sound.
    const bool unopened = c.status == SoundCheck::OpenFailed;
    const std::optional<LinkFailure> refused = DownloadLayoutRefusal(layout, {"ok.bin", "bad.bin", "ok.bin"}, -1);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->kind, unopened ? LinkFailure::Kind::File : LinkFailure::Kind::Link);
    EXPECT_EQ(refused->notice, unopened ? DownloadOpenFailedNotice("bad.bin") : DownloadInvalidNotice("bad.bin"));
    EXPECT_EQ(refused->cause, unopened ? std::strerror(ENOENT) + (": " + dir / "bad.bin") : std::string());
  }
}

TEST(Layout, AcceptsWhatTheModuleCanHold) {
  struct Case {
    const char* name;
    std::string bytes;
    int64_t pages;
  } cases[] = {
      {"header only", SoundFileBytes(0, 0), 0},
      {"byte 3 not looked at", std::string("BINX\x03", 5) + std::string(11 + 256, '\0'), 1},
      {"rate code 3", SoundFileBytes(3, 4), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFileBytes(dir / "s.bin", c.bytes);
    SoundData sound;
    ASSERT_EQ(OpenSoundData(dir / "s.bin", sound), SoundCheck::Ok);
    EXPECT_EQ(sound.pages, c.pages);
    uint8_t first = 0;
    if (c.pages > 0) {
      EXPECT_EQ(FileRead(sound.handle, &first, 1), 1);  // positioned at the data
      EXPECT_EQ(first, static_cast<uint8_t>(c.bytes[16]));
    }
    FileClose(sound.handle);
  }
}

// ---------------------------------------------------------- upload pages

// Each file gets exactly its entry's pages, whatever order the directory
// keeps, from one ascending read of the stream that stops at the furthest
// entry's end; only pages a later entry takes are held back meanwhile.
TEST(UploadPages, EveryEntryGetsItsOwnPagesFromOneAscendingRead) {
  constexpr uint8_t U = kUnusedRateCode;
  struct Case {
    const char* name;
    std::vector<FlashEntry> entries;
    int end;       // pages 16..end-1 are read
    int mostKept;  // pages held back at most
  } cases[] = {
      {"laid out by the download", {{1, 16, 3}, {0, 19, 0}, {2, 19, 2}}, 21, 0},
      {"out of page order", OutOfOrderSounds(), 32, 14},
      {"gaps, shared pages, an unused entry", {{1, 20, 2}, {U, 0, 0}, {2, 17, 4}, {3, 17, 1}, {0, 40, 0}}, 22, 4},
      {"an entry reaching into the directory", {{1, 14, 4}, {2, 12, 2}}, 18, 0},
      {"no pages at all", {{1, 16, 0}, {2, 500, 0}}, 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> flash = FlashImage(2048, c.entries);
    UploadPages stream(flash.data());
    ASSERT_EQ(stream.Entries(), static_cast<int>(c.entries.size()));
    EXPECT_EQ(stream.EndPage(), c.end);
    std::vector<int> received;
    const UploadPages::Receive receive = [&](int page, uint8_t* data) {
      received.push_back(page);
      std::copy_n(flash.data() + page * 256, 256, data);
      return true;
    };
    int mostKept = 0;
    for (int k = 0; k < stream.Entries(); ++k) {
      const FlashEntry& e = c.entries[static_cast<std::size_t>(k)];
      const UploadPages::Span span = stream.SpanOf(k);
      EXPECT_EQ(span.count, e.rateCode == U ? 0 : e.pageCount) << k;
      std::string file;
      for (int i = 0; i < span.count; ++i) {
        const uint8_t* data = stream.Page(k, span.first + i, receive);
        ASSERT_NE(data, nullptr) << k << " " << i;
        file.append(reinterpret_cast<const char*>(data), 256);
        mostKept = std::max(mostKept, stream.KeptPages());
      }
      EXPECT_TRUE(file == (span.count ? FlashPages(flash, e.startPage, e.pageCount) : "")) << "entry " << k;
    }
    EXPECT_EQ(received, Range(16, c.end - 1));
    EXPECT_EQ(mostKept, c.mostKept);
  }
}

// The first page that does not come ends it: nothing after it is asked for
// and no page is handed out in its place.
TEST(UploadPages, APageThatDoesNotComeEndsTheRead) {
  const std::vector<uint8_t> flash = FlashImage(2048, OutOfOrderSounds());
  UploadPages stream(flash.data());
  std::vector<int> received;
  const UploadPages::Receive receive = [&](int page, uint8_t* data) {
    received.push_back(page);
    std::copy_n(flash.data() + page * 256, 256, data);
    return page != 23;
  };
  EXPECT_EQ(stream.Page(0, 30, receive), nullptr);
  EXPECT_EQ(received, Range(16, 23));
  EXPECT_EQ(stream.NextPage(), 23);
  // Asking again goes back to the line for the same page, never past it.
  EXPECT_EQ(stream.Page(0, 30, receive), nullptr);
  EXPECT_EQ(received.back(), 23);
  // Pages that did come are still handed out.
  const uint8_t* kept = stream.Page(1, 16, receive);
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(std::equal(kept, kept + 256, flash.begin() + 16 * 256));
}

// -------------------------------------------------------- module stand-in

// A module stand-in in a folder of its own, started, its pseudo-terminal
// the device COM14 names (ORVEL_COM14) while it lasts; more sets options
// beside the link's path.
struct StandIn {
  explicit StandIn(const std::function<void(SimOptions&)>& more = {}) {
    o.linkPath = dir / "port";
    if (more) more(o);
    sim = std::make_unique<ModuleSim>(o);
    started = sim->Start();
    setenv("ORVEL_COM14", o.linkPath.c_str(), 1);
  }
  ~StandIn() { unsetenv("ORVEL_COM14"); }

  TempDir dir;
  SimOptions o;
  std::unique_ptr<ModuleSim> sim;
  bool started = false;
};

// A tool's side of a download, by hand.
void SendDirectoryAndData(UartPort& port, uint16_t count, const std::vector<uint16_t>& order) {
  ASSERT_TRUE(SendCommand(port, count));
  for (uint16_t p : order) ASSERT_TRUE(SendPage(port, p, PatternPage(p).data()));
}

TEST(Simulator, PagesArrivingWhileItErasesAreLost) {
  StandIn standIn([](SimOptions& o) { o.eraseMs = 1000; });
  ASSERT_TRUE(standIn.started);
  ModuleSim& sim = *standIn.sim;
  UartPort port;
  ASSERT_TRUE(port.Open("COM14", 115200));
  std::vector<uint16_t> directory;
  for (uint16_t p = 1; p < 16; ++p) directory.push_back(p);
  SendDirectoryAndData(port, 17, directory);  // at once: into the erase
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  for (uint16_t p : directory) ASSERT_TRUE(SendPage(port, p, PatternPage(p).data()));
  ASSERT_TRUE(SendPage(port, 16, PatternPage(16).data()));
  ASSERT_TRUE(SendPage(port, 0, PatternPage(0).data()));
  port.Close();
  ASSERT_TRUE(sim.WaitForCloses(1));

  const std::vector<SimDownload> d = sim.Downloads();
  ASSERT_EQ(d.size(), 1u);
  std::vector<int> lost(directory.begin(), directory.end());
  EXPECT_EQ(d[0].lostPages, lost);
  std::vector<int> taken = lost;
  taken.push_back(16);
  taken.push_back(0);
  EXPECT_EQ(d[0].pages, taken);
  EXPECT_TRUE(d[0].complete);
  EXPECT_EQ(d[0].orderErrors, 0);
  const std::vector<uint8_t> flash = sim.Flash();
  EXPECT_EQ(FlashPages(flash, 16, 1), FlashPages(PatternPage(16), 0, 1));
  EXPECT_EQ(FlashPages(flash, 17, 1), std::string(256, '\xFF'));
}

TEST(Simulator, ReportsFramesOutOfOrderAndBadSums) {
  StandIn standIn([](SimOptions& o) { o.eraseMs = 0; });
  ASSERT_TRUE(standIn.started);
  ModuleSim& sim = *standIn.sim;
  UartPort port;
  ASSERT_TRUE(port.Open("COM14", 115200));
  ASSERT_TRUE(SendCommand(port, 18));
  ASSERT_TRUE(SendPage(port, 2, PatternPage(2).data()));  // 1 expected
  Bytes bad(kPageFrameBytes);
  BuildPageFrame(kFramePageToModule, 3, PatternPage(3).data(), bad.data());
  bad[261] ^= 1;
  ASSERT_EQ(port.Write(bad.data(), static_cast<int>(bad.size())), static_cast<int>(bad.size()));
  ASSERT_EQ(port.Write("\x13\x37", 2), 2);  // noise between frames
  ASSERT_TRUE(SendPage(port, 4, PatternPage(4).data()));
  port.Close();
  ASSERT_TRUE(sim.WaitForCloses(1));
  const std::vector<SimDownload> d = sim.Downloads();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].count, 18);
  EXPECT_EQ(d[0].pages, (std::vector<int>{2, 4}));
  EXPECT_EQ(d[0].checksumErrors, 1);
  EXPECT_EQ(d[0].orderErrors, 2);
  EXPECT_EQ(d[0].syncErrors, 2);
  EXPECT_FALSE(d[0].complete);
}

TEST(Simulator, FlashImagePersistsBetweenRuns) {
  TempDir dir;
  SimOptions o;
  o.linkPath = dir / "port";
  o.flashPath = dir / "flash.bin";
  o.eraseMs = 0;
  {
    ModuleSim sim(o);
    ASSERT_TRUE(sim.Start());
    EXPECT_EQ(ReadFileBytes(o.flashPath), std::string(2048 * 256, '\xFF'));  // a new module is erased
    setenv("ORVEL_COM14", o.linkPath.c_str(), 1);
    UartPort port;
    ASSERT_TRUE(port.Open("COM14", 115200));
    std::vector<uint16_t> order;
    for (uint16_t p = 1; p < 17; ++p) order.push_back(p);
    order.push_back(0);
    SendDirectoryAndData(port, 17, order);
    port.Close();
    ASSERT_TRUE(sim.WaitForCloses(1));
  }
  ModuleSim again(o);
  ASSERT_TRUE(again.Start());
  const std::vector<uint8_t> flash = again.Flash();
  for (int p : {0, 5, 16}) EXPECT_EQ(FlashPages(flash, p, 1), FlashPages(PatternPage(p), 0, 1)) << p;
  unsetenv("ORVEL_COM14");
}

// Its report is JSON whatever bytes the link's name holds: one not UTF-8
// is given with U+FFFD, a control character escaped, never dropped.
TEST(Simulator, ReportsAnyLinkNameAsJson) {
  TempDir dir;
  SimOptions o;
  o.linkPath = dir / "mod\xFF\tule";
  o.eraseMs = 0;
  ModuleSim sim(o);
  ASSERT_TRUE(sim.Start());
  const std::vector<std::string> lines = sim.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find(",\"link\":\"" + dir / "mod\xEF\xBF\xBD\\tule\","), std::string::npos) << lines[0];
}

// ------------------------------------------- modules placed and removed

// The probe's answer, or -1 when none comes within the port's read time.
int ProbeReply(UartPort& port) {
  const uint8_t probe = kProbeByte;
  if (port.Write(&probe, 1) != 1) return -1;
  uint8_t reply = 0;
  return port.Read(&reply, 1) == 1 ? reply : -1;
}

// Probes until an answer comes (or the time is up); the time it took.
std::chrono::milliseconds ProbeUntilAnswered(UartPort& port, int& reply) {
  const auto from = std::chrono::steady_clock::now();
  do reply = ProbeReply(port);
  while (reply < 0 && std::chrono::steady_clock::now() - from < std::chrono::seconds(10));
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from);
}

// Waits until the download under way has taken this many pages.
bool PagesTaken(const ModuleSim& sim, std::size_t pages) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sim.DownloadUnderWay().pages.size() < pages && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return sim.DownloadUnderWay().pages.size() == pages;
}

std::vector<std::string> EventsOf(const ModuleSim& sim, const std::string& kind) {
  std::vector<std::string> events;
  for (const std::string& line : sim.Lines())
    if (line.rfind("{\"event\":\"" + kind + "\"", 0) == 0) events.push_back(line);
  return events;
}

// Only a module on the fixture answers, and only once it has powered up;
// a probe nobody answers is not seen by anyone either.
TEST(Fixture, AProbeIsAnsweredOnlyWhilePlacedAndPoweredUp) {
  struct Case {
    const char* name;
    bool absent;
    int answerAfterMs;
    std::function<void(ModuleSim&)> operatorDoes;
    bool placed;
    int placements;
    bool answersAtOnce;
  };
  const auto nothing = [](ModuleSim&) {};
  const Case cases[] = {
      {"on the fixture from the start", false, 0, nothing, true, 1, true},
      {"none there from the start", true, 0, nothing, false, 0, false},
      {"put on", true, 0, [](ModuleSim& sim) { sim.Place(); }, true, 1, true},
      {"taken off", false, 0, [](ModuleSim& sim) { sim.Remove(); }, false, 1, false},
      {"taken off and put back", false, 0, [](ModuleSim& sim) { sim.Remove(), sim.Place(false); }, true, 2, true},
      {"taken off twice", false, 0, [](ModuleSim& sim) { sim.Remove(), sim.Remove(); }, false, 1, false},
      {"one put on over another", false, 0, [](ModuleSim& sim) { sim.Place(); }, true, 2, true},
      {"powering up from the start", false, 800, nothing, true, 1, false},
      {"powering up once put on", true, 800, [](ModuleSim& sim) { sim.Place(); }, true, 1, false},
  };
  for (const Case& c : cases) {
    const auto placedAt = std::chrono::steady_clock::now();
    StandIn standIn([&](SimOptions& o) {
      o.absent = c.absent;
      o.answerAfterMs = c.answerAfterMs;
    });
    ASSERT_TRUE(standIn.started) << c.name;
    ModuleSim& sim = *standIn.sim;
    c.operatorDoes(sim);
    EXPECT_EQ(sim.Placed(), c.placed) << c.name;
    EXPECT_EQ(sim.Placements(), c.placements) << c.name;
    UartPort port;
    ASSERT_TRUE(port.Open("COM14", 115200)) << c.name;
    EXPECT_EQ(ProbeReply(port), c.answersAtOnce ? 0xA2 : -1) << c.name;
    int answered = c.answersAtOnce;
    if (c.placed && !c.answersAtOnce) {
      int reply = -1;
      ProbeUntilAnswered(port, reply);
      EXPECT_EQ(reply, 0xA2) << c.name;
      EXPECT_GE(std::chrono::steady_clock::now() - placedAt, std::chrono::milliseconds(c.answerAfterMs)) << c.name;
      answered = 1;
    }
    port.Close();
    ASSERT_TRUE(sim.WaitForCloses(1)) << c.name;  // reported after every probe
    EXPECT_EQ(static_cast<int>(EventsOf(sim, "probe").size()), answered) << c.name;
    EXPECT_EQ(static_cast<int>(EventsOf(sim, "placed").size()), c.placements) << c.name;
  }
}

// Taken off mid-download: what it took is recorded as an incomplete
// download, and what comes after is lost. The module put back is the same
// one with what it took, or a new one, erased, in the image file too.
TEST(Fixture, AModuleTakenOffMidDownloadKeepsWhatItTookUntilANewOneIsPut) {
  struct Case {
    bool fresh;
    std::vector<int> patternPages;  // pages that hold what the download brought
  };
  for (const Case& c : {Case{false, {1, 2, 3, 4, 5}}, Case{true, {}}}) {
    SCOPED_TRACE(c.fresh ? "a new module put on" : "the same module put back");
    TempDir flashDir;
    StandIn standIn([&](SimOptions& o) {
      o.flashPath = flashDir / "flash.bin";
      o.eraseMs = 0;
    });
    ASSERT_TRUE(standIn.started);
    ModuleSim& sim = *standIn.sim;
    UartPort port;
    ASSERT_TRUE(port.Open("COM14", 115200));
    SendDirectoryAndData(port, 17, {1, 2, 3, 4, 5});
    ASSERT_TRUE(PagesTaken(sim, 5));
    sim.Remove();
    EXPECT_EQ(sim.DownloadUnderWay().count, 0);
    const std::vector<SimDownload> cut = sim.Downloads();
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].count, 17);
    EXPECT_EQ(cut[0].pages, Range(1, 5));
    EXPECT_FALSE(cut[0].complete);

    // Nothing is taken while it is off: not the rest, not a new download.
    std::vector<uint16_t> rest;
    for (uint16_t p = 6; p < 17; ++p) rest.push_back(p);
    rest.push_back(0);
    SendDirectoryAndData(port, 17, rest);
    port.Close();  // seen once all of it has been read
    ASSERT_TRUE(sim.WaitForCloses(1));
    ASSERT_TRUE(port.Open("COM14", 115200));
    EXPECT_EQ(ProbeReply(port), -1);
    EXPECT_EQ(sim.Downloads().size(), 1u);
    EXPECT_EQ(EventsOf(sim, "command").size(), 1u);

    sim.Place(c.fresh);
    EXPECT_EQ(ProbeReply(port), 0xA2);
    port.Close();
    ASSERT_TRUE(sim.WaitForCloses(2));
    const std::vector<uint8_t> flash = sim.Flash();
    for (int p = 1; p <= 6; ++p) {
      const bool brought = std::count(c.patternPages.begin(), c.patternPages.end(), p) > 0;
      EXPECT_EQ(FlashPages(flash, p, 1), brought ? FlashPages(PatternPage(p), 0, 1) : std::string(256, '\xFF')) << p;
    }
    const std::string file = ReadFileBytes(standIn.o.flashPath);
    EXPECT_EQ(file, std::string(flash.begin(), flash.end()));
    const std::vector<std::string> lines = sim.Lines();
    ASSERT_GE(lines.size(), 6u);
    const std::vector<std::string> tail(lines.end() - 6, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "{\"event\":\"download\",\"count\":17,\"pages\":[1,2,3,4,5],\"checksum_errors\":0,"
                        "\"order_errors\":0,\"sync_errors\":0,\"lost\":0,\"lost_pages\":[],\"complete\":false}",
                        "{\"event\":\"removed\"}",
                        "{\"event\":\"close\"}",
                        std::string("{\"event\":\"placed\",\"fresh\":") + (c.fresh ? "true" : "false") + "}",
                        "{\"event\":\"probe\",\"baud\":115200,\"reply\":162}",
                        "{\"event\":\"close\"}",
                    }));
  }
}

// Taken off while it streams, even while the tool is not reading: the
// stream ends where it was, and nothing more comes.
TEST(Fixture, AModuleTakenOffMidUploadStopsStreaming) {
  StandIn standIn;
  ASSERT_TRUE(standIn.started);
  ModuleSim& sim = *standIn.sim;
  UartPort port;
  ASSERT_TRUE(port.Open("COM14", 115200));
  ASSERT_TRUE(SendCommand(port, 0));
  Bytes page(256);
  ASSERT_TRUE(ReceivePage(port, 0, page.data()));
  // Held up: the tool reads no more, so the stand-in's writes back up.
  for (int sent = -1; sent != sim.UploadPagesSent();) {
    sent = sim.UploadPagesSent();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  auto removing = std::async(std::launch::async, [&] { sim.Remove(); });
  EXPECT_EQ(removing.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "held up by the stream";
  Bytes rest;
  uint8_t buf[4096];
  for (int n; (n = port.Read(buf, static_cast<int>(sizeof buf))) > 0;) rest.insert(rest.end(), buf, buf + n);
  removing.get();
  port.Close();
  ASSERT_TRUE(sim.WaitForCloses(1));
  const std::vector<std::string> uploads = EventsOf(sim, "upload");
  ASSERT_EQ(uploads.size(), 1u);
  const int sent = sim.UploadPagesSent();
  EXPECT_LT(sent, sim.CapacityPages());
  EXPECT_EQ(uploads[0], "{\"event\":\"upload\",\"pages_sent\":" + std::to_string(sent) + ",\"closed\":false}");
  EXPECT_LT(kPageFrameBytes + rest.size(), static_cast<std::size_t>(sent + 1) * kPageFrameBytes);  // and no more after
  const std::vector<std::string> lines = sim.Lines();
  EXPECT_EQ(std::find(lines.begin(), lines.end(), uploads[0]) + 1,
            std::find(lines.begin(), lines.end(), "{\"event\":\"removed\"}"));
}

// removeAfterMs takes the module off that long after a complete download,
// and never after one that did not complete.
TEST(Fixture, AModuleIsTakenOffByItselfAfterACompleteDownload) {
  for (int removeAfterMs : {0, 400}) {
    SCOPED_TRACE(removeAfterMs);
    StandIn standIn([&](SimOptions& o) {
      o.eraseMs = 0;
      o.removeAfterMs = removeAfterMs;
    });
    ASSERT_TRUE(standIn.started);
    ModuleSim& sim = *standIn.sim;
    UartPort port;
    ASSERT_TRUE(port.Open("COM14", 115200));
    SendDirectoryAndData(port, 17, {1, 2});
    port.Close();
    ASSERT_TRUE(sim.WaitForCloses(1));
    ASSERT_TRUE(port.Open("COM14", 115200));
    EXPECT_EQ(ProbeReply(port), 0xA2);  // an incomplete download leaves it on
    std::vector<uint16_t> order;
    for (uint16_t p = 1; p < 17; ++p) order.push_back(p);
    order.push_back(0);
    SendDirectoryAndData(port, 17, order);
    ASSERT_TRUE(sim.WaitForPlaced(false));
    const auto removedAt = std::chrono::steady_clock::now();
    EXPECT_EQ(ProbeReply(port), -1);
    port.Close();
    const std::vector<SimDownload> d = sim.Downloads();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_FALSE(d[0].complete);
    EXPECT_TRUE(d[1].complete);
    EXPECT_GE(removedAt - d[1].endedAt, std::chrono::milliseconds(removeAfterMs));
    EXPECT_EQ(sim.Placements(), 1);
    EXPECT_EQ(EventsOf(sim, "removed").size(), 1u);
  }
}

// ---------------------------------------------------------------- sessions

// A caller of a session that shows nothing, never asks for a stop, keeps
// its notices and rows, and waits for no one: the stand-ins erase at once.
class QuietHooks : public LinkHooks {
 public:
  void Progress(const std::string&, int, int) override {}
  void Position(int) override {}
  bool StopRequested() override { return false; }
  void Sleep(int) override {}
  void Notice(const std::string& text) override { notices.push_back(text); }
  void FileKept(const UploadFile& file) override { kept.push_back(file.row); }
  std::vector<std::string> notices;
  std::vector<std::string> kept;
};

// Two modules, each with its own session on its own thread, at once: the
// sessions share no port, buffer or directory image, so each module holds
// exactly its own set, and each upload gives back exactly that set.
TEST(Sessions, TwoModulesOnTwoThreadsAtOnceEachHoldTheirSet) {
  TempDir dir;
  struct Side {
    std::unique_ptr<ModuleSim> sim;
    std::vector<std::string> sounds;
    DownloadPlan plan;
    QuietHooks hooks;
    LinkOutcome outcome;
  } sides[2];
  for (int i = 0; i < 2; ++i) {
    Side& side = sides[i];
    SimOptions o;
    o.linkPath = dir / ("module" + std::to_string(i));
    o.eraseMs = 0;
    o.baud = 460800;
    side.sim = std::make_unique<ModuleSim>(o);
    ASSERT_TRUE(side.sim->Start());
    for (int k = 0; k < 2 + i; ++k) {
      side.sounds.push_back(SoundFileBytes(static_cast<uint8_t>(k % 4), 40 + 7 * k + i, 10 * i + k + 1));
      const std::string path = dir / ("s" + std::to_string(i) + std::to_string(k) + ".bin");
      WriteFileBytes(path, side.sounds.back());
      side.plan.rows.push_back(path);
      side.plan.files.push_back(path);
    }
    side.plan.portName = o.linkPath;
    side.plan.baud = o.baud;
    side.plan.verify = true;
  }
  auto both = [&](const std::function<void(Side&, OwnedLinkState&)>& run) {
    std::vector<std::thread> threads;
    for (Side& side : sides)
      threads.emplace_back([&run, &side] {
        OwnedLinkState state;
        run(side, state);
      });
    for (std::thread& t : threads) t.join();
  };

  both([](Side& side, OwnedLinkState& state) {
    side.plan.layout = LayoutSoundList(side.plan.files, state.DirImage());
    side.outcome = RunDownloadSession(state.State(), side.hooks, side.plan);
  });
  for (Side& side : sides) {
    EXPECT_EQ(side.outcome.end, LinkEnd::Done);
    EXPECT_EQ(side.outcome.readBack, ReadBack::Passed);
    EXPECT_EQ(side.outcome.pages, side.plan.layout.totalPages);
    ASSERT_EQ(side.hooks.notices.size(), 2u);
    EXPECT_EQ(side.hooks.notices[0], kDownloadDoneNotice);
    ASSERT_EQ(side.sim->Downloads().size(), 1u);
    EXPECT_TRUE(side.sim->Downloads()[0].complete && side.sim->Downloads()[0].lostPages.empty());
    const std::vector<uint8_t> flash = side.sim->Flash();
    int page = 16;
    for (std::size_t k = 0; k < side.sounds.size(); ++k) {
      const int pages = static_cast<int>(side.sounds[k].size() - 16) / 256;
      EXPECT_EQ(FlashPages(flash, page, pages), side.sounds[k].substr(16)) << k;
      const DirEntry e = GetDirEntry(static_cast<int>(k), flash.data());
      EXPECT_EQ(e.startPage, page);
      EXPECT_EQ(e.pageCount, pages);
      page += pages;
    }
    EXPECT_FALSE(GetDirEntry(static_cast<int>(side.sounds.size()), flash.data()).Used());
  }

  std::filesystem::create_directory(dir / "upload");
  both([&dir](Side& side, OwnedLinkState& state) {
    side.hooks.notices.clear();
    UploadPlan plan;
    plan.portName = side.plan.portName;
    plan.baud = side.plan.baud;
    plan.base = side.plan.portName.substr(side.plan.portName.size() - 7);  // "module0", "module1"
    plan.fileOf = [&dir](const std::string& row) { return dir / ("upload/" + row.substr(7)); };
    side.outcome = RunUploadSession(state.State(), side.hooks, plan);
  });
  for (int i = 0; i < 2; ++i) {
    const Side& side = sides[i];
    EXPECT_EQ(side.outcome.end, LinkEnd::Done);
    ASSERT_EQ(side.hooks.kept.size(), side.sounds.size());
    for (std::size_t k = 0; k < side.sounds.size(); ++k)
      EXPECT_EQ(ReadFileBytes(dir / ("upload/module" + std::to_string(i) + "00" + std::to_string(k + 1) + ".bin")),
                side.sounds[k])
          << i << " " << k;
  }
}

// A caller whose stop request comes from another thread and is only ever
// looked at without letting anything in: what ends a session mid-write is
// the port's own stop check.
class StoppableHooks : public QuietHooks {
 public:
  bool StopPending() override { return stop; }
  void Failed(const LinkFailure& failure) override { failures.push_back(failure); }
  void Stopped(const std::string& notice) override { stops.push_back(notice); }
  std::atomic<bool> stop{false};
  std::vector<LinkFailure> failures;
  std::vector<std::string> stops;
};

// A module that stops taking data after the command frame: the port's
// write stalls once the pseudo-terminal holds all it will. The download
// ends there, failed with the port's fault, or stopped when a stop is
// asked for meanwhile; either way the module is left erased. One that takes
// everything is not.
TEST(Sessions, AModuleThatStopsTakingDataEndsTheDownloadAtTheWrite) {
  struct Case {
    const char* name;
    bool deaf;
    bool stopOnceDeaf;  // the stop request comes once the module stops reading
    LinkEnd end;
    std::vector<std::string> failures;  // notice, cause
    std::vector<std::string> stops;
    bool emptied;
  } cases[] = {
      {"a module that takes everything", false, false, LinkEnd::Done, {}, {}, false},
      {"a module that stops taking data", true, false, LinkEnd::Failed, {kSendFailedNotice, UartStallText()}, {}, true},
      {"a stop while a write waits", true, true, LinkEnd::Stopped, {}, {kDownloadStoppedNotice}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SimOptions o;
    o.linkPath = dir / "module";
    o.eraseMs = 0;
    o.deafAfterCommand = c.deaf;
    ModuleSim sim(o);
    ASSERT_TRUE(sim.Start());
    // 216 pages, far more than a pseudo-terminal holds unread.
    DownloadPlan plan;
    for (int k = 0; k < 2; ++k) {
      const std::string path = dir / ("s" + std::to_string(k) + ".bin");
      WriteFileBytes(path, SoundFileBytes(1, 100, static_cast<unsigned>(k + 1)));
      plan.rows.push_back(path);
      plan.files.push_back(path);
    }
    plan.portName = o.linkPath;
    plan.baud = o.baud;
    OwnedLinkState state;
    plan.layout = LayoutSoundList(plan.files, state.DirImage());
    StoppableHooks hooks;
    std::chrono::steady_clock::time_point stopAt{};
    std::thread watcher([&] {
      if (!c.stopOnceDeaf) return;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < until) {
        const std::vector<std::string> lines = sim.Lines();
        if (std::find(lines.begin(), lines.end(), "{\"event\":\"deaf\"}") != lines.end()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      stopAt = std::chrono::steady_clock::now();
      hooks.stop = true;
    });
    const LinkOutcome outcome = RunDownloadSession(state.State(), hooks, plan);
    const auto ended = std::chrono::steady_clock::now();
    watcher.join();
    // The waiting write sees the stop at its next look, not at the stall
    // bound (bounded loosely: the machine may be busy).
    if (c.stopOnceDeaf) {
      EXPECT_LT(ended - stopAt, std::chrono::milliseconds(kUartStallMs * 2 / 3));
    }
    EXPECT_EQ(outcome.end, c.end);
    EXPECT_EQ(outcome.emptied, c.emptied);
    std::vector<std::string> failures;
    for (const LinkFailure& f : hooks.failures) failures.insert(failures.end(), {f.notice, f.cause});
    EXPECT_EQ(failures, c.failures);
    EXPECT_EQ(hooks.stops, c.stops);
    ASSERT_TRUE(sim.WaitForCloses(1));  // the port closed, dropping what it held
    ASSERT_EQ(sim.Downloads().size(), 1u);
    EXPECT_EQ(sim.Downloads()[0].complete, !c.deaf);
  }
}

// An upload that the port cuts short names the port's fault as its cause,
// whether its command frame does not go or its reads fail (an adapter
// pulled) in the directory or in the stream; with a stop asked for, it ends
// as stopped, as a download does.
TEST(Sessions, AnUploadThePortCutsShortSaysWhyOrStops) {
  const std::string failed = std::string("the port failed: ") + std::strerror(EIO);
  struct Case {
    const char* name;
    std::size_t failAfter;      // bytes written
    std::size_t readFailAfter;  // bytes read
    bool stop;
  } cases[] = {
      {"the command does not go", 0, SIZE_MAX, false},
      {"the command does not go, a stop asked for", 0, SIZE_MAX, true},
      {"reads fail in the directory", SIZE_MAX, 0, false},
      {"reads fail in the stream", SIZE_MAX, (kDirPages + 5) * kPageFrameBytes + 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SimOptions o;
    o.linkPath = dir / "module";
    ModuleSim sim(o);
    sim.SetFlash(FlashImage(sim.CapacityPages(), {{1, 16, 20}}));
    ASSERT_TRUE(sim.Start());
    FlakySys sys;
    sys.failAfter = c.failAfter;
    sys.readFailAfter = c.readFailAfter;
    SysGuard guard(&sys);
    UploadPlan plan;
    plan.portName = o.linkPath;
    plan.baud = o.baud;
    plan.base = "u";
    plan.fileOf = [&dir](const std::string& row) { return dir / row.substr(7); };
    OwnedLinkState state;
    StoppableHooks hooks;
    hooks.stop = c.stop;
    const LinkOutcome outcome = RunUploadSession(state.State(), hooks, plan);
    EXPECT_EQ(outcome.end, c.stop ? LinkEnd::Stopped : LinkEnd::Failed);
    if (c.stop) {
      EXPECT_EQ(hooks.stops, std::vector<std::string>{kUploadStoppedNotice});
      EXPECT_TRUE(hooks.failures.empty());
    } else {
      ASSERT_EQ(hooks.failures.size(), 1u);
      EXPECT_EQ(hooks.failures[0].notice, kUploadLinkFailedNotice);
      EXPECT_EQ(hooks.failures[0].cause, failed);
    }
  }
}

// A caller that sees each page of a read-back come whole.
class ReadBackHooks : public StoppableHooks {
 public:
  void Progress(const std::string& caption, int, int) override { readingBack_ = caption == "校验进度："; }
  void Position(int position) override {
    if (readingBack_ && atReadBackPage) atReadBackPage(position);
  }
  std::function<void(int)> atReadBackPage;  // pages read back whole so far

 private:
  bool readingBack_ = false;
};

// A download of one sound of three pages (pages 0..18 in all) with its
// read-back, to a module that misbehaves as told.
struct CheckedDownload {
  LinkOutcome outcome;
  ReadBackHooks hooks;
  std::string sent;  // pages 0..18 as the download sent them
  std::vector<std::string> lines;  // what the module saw
  // Called with the module's stand-in as each page is read back whole; true
  // once it has taken the device away (the stand-in stopped).
  std::function<bool(ModuleSim&, int)> atReadBackPage;
};

void RunCheckedDownload(const std::function<void(SimOptions&)>& misbehave, CheckedDownload& run) {
  TempDir dir;
  SimOptions o;
  o.linkPath = dir / "module";
  o.eraseMs = 0;
  misbehave(o);
  ModuleSim sim(o);
  ASSERT_TRUE(sim.Start());
  const std::string sound = SoundFileBytes(2, 3, 9);
  const std::string path = dir / "s.bin";
  WriteFileBytes(path, sound);
  DownloadPlan plan;
  plan.rows = plan.files = {path};
  plan.portName = o.linkPath;
  plan.baud = o.baud;
  plan.verify = true;
  OwnedLinkState state;
  plan.layout = LayoutSoundList(plan.files, state.DirImage());
  ASSERT_EQ(plan.layout.totalPages, 19);
  run.sent = std::string(reinterpret_cast<const char*>(state.DirImage()), kDirImageBytes) + sound.substr(16);
  bool gone = false;
  run.hooks.atReadBackPage = [&](int pages) { gone = gone || (run.atReadBackPage && run.atReadBackPage(sim, pages)); };
  run.outcome = RunDownloadSession(state.State(), run.hooks, plan);
  if (!gone) {
    ASSERT_TRUE(sim.WaitForCloses(1));
  }
  run.lines = sim.Lines();
}

std::vector<std::string> NoticeAndCause(const StoppableHooks& hooks) {
  std::vector<std::string> v;
  for (const LinkFailure& f : hooks.failures) v.insert(v.end(), {f.notice, f.cause});
  return v;
}

// The read-back looks at every byte of every page sent: a module that
// stores any one byte wrong, the first or last of a page, on the first
// page read or the last, fails it with that page and byte named.
TEST(Sessions, TheReadBackNamesAByteStoredWrongWhereverItLies) {
  struct Case {
    const char* name;
    int page, byte;
  } cases[] = {
      {"the last byte of a data page", 17, 255},
      {"the first byte of a data page", 16, 0},
      {"the first byte of the directory", 0, 0},
      {"the last page read back", 18, 100},
      {"the last byte of the last page", 18, 255},
      {"a directory page of 0xFF", 15, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckedDownload run;
    RunCheckedDownload(
        [&c](SimOptions& o) {
          o.spoilPage = c.page;
          o.spoilByte = c.byte;
        },
        run);
    const uint8_t sent = static_cast<uint8_t>(run.sent[static_cast<std::size_t>(c.page * 256 + c.byte)]);
    char notice[160];
    std::snprintf(notice, sizeof notice, "校验失败：第%d页第%d字节与下载的数据不同（下载0x%02X，读回0x%02X）！", c.page,
                  c.byte, sent, sent ^ 0x10);
    EXPECT_EQ(run.outcome.end, LinkEnd::Failed);
    EXPECT_EQ(run.outcome.readBack, ReadBack::Failed);
    EXPECT_EQ(NoticeAndCause(run.hooks), (std::vector<std::string>{notice, ""}));
    EXPECT_EQ(run.hooks.notices, std::vector<std::string>{kDownloadDoneNotice});
  }
}

// A module that misses the read-back's command (nothing comes, not one
// byte) is asked once more, and verifies when it streams then; one that
// misses that too fails the read-back at page 0 with the likely cause, and
// is not asked a third time.
TEST(Sessions, TheReadBackAsksOnceMoreWhenNothingComes) {
  const std::string nothing = "nothing came back right after the download: the module may still have been erasing (its "
                              "erase longer than the model's 10 s wait), or the line failed";
  struct Case {
    int ignored;  // read commands the module answers with nothing
    ReadBack readBack;
    std::vector<std::string> failure;  // notice, cause
    int asked;    // read commands sent
  } cases[] = {
      {0, ReadBack::Passed, {}, 1},
      {1, ReadBack::Passed, {}, 2},
      {2, ReadBack::Failed, {"校验第0页时串口通信失败或数据异常，终止校验！", nothing}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ignored);
    CheckedDownload run;
    RunCheckedDownload([&c](SimOptions& o) { o.ignoreReads = c.ignored; }, run);
    EXPECT_EQ(run.outcome.readBack, c.readBack);
    EXPECT_EQ(NoticeAndCause(run.hooks), c.failure);
    std::vector<std::string> notices = {kDownloadDoneNotice};
    if (c.readBack == ReadBack::Passed) notices.push_back("校验成功，模块中的全部19页数据与下载的数据一致！");
    EXPECT_EQ(run.hooks.notices, notices);
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "{\"event\":\"command\",\"count\":0}"), c.asked);
  }
}

// A read-back that the port's failure cuts short names the port's fault as
// its cause, as a download's write does: a port whose reads fail, and a
// device that goes away (a USB adapter pulled: the stand-in closes its
// side, which hangs the terminal up). Nothing is asked again.
TEST(Sessions, TheReadBackNamesThePortsFault) {
  const std::string failed = std::string("the port failed: ") + std::strerror(EIO);
  struct Case {
    const char* name;
    std::size_t readFailAfter;  // bytes of the read-back
    bool deviceGone;            // taken away once five pages came
    int page;                   // the page the notice names
    std::string cause;
  } cases[] = {
      {"reads fail at once", 0, false, 0, failed},
      {"reads fail in page 5", 5 * kPageFrameBytes + 100, false, 5, failed},
      {"the device goes away before page 5", SIZE_MAX, true, 5, "the port hung up or went away"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlakySys sys;
    sys.readFailAfter = c.readFailAfter;
    SysGuard guard(&sys);
    CheckedDownload run;
    run.atReadBackPage = [&c](ModuleSim& sim, int pages) {
      if (!c.deviceGone || pages != 5) return false;
      sim.Stop();
      return true;
    };
    RunCheckedDownload(
        [&c](SimOptions& o) {
          if (!c.deviceGone) return;
          o.pausePage = 5;  // page 5 is not yet on its way when the device goes
          o.pauseMs = 5000;
        },
        run);
    EXPECT_EQ(run.outcome.readBack, ReadBack::Failed);
    EXPECT_EQ(NoticeAndCause(run.hooks),
              (std::vector<std::string>{"校验第" + std::to_string(c.page) + "页时串口通信失败或数据异常，终止校验！", c.cause}));
    // The download's command and pages, and one read-back command.
    EXPECT_EQ(sys.written, 2 * kCommandFrameBytes + 19 * kPageFrameBytes);
  }
}

// The probe takes a module's answer at any rate, but only alone: line
// noise just before or just after it (bytes that read as a 32 Mbit answer)
// means no module at that rate, so noise never leads to a download.
TEST(Sessions, TheProbeTakesAnAnswerOnlyWithNothingAroundIt) {
  class ProbeHooks : public StoppableHooks {
   public:
    void Answered(int rateIndex, int) override { answeredAt = rateIndex; }
    int answeredAt = -1;
  };
  struct Case {
    const char* name;
    int baud;
    int noiseBefore, noiseAfter;
    bool answered;
  } cases[] = {
      {"alone at 57600", 57600, 0, 0, true},
      {"alone at 115200", 115200, 0, 0, true},
      {"alone at 230400", 230400, 0, 0, true},
      {"alone at 460800", 460800, 0, 0, true},
      {"noise before it", 57600, 2, 0, false},
      {"noise after it", 115200, 0, 1, false},
      {"noise around it", 460800, 3, 3, false},
  };
  const std::vector<int> rates(std::begin(kLinkBauds), std::end(kLinkBauds));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SimOptions o;
    o.linkPath = dir / "module";
    o.baud = c.baud;
    o.noiseBefore = c.noiseBefore;
    o.noiseAfter = c.noiseAfter;
    ModuleSim sim(o);
    ASSERT_TRUE(sim.Start());
    OwnedLinkState state;
    ProbeHooks hooks;
    const LinkOutcome outcome = RunProbeSession(state.State(), hooks, o.linkPath, rates);
    if (c.answered) {
      EXPECT_EQ(outcome.end, LinkEnd::Done);
      EXPECT_EQ(hooks.answeredAt, std::find(rates.begin(), rates.end(), c.baud) - rates.begin());
      EXPECT_EQ(hooks.notices, std::vector<std::string>{ProbeDoneNotice(2)});
    } else {
      EXPECT_EQ(outcome.end, LinkEnd::Failed);
      EXPECT_EQ(hooks.answeredAt, -1);
      EXPECT_EQ(NoticeAndCause(hooks), (std::vector<std::string>{
                                           kProbeFailedNotice, "no answer to the probe at 57600, 115200, 230400 or 460800 baud"}));
    }
  }
}

// orvel-sim run as a process of its own with args, its report read from a
// pipe as it comes.
class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string>& args) {
    const std::string program = SimProgram();
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
  }
  ~SimProcess() {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  pid_t Pid() const { return child_; }
  // Reads the report until needle has come times times in all, for at most
  // 20 s; whether it has.
  bool ReadUntil(const std::string& needle, int times = 1) {
    auto seen = [&] {
      int n = 0;
      for (std::size_t at = text_.find(needle); at != std::string::npos; at = text_.find(needle, at + 1)) ++n;
      return n >= times;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (out_ >= 0 && !seen() && std::chrono::steady_clock::now() < until) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buf[4096];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) break;
        text_.append(buf, static_cast<std::size_t>(n));
      }
    }
    return seen();
  }
  // The report as far as it has been read.
  const std::string& Text() const { return text_; }
  // Ends it with SIGTERM; whether it exited with status 0.
  bool Stop() {
    kill(child_, SIGTERM);
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t child_ = -1;
  int out_ = -1;
  std::string text_;
};

// The program: started as a process, pointed at through its link, and
// reporting as JSON lines.
TEST(Simulator, RunsAsItsOwnProgram) {
  TempDir dir;
  const std::string link = dir / "module";
  SimProcess sim({"--link", link, "--baud", "230400", "--mbit", "16", "--erase-ms", "0", "--spoil", "5:255",
                  "--ignore-reads", "1"});
  const std::string& text = sim.Text();
  ASSERT_TRUE(sim.ReadUntil("\"event\":\"ready\"")) << text;
  EXPECT_NE(text.find("\"capacity_code\":4"), std::string::npos) << text;

  setenv("ORVEL_COM14", link.c_str(), 1);
  UartPort port;
  ASSERT_TRUE(port.Open("COM14", 230400));
  const uint8_t probe = kProbeByte;
  ASSERT_EQ(port.Write(&probe, 1), 1);
  uint8_t reply = 0;
  EXPECT_EQ(port.Read(&reply, 1), 1);
  EXPECT_EQ(reply, 0xA4);
  SendDirectoryAndData(port, 16, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0});
  // The first read command goes unanswered; the second streams, with the
  // byte it was told to store wrong. Expected, not asserted: the port and
  // the program are ended below whatever comes.
  EXPECT_TRUE(sim.ReadUntil("\"event\":\"download\"")) << text;
  EXPECT_TRUE(SendCommand(port, 0) && SendCommand(port, 0));
  Bytes page(256);
  bool streamed = true;
  for (uint16_t p = 0; p <= 5 && streamed; ++p) streamed = ReceivePage(port, p, page.data());
  EXPECT_TRUE(streamed);
  Bytes spoiled = PatternPage(5);
  spoiled[255] ^= 0x10;
  EXPECT_EQ(page, spoiled);
  port.Close();
  unsetenv("ORVEL_COM14");
  EXPECT_TRUE(sim.ReadUntil("\"event\":\"close\""));
  EXPECT_NE(text.find("{\"event\":\"probe\",\"baud\":230400,\"reply\":164}"), std::string::npos) << text;
  EXPECT_NE(text.find("{\"event\":\"command\",\"count\":16}"), std::string::npos) << text;
  EXPECT_NE(text.find("\"pages\":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,0],\"checksum_errors\":0"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\"complete\":true"), std::string::npos) << text;
  EXPECT_NE(text.find("{\"event\":\"command\",\"count\":0}\n{\"event\":\"ignored\"}\n{\"event\":\"command\",\"count\":0}\n"),
            std::string::npos)
      << text;

  EXPECT_TRUE(sim.Stop());
  EXPECT_FALSE(std::filesystem::is_symlink(link));  // it takes its link away
}

// The program's fixture: SIGUSR1 puts a new module on, SIGUSR2 takes it
// off; one put on answers only after --answer-after.
TEST(Fixture, TheProgramPlacesAndRemovesOnSignals) {
  TempDir dir;
  const std::string link = dir / "module";
  const std::string flash = dir / "flash.bin";
  WriteFileBytes(flash, std::string(4096, '\x55'));  // the image of the last module
  SimProcess sim({"--link", link, "--flash", flash, "--absent", "--answer-after", "300"});
  const std::string& text = sim.Text();
  ASSERT_TRUE(sim.ReadUntil("\"event\":\"ready\"")) << text;
  setenv("ORVEL_COM14", link.c_str(), 1);
  UartPort port;
  ASSERT_TRUE(port.Open("COM14", 115200));
  EXPECT_EQ(ProbeReply(port), -1);  // none on the fixture

  const std::string placed = "{\"event\":\"placed\",\"fresh\":true}\n";
  for (int module = 1; module <= 2; ++module) {
    SCOPED_TRACE(module);
    const auto signalled = std::chrono::steady_clock::now();
    kill(sim.Pid(), SIGUSR1);
    EXPECT_TRUE(sim.ReadUntil(placed, module)) << text;
    EXPECT_EQ(ReadFileBytes(flash), std::string(2048 * 256, '\xFF'));  // a new module is erased
    int reply = -1;
    ProbeUntilAnswered(port, reply);
    EXPECT_EQ(reply, 0xA2);
    EXPECT_GE(std::chrono::steady_clock::now() - signalled, std::chrono::milliseconds(300));
    kill(sim.Pid(), SIGUSR2);
    EXPECT_TRUE(sim.ReadUntil("{\"event\":\"removed\"}\n", module)) << text;
    EXPECT_EQ(ProbeReply(port), -1);
  }
  port.Close();
  unsetenv("ORVEL_COM14");
  EXPECT_TRUE(sim.Stop());
  EXPECT_EQ(text.find("\"reply\":null"), std::string::npos) << text;
}

}  // namespace
