#pragma once
// What the port choice (ports.cpp) asks of the system, one form per platform
// (port_system_posix.cpp, port_system_win32.cpp; the build picks one).
#include <string>

// The port "COMn" that a --port value without "/" names, or empty when it
// names none. "com2" in any case is COM2; on Linux unless a file of that
// name is in the current folder, which is then meant. On Windows COMn is a
// reserved device name that every folder seems to hold, so no file stands in
// its way there, and the system's own spelling with a colon ("COM3:",
// "com3:") is the port too.
std::string ComPortNamed(const std::string& given);

// The path with every link resolved, so that two names of one device
// compare equal; the path itself when it cannot be resolved.
std::string CanonicalPath(const std::string& path);
