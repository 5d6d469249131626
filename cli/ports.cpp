#include "cli/ports.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "link/uart.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// "com2" (any case) stands for COM2 unless a file of that name is there.
std::string PortName(const std::string& given) {
  if (given.find('/') != std::string::npos) return given;
  if (given.size() > 3 && given.size() <= 5) {
    std::string upper = given;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const bool digits = std::all_of(upper.begin() + 3, upper.end(), [](unsigned char c) { return std::isdigit(c); });
    if (upper.compare(0, 3, "COM") == 0 && digits && (upper == given || !Exists(given))) return upper;
  }
  return Exists(given) ? "./" + given : given;
}

std::string Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

std::string GroupOf(const std::string& device) {
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0) return {};
  const group* g = ::getgrgid(st.st_gid);
  return g ? g->gr_name : "";
}

std::string Held(const std::string& device) {
  const std::string holder = UartHolder(device);
  return "held by " + (holder.empty() ? std::string("another program") : holder);
}

// Opens the device as the serial seam does and says where that stops.
std::string DeviceReason(const std::string& device) {
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0) {
    const int error = errno;
    return PortErrorText(error, GroupOf(device));
  }
  if (!S_ISCHR(st.st_mode)) return "not a serial device";
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return error == EBUSY ? Held(device) : PortErrorText(error, GroupOf(device));
  }
  std::string reason;
  termios t{};
  if (!::isatty(fd) || ::tcgetattr(fd, &t) != 0)
    reason = "not a serial device";
  else if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !UartHolder(device).empty())
    reason = Held(device);
  else
    reason = "the port refused the link's settings";
  ::close(fd);
  return reason;
}

}  // namespace

std::string PortErrorText(int error, const std::string& deviceGroup) {
  switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV: return "no such device";
    case EACCES:
    case EPERM:
      return deviceGroup == "dialout" ? "permission denied: join the dialout group" : "permission denied";
    case EBUSY:
    case EWOULDBLOCK: return "held by another program";
    default: return std::strerror(error);
  }
}

bool ParsePorts(const Args& args, const char* command, std::vector<PortChoice>& ports, int& failure) {
  std::vector<std::string> given = args.Values("port");
  const std::string list = args.Value("ports");
  for (std::size_t from = 0; !list.empty() && from <= list.size();) {
    const std::size_t comma = std::min(list.find(',', from), list.size());
    if (comma > from) given.push_back(list.substr(from, comma - from));
    from = comma + 1;
  }
  if (given.empty()) {
    failure = UsageError(command, "--port is needed");
    return false;
  }
  for (const std::string& g : given) {
    if (g == "all") {
      const std::vector<std::string> present = ListSerialDevices();
      if (present.empty()) {
        failure = UsageError(command, "--port all: no serial device present");
        return false;
      }
      for (const std::string& device : present) ports.push_back({device, device});
      continue;
    }
    ports.push_back({g, PortName(g)});
  }
  for (std::size_t i = 0; i < ports.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) {
      const std::string a = PortDevice(ports[i]), b = PortDevice(ports[j]);
      if (ports[i].name == ports[j].name || (!a.empty() && Canonical(a) == Canonical(b))) {
        failure = UsageError(command, "port " + ports[i].given + " given twice");
        return false;
      }
    }
  return true;
}

std::string PortDevice(const PortChoice& port) { return UartDevicePath(port.name); }

std::string PortCause(const PortChoice& port) {
  const std::string device = PortDevice(port);
  if (device.empty()) {
    const std::vector<std::string> present = ListSerialDevices();
    std::string list;
    for (const std::string& d : present) list += (list.empty() ? "" : ", ") + d;
    return Shown(port.given) + ": no such device (" +
           (present.empty() ? std::string("no serial device present") : "serial devices present: " + list) + ")";
  }
  const std::string where = port.given == device ? Shown(device) : Shown(port.given) + " → " + Shown(device);
  return where + ": " + DeviceReason(device);
}
