// The port choice's Windows side: a port is its device path \\.\COMn, its
// name any case of COMn or COMn:, and why it cannot be opened is what the
// system says when it is opened.
#include <windows.h>

#include <cerrno>

#include "cli/port_system.h"
#include "cli/ports.h"
#include "files/win32_text.h"
#include "link/uart.h"

std::string ComPortNamed(const std::string& given) {
  const bool colon = !given.empty() && given.back() == ':';
  return ComNameInCapitals(colon ? given.substr(0, given.size() - 1) : given);
}

std::string CanonicalPath(const std::string& path) {
  // \\.\com3 and \\.\COM3 are one port.
  std::string upper = path;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

std::string DeviceReason(const std::string& device) {
  if (const std::string holder = UartHolder(device); !holder.empty()) return "held by " + holder;
  const std::wstring wide = WideText(device);
  const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    switch (::GetLastError()) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND: return PortErrorText(ENOENT, {});
      // The serial driver answers a second opener so.
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION: return PortErrorText(EBUSY, {});
      default: return PortErrorText(EIO, {});
    }
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  const bool serial = ::GetCommState(h, &dcb) != 0;
  ::CloseHandle(h);
  if (!serial) return "not a serial device";
  return "the port refused the link's settings";
}
