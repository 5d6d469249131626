#pragma once
// The serial port of the module link, over termios.
//
// The port is opened at the start of each link operation and closed at its
// end; UartHandle is -1 whenever it is closed. Every call below runs on the
// caller's thread and blocks it: a read for at most 100 ms, a write until
// the driver has taken the bytes.
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <string>
#include <vector>

// Handle of the open serial port; -1 while it is closed.
extern int UartHandle;
// The settings the port had before OpenUart; CloseUart writes them back.
extern termios SavedDcb;
// The settings the link runs with: raw 8N1, no flow control of either kind.
extern termios LinkDcb;

// Most time one UartRead waits, in milliseconds.
inline constexpr int kUartReadTimeoutMs = 100;

// The system calls under the port, one call each, so that tests can make
// them fall short or fail. The default forwards to write(2) and read(2); the
// descriptor is non-blocking for reads (a read returns at once with what is
// waiting, possibly nothing).
class UartSys {
 public:
  virtual ~UartSys() = default;
  virtual ssize_t Write(int fd, const void* data, std::size_t count);
  virtual ssize_t Read(int fd, void* data, std::size_t count);
};

// Installs the layer every port call uses from now on (not owned);
// nullptr puts the system calls back.
void SetUartSys(UartSys* sys);

// The termios speed constant of a line rate (57600, 115200, 230400 or
// 460800), or B0 for any other rate.
speed_t UartSpeed(int baud);
// The line rate of a termios speed constant, or 0 when it is none of the four.
int UartBaudOf(speed_t speed);

// The device that a port name ("COM1" ... "COM16") stands for: the value of
// the environment variable ORVEL_COMn when it is set and not empty, else the
// n-th entry of ListSerialDevices(). A name holding "/" is a device path
// already (orvel-cli's --port) and stands as it is. Empty when there is no
// such device or the name is neither.
std::string UartDevicePath(const std::string& portName);

// The serial devices present now, in the order the port names count them:
// devDir/ttyUSB*, then devDir/ttyACM*, each in number order, then the
// devDir/ttyS* whose sysClassTty/ttySn/type names a real UART (not 0).
std::vector<std::string> ListSerialDevices(const std::string& devDir = "/dev/",
                                           const std::string& sysClassTty = "/sys/class/tty/");

// Opens the device of portName for the link at baud: exclusive (TIOCEXCL and
// a non-blocking flock, so that another opener, root included, keeps it),
// settings saved into SavedDcb, LinkDcb applied, DTR and RTS dropped where
// the device has them, then drained (read until one read of 100 ms yields
// nothing). Precondition: UartHandle is -1. False leaves it -1 and the
// device closed.
bool OpenUart(const std::string& portName, int baud);

// Waits until every written byte has left the port (the saved settings may
// be another speed), writes SavedDcb back, gives up the exclusive use and
// closes. Precondition: the port is open. Never fails from the caller's view.
void CloseUart();

// Applies LinkDcb at another rate to the open port. False when the rate is
// not one of the four or the port refused it.
bool SetUartBaud(int baud);

// Writes all count bytes unless the port fails first; returns the count
// written.
int UartWrite(const void* bytes, int count);

// Reads up to count bytes: returns as soon as count bytes have arrived, or
// 100 ms after the call with what arrived, possibly 0. A failed read counts
// as nothing arriving.
int UartRead(void* buffer, int count);
