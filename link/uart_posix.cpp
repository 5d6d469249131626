// The serial seam's POSIX form: termios, flock and the /dev names.
#include "link/uart.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

static_assert(B0 == kNoUartSpeed, "no speed is B0");

ssize_t UartSys::Write(int fd, const void* data, std::size_t count) { return ::write(fd, data, count); }
ssize_t UartSys::Read(int fd, void* data, std::size_t count) { return ::read(fd, data, count); }

namespace {

UartSys gSystemCalls;
UartSys* gSys = &gSystemCalls;

using Clock = std::chrono::steady_clock;

struct BaudRow {
  int baud;
  speed_t speed;
};
// The system's speed constant of each of kLinkBauds, in its order.
constexpr BaudRow kBauds[] = {{57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}};
static_assert(std::size(kBauds) == std::size(kLinkBauds));

// Device numbers in name order: ttyUSB2 before ttyUSB10.
std::vector<std::string> NumberedDevices(const std::string& devDir, const std::string& prefix) {
  std::vector<std::pair<long, std::string>> found;
  if (DIR* d = ::opendir(devDir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string digits = name.substr(prefix.size());
      if (digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      found.emplace_back(std::stol(digits), name);
    }
    ::closedir(d);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (auto& [number, name] : found) paths.push_back(devDir + name);
  return paths;
}

// A built-in port has a UART behind it when the serial core knows its type.
bool HasUart(const std::string& sysClassTty, const std::string& name) {
  std::ifstream in(sysClassTty + name + "/type");
  int type = 0;
  return static_cast<bool>(in >> type) && type != 0;
}

// Why the device could not be reached, for an error number; a refused
// permission names the device's group, which tells whether joining dialout
// would help.
std::string DeviceErrorText(int error, const std::string& device) {
  std::string groupName;
  struct stat st {};
  if ((error == EACCES || error == EPERM) && ::stat(device.c_str(), &st) == 0)
    if (const group* g = ::getgrgid(st.st_gid)) groupName = g->gr_name;
  return PortErrorText(error, groupName);
}

// A character device the system files under a class other than tty (a
// memory device such as /dev/null, a sound card) is no serial port, whoever
// holds it. A device filed nowhere (a pseudo-terminal) may be one.
bool FiledAsOtherThanTty(dev_t device) {
  const std::string link = "/sys/dev/char/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)) +
                           "/subsystem";
  char target[256] = {};
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  const char* slash = std::strrchr(target, '/');
  return std::strcmp(slash ? slash + 1 : target, "tty") != 0;
}

// The cause of a read or write the device failed, for a cause line.
std::string PortFailedText(int error) { return std::string("the port failed: ") + std::strerror(error); }

}  // namespace

std::string UartHolder(const std::string& device) {
  struct stat target {};
  if (::stat(device.c_str(), &target) != 0 || !S_ISCHR(target.st_mode)) return {};
  const std::string self = std::to_string(::getpid());
  DIR* proc = ::opendir("/proc");
  if (!proc) return {};
  std::string found;
  while (const dirent* e = ::readdir(proc)) {
    const std::string pid = e->d_name;
    if (pid.empty() || pid == self || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const std::string fdDir = "/proc/" + pid + "/fd/";
    DIR* fds = ::opendir(fdDir.c_str());
    if (!fds) continue;
    while (const dirent* f = ::readdir(fds)) {
      // The same device whatever name it was opened by (a link, /dev/pts/N).
      struct stat st {};
      if (f->d_name[0] == '.' || ::stat((fdDir + f->d_name).c_str(), &st) != 0 || !S_ISCHR(st.st_mode) ||
          st.st_rdev != target.st_rdev)
        continue;
      std::ifstream comm("/proc/" + pid + "/comm");
      std::string name;
      std::getline(comm, name);
      found = (name.empty() ? "another program" : name) + " (pid " + pid + ")";
      break;
    }
    ::closedir(fds);
    if (!found.empty()) break;
  }
  ::closedir(proc);
  return found;
}

void SetUartSys(UartSys* sys) { gSys = sys ? sys : &gSystemCalls; }

UartSpeedCode UartSpeed(int baud) {
  for (const BaudRow& row : kBauds)
    if (row.baud == baud) return row.speed;
  return kNoUartSpeed;
}

int UartBaudOf(UartSpeedCode speed) {
  for (const BaudRow& row : kBauds)
    if (row.speed == speed) return row.baud;
  return 0;
}

std::vector<std::string> ListSerialDevices(const std::string& devDir, const std::string& sysClassTty) {
  std::vector<std::string> devices = NumberedDevices(devDir, "ttyUSB");
  for (std::string& acm : NumberedDevices(devDir, "ttyACM")) devices.push_back(std::move(acm));
  for (std::string& builtIn : NumberedDevices(devDir, "ttyS"))
    if (HasUart(sysClassTty, builtIn.substr(devDir.size()))) devices.push_back(std::move(builtIn));
  return devices;
}

std::string UartDevicePath(const std::string& portName) {
  if (portName.find('/') != std::string::npos) return portName;
  if (!IsComPortName(portName, 5)) return {};
  if (const char* named = std::getenv(("ORVEL_" + portName).c_str()); named && *named) return named;
  const std::size_t n = std::stoul(portName.substr(3));
  const std::vector<std::string> devices = ListSerialDevices();
  return n <= devices.size() ? devices[n - 1] : std::string();
}

// The link's settings at a rate: raw 8N1, receiver on, modem lines ignored,
// no parity, no flow control, no translation of any byte; reads return at
// once.
bool UartPort::FillLink(int baud) {
  const speed_t speed = static_cast<speed_t>(UartSpeed(baud));
  if (speed == B0) return false;
  termios t{};
  t.c_iflag = 0;
  t.c_oflag = 0;
  t.c_cflag = CS8 | CREAD | CLOCAL;
  t.c_lflag = 0;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  *link_ = SettingsOf(t);
  return true;
}

// Applies the link's settings and checks that the port really runs at
// their speed: tcsetattr succeeds when any part of a change was taken.
bool UartPort::ApplyLink(int fd) {
  const termios link = SettingsAs<termios>(*link_);
  if (::tcsetattr(fd, TCSANOW, &link) != 0) return false;
  termios now{};
  if (::tcgetattr(fd, &now) != 0) return false;
  return cfgetospeed(&now) == cfgetospeed(&link) && (now.c_cflag & CSIZE) == CS8 &&
         (now.c_cflag & (PARENB | CSTOPB | CRTSCTS)) == 0 && (now.c_iflag & (IXON | IXOFF)) == 0;
}

UartOpenResult UartPort::Open(const std::string& portName, int baud) {
  *handle_ = -1;
  DropAhead();
  const std::string path = UartDevicePath(portName);
  if (path.empty()) return Refused("no such device");
  if (!FillLink(baud)) return RateRefused(baud);
  // A device that is not there, is no character device or is filed as
  // another kind of device is told so without being opened, and before a
  // holder is looked for: none of them could pass as a terminal.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Refused(DeviceErrorText(errno, path));
  if (!S_ISCHR(st.st_mode) || FiledAsOtherThanTty(st.st_rdev)) return Refused(kNotSerial);
  if (const std::string holder = UartHolder(path); !holder.empty()) return Refused("held by " + holder);
  // Non-blocking, so that neither the open waits for a carrier nor a read
  // waits for bytes; Read and Write do their own waiting.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Refused(DeviceErrorText(errno, path));
  termios saved{};
  const char* refused = !::isatty(fd)                         ? kNotSerial
                        : ::flock(fd, LOCK_EX | LOCK_NB) != 0 ? "held by another program"
                        : ::ioctl(fd, TIOCEXCL) != 0          ? kSettingsRefused
                        : ::tcgetattr(fd, &saved) != 0        ? kNotSerial
                                                              : nullptr;
  if (refused) {
    ::close(fd);
    return Refused(refused);
  }
  *saved_ = SettingsOf(saved);
  if (!ApplyLink(fd)) {
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    return Refused(kSettingsRefused);
  }
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd, TIOCMBIC, &lines);  // a pseudo-terminal has no modem lines
  *handle_ = fd;
  // A device that never falls quiet (a board logging all the time) would
  // keep the drain going for ever: a stop ends it.
  unsigned char drained[1024];
  while (!StopAsked() && Read(drained, static_cast<int>(sizeof drained)) > 0) {
  }
  return {true, {}};
}

void UartPort::Close() {
  const int fd = *handle_;
  if (fd == -1) return;
  DrainFor(nullptr);
  const termios saved = SettingsAs<termios>(*saved_);
  ::tcsetattr(fd, TCSANOW, &saved);
  // The exclusive flag belongs to the device, not to this descriptor: left
  // set, it would keep every later opener but root out.
  ::ioctl(fd, TIOCNXCL);
  ::close(fd);
  *handle_ = -1;
  DropAhead();
}

bool UartPort::DrainFor(std::string* why) {
  const int fd = *handle_;
  if (fd == -1) return true;
  // The driver's queue is watched rather than waited on with tcdrain alone,
  // which would wait for a stuck port for ever.
  int last = -1;
  Clock::time_point movedAt = Clock::now();
  for (;;) {
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
    const Clock::time_point now = Clock::now();
    if (queued != last) {
      last = queued;
      movedAt = now;
    }
    const bool stalled = now - movedAt >= std::chrono::milliseconds(kUartStallMs);
    if (stalled || StopAsked()) {
      // Dropped, so that closing the port does not wait for them either.
      ::tcflush(fd, TCOFLUSH);
      if (why && stalled) *why = UartStallText();
      return false;
    }
    ::poll(nullptr, 0, 10);
  }
  // Only the device's own buffer is left, which its driver empties within
  // its line time.
  ::tcdrain(fd);
  return true;
}

int UartPort::Write(const void* bytes, int count) {
  fault_.clear();
  const int fd = *handle_;
  if (fd == -1 || count <= 0) return 0;
  const auto* p = static_cast<const unsigned char*>(bytes);
  int written = 0;
  Clock::time_point tookAt = Clock::now();
  while (written < count) {
    const ssize_t n = gSys->Write(fd, p + written, static_cast<std::size_t>(count - written));
    const int error = n < 0 ? errno : 0;
    if (n > 0) {
      written += static_cast<int>(n);
      tookAt = Clock::now();
      continue;
    }
    if (n == 0) {
      fault_ = "the port took no byte";
      break;
    }
    if (error != EINTR && error != EAGAIN && error != EWOULDBLOCK) {
      fault_ = PortFailedText(error);
      break;
    }
    // The driver's queue is full (or a signal cut the call short): wait
    // until it takes more, looking at the stop check meanwhile.
    if (StopAsked()) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(tookAt + std::chrono::milliseconds(kUartStallMs) - Clock::now())
            .count();
    if (left <= 0) {
      fault_ = UartStallText();
      break;
    }
    if (error == EINTR) continue;
    pollfd pfd{fd, POLLOUT, 0};
    if (::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, kUartStopCheckMs))) > 0 &&
        (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) {
      fault_ = kHungUp;
      break;
    }
  }
  return written;
}

