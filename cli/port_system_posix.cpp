// The port choice's Linux side: a "com2" that is not a file is COM2, and
// device paths resolved.
#include <climits>
#include <cstdlib>

#include "cli/port_system.h"
#include "cli/ports.h"
#include "files/file_routines.h"

std::string ComPortNamed(const std::string& given) {
  const std::string port = ComNameInCapitals(given);
  return !port.empty() && (port == given || !FileExists(given)) ? port : std::string();
}

std::string CanonicalPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}
