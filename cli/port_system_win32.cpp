// The port choice's Windows side: a port is its device path \\.\COMn, its
// name any case of COMn or COMn:.
#include "cli/port_system.h"
#include "cli/ports.h"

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