int UartPort::Read(void* buffer, int count, int waitMs) {
  readFault_.clear();
  const int fd = *handle_;
  if (fd == -1 || count <= 0) return 0;
  auto* out = static_cast<unsigned char*>(buffer);
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(std::clamp(waitMs, 0, kUartReadTimeoutMs));
  int got = 0;
  for (;;) {
    const std::size_t take = std::min<std::size_t>(aheadLen_ - aheadPos_, static_cast<std::size_t>(count - got));
    std::memcpy(out + got, ahead_ + aheadPos_, take);
    aheadPos_ += take;
    got += static_cast<int>(take);
    if (got == count) return got;

    const ssize_t n = gSys->Read(fd, ahead_, sizeof ahead_);
    if (n > 0) {
      aheadPos_ = 0;
      aheadLen_ = static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Nothing waiting is 0 (a terminal in raw mode) or EAGAIN; anything
    // else is the device failing or going away.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      readFault_ = PortFailedText(errno);
      return got;
    }
    // A port that went away reads as nothing waiting for ever (a hung-up
    // terminal reads 0): its poll says so.
    pollfd pfd{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    ::poll(&pfd, 1, left <= 0 ? 0 : static_cast<int>(left) + 1);
    if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) {
      readFault_ = kHungUp;
      return got;
    }
    if (Clock::now() >= deadline && !(pfd.revents & POLLIN)) return got;
  }
}
