// The port choice's Linux side: device paths resolved, and why a device
// cannot be opened, with the program holding it named.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "cli/port_system.h"
#include "cli/ports.h"
#include "files/file_routines.h"
#include "link/uart.h"

std::string ComPortNamed(const std::string& given) {
  const std::string port = ComNameInCapitals(given);
  return !port.empty() && (port == given || !FileExists(given)) ? port : std::string();
}

std::string CanonicalPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

namespace {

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

}  // namespace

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
