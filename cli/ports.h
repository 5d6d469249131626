#pragma once
// Which ports a link command runs on, and the cause line of a port that
// could not be opened.
#include <string>
#include <vector>

#include "cli/cli.h"

struct PortChoice {
  std::string given;  // as the user wrote it, for notices and tables
  std::string name;   // what the serial seam opens: "COMn" or a device path
};

// The ports given ("all" for every serial device present, or for a port
// that names no device when none is), in order. A lower-case "com2" is COM2
// (ComPortNamed says when a file of that name is meant instead); a name
// without "/" that is a file is that file. One port given twice, or none, is
// a usage error (its status in failure).
bool ChoosePorts(const std::vector<std::string>& given, const char* command, std::vector<PortChoice>& ports,
                 int& failure);

// The serial devices present now (ListSerialDevices), as "all" takes them.
// ORVEL_SERIAL_DIR, when set, names the folder looked in instead of /dev/
// (on Linux), so that --port all can be tried against stand-ins: links
// named ttyUSB0, ttyUSB1 ... there to their pseudo-terminals.
std::vector<std::string> SerialDevicesPresent();

// "COMn" for text that is COM and one or two digits, in any case; empty for
// any other text.
std::string ComNameInCapitals(const std::string& text);

// The device a port name opens; empty when it names none.
std::string PortDevice(const PortChoice& port);

// The cause of a port that did not open, reason as the serial seam gave it
// (UartOpenResult), in one line naming the device tried: "COM2 →
// /dev/ttyUSB1: held by ModemManager (pid 812)", "/tmp/x: not a serial
// device", "COM3: no such device (serial devices present: ...)".
std::string PortCause(const PortChoice& port, const std::string& reason);
