/*
 * Turns the --port values into port names that can be opened, and words the cause when one cannot.
 * ChoosePorts first expands every value, "all" through SerialDevicesPresent and the others through
 * PortName, and only then looks for duplicates in the whole list. PortDevice is the one step from
 * a name to its device path, shared by that duplicate check and by PortCause.
 */
#include "cli/ports.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "cli/port_system.h"
#include "files/file_routines.h"
#include "link/uart.h"

namespace {

bool Exists(const std::string& path) { return FileExists(path); }

// The order decides: a value with "/" is taken as a path untouched, then a COM name wins, then an
// existing file gets "./" in front, so that it carries a "/" like other paths.
std::string PortName(const std::string& given) {
  if (given.find('/') != std::string::npos) return given;
  if (std::string port = ComPortNamed(given); !port.empty()) return port;
  return Exists(given) ? "./" + given : given;
}

}  // namespace

std::string ComNameInCapitals(const std::string& text) {
  // Four or five characters leave one or two digits after COM, so "com12" gives "COM12", while
  // "COM" and "COM123" give nothing. The check also keeps begin() + 3 below inside the text.
  if (text.size() <= 3 || text.size() > 5) return {};
  std::string upper = text;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const bool digits = std::all_of(upper.begin() + 3, upper.end(), [](unsigned char c) { return std::isdigit(c); });
  return upper.compare(0, 3, "COM") == 0 && digits ? upper : std::string();
}

std::vector<std::string> SerialDevicesPresent() {
  const char* dir = std::getenv("ORVEL_SERIAL_DIR");
  // A variable that is set but empty counts as not set.
  if (!dir || !*dir) return ListSerialDevices();
  const std::string folder = dir;
  return ListSerialDevices(folder.back() == '/' ? folder : folder + "/");
}

bool ChoosePorts(const std::vector<std::string>& given, const char* command, std::vector<PortChoice>& ports,
                 int& failure) {
  if (given.empty()) {
    failure = UsageError(command, "--port is needed");
    return false;
  }
  for (const std::string& g : given) {
    if (g == "all") {
      const std::vector<std::string> present = SerialDevicesPresent();
      // No device at all is what the run meets, not a misuse: "all" stays
      // as a port that names none, and fails as a missing one does.
      if (present.empty()) ports.push_back({g, {}});
      for (const std::string& device : present) ports.push_back({device, device});
      continue;
    }
    ports.push_back({g, PortName(g)});
  }
  for (std::size_t i = 0; i < ports.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) {
      // Equal names catch ports without a device, such as "all" given twice with nothing present.
      // Resolved paths catch two spellings of one device, such as a link and its target, or "all"
      // beside a device it already brought in.
      const std::string a = PortDevice(ports[i]), b = PortDevice(ports[j]);
      if (ports[i].name == ports[j].name || (!a.empty() && CanonicalPath(a) == CanonicalPath(b))) {
        failure = UsageError(command, "port " + ports[i].given + " given twice");
        return false;
      }
    }
  return true;
}

std::string PortDevice(const PortChoice& port) { return UartDevicePath(port.name); }

std::string PortCause(const PortChoice& port, const std::string& reason) {
  const std::string device = PortDevice(port);
  if (device.empty()) {
    // A name that names no device: the devices there are may show which
    // was meant.
    const std::vector<std::string> present = SerialDevicesPresent();
    std::string list;
    for (const std::string& d : present) list += (list.empty() ? "" : ", ") + d;
    return Shown(port.given) + ": " + reason + " (" +
           (present.empty() ? std::string("no serial device present") : "serial devices present: " + list) + ")";
  }
  const std::string where = port.given == device ? Shown(device) : Shown(port.given) + " → " + Shown(device);
  return where + ": " + reason;
}
