#pragma once
// What the port choice (ports.cpp) asks of the system, one form per platform
// (port_system_posix.cpp, port_system_win32.cpp; the build picks one).
#include <string>

// The path with every link resolved, so that two names of one device
// compare equal; the path itself when it cannot be resolved.
std::string CanonicalPath(const std::string& path);

// Opens the device as the serial seam does and says where that stops, as
// PortCause words it: "no such device", "held by NAME (pid N)", "not a
// serial device", "the port refused the link's settings".
std::string DeviceReason(const std::string& device);
