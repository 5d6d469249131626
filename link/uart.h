#pragma once
// The serial port of the module link.
//
// A UartPort is one port: its handle, the settings it had before it was
// opened and the ones the link runs with, and the bytes read ahead of its
// caller. Each link session owns or borrows one, so that several ports can
// run at once, one thread each.
//
// Every call runs on the caller's thread and blocks it, never without a
// bound: a read for at most 100 ms; a write, and the wait for written bytes
// to leave, for as long as the port goes on taking bytes, but no longer than
// kUartStallMs without a byte taken, and no longer than 100 ms once the
// port's stop check says stop.
//
// Two forms, chosen by the build: termios on Linux (uart_posix.cpp) and the
// communications functions on Windows (uart_win32.cpp). No system header
// leaves them: a port's handle is an int on both, its settings are bytes.
#include <sys/types.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// A port's settings as its system keeps them (termios on Linux, the device
// control block on Windows), held as their bytes; each form of the seam
// copies its record in and out with SettingsOf and SettingsAs.
struct UartSettings {
  alignas(8) unsigned char bytes[64];
};

// The system's settings record taken out of, and kept in, UartSettings.
template <typename Record>
Record SettingsAs(const UartSettings& s) {
  static_assert(sizeof(Record) <= sizeof s.bytes && alignof(Record) <= alignof(UartSettings),
                "UartSettings holds the system's settings record");
  Record r;
  std::memcpy(&r, s.bytes, sizeof r);
  return r;
}
template <typename Record>
UartSettings SettingsOf(const Record& r) {
  static_assert(sizeof(Record) <= sizeof(UartSettings::bytes) && alignof(Record) <= alignof(UartSettings),
                "UartSettings holds the system's settings record");
  UartSettings s{};
  std::memcpy(s.bytes, &r, sizeof r);
  return s;
}

// A line rate as the system names it (a termios speed constant on Linux, the
// rate itself on Windows).
using UartSpeedCode = unsigned long;
inline constexpr UartSpeedCode kNoUartSpeed = 0;

// Most time one read waits, in milliseconds.
inline constexpr int kUartReadTimeoutMs = 100;
// Most time a write, or the wait for written bytes to leave, goes on while
// the port takes no byte, in milliseconds. A line without flow control
// carries bytes at its rate whatever the far side does, and the driver's
// queue empties within a second even at 57600 baud: a port that takes
// nothing for this long is stuck (the module stopped taking data, an
// adapter half gone), and waiting longer would only hang the caller.
inline constexpr int kUartStallMs = 3000;
// How often a waiting write or drain looks at the port's stop check, in
// milliseconds.
inline constexpr int kUartStopCheckMs = 100;

// The system calls under every port, one call each, so that tests can make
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

// The line rates the module speaks, slowest first: the window's baud list,
// the rates the link test tries in turn, and what --baud takes.
inline constexpr int kLinkBauds[] = {57600, 115200, 230400, 460800};

// The speed code of a line rate (one of kLinkBauds), or kNoUartSpeed for
// any other rate.
UartSpeedCode UartSpeed(int baud);
// The line rate of a speed code, or 0 when it is none of the four.
int UartBaudOf(UartSpeedCode speed);

// The device that a port name ("COM1" ... "COM16") stands for: the value of
// the environment variable ORVEL_COMn when it is set and not empty, else the
// n-th entry of ListSerialDevices(). A name holding "/" is a device path
// already (orvel-cli's --port) and stands as it is. Empty when there is no
// such device or the name is neither. On Windows "COMn" is \\.\COMn, and a
// \\.\ device path stands as it is.
std::string UartDevicePath(const std::string& portName);

// True for "COM" and then a number of at most maxDigits digits that does
// not start with 0 ("COM1", "COM16"; not "COM", "COM01", "COMx").
bool IsComPortName(const std::string& portName, std::size_t maxDigits);

// The serial devices present now, in the order the port names count them:
// devDir/ttyUSB*, then devDir/ttyACM*, each in number order, then the
// devDir/ttyS* whose sysClassTty/ttySn/type names a real UART (not 0).
std::vector<std::string> ListSerialDevices(const std::string& devDir = "/dev/",
                                           const std::string& sysClassTty = "/sys/class/tty/");

// The program other than this one that has device open, as "NAME (pid N)"
// (its command name), or empty when none can be seen (another user's
// processes stay hidden without privilege). A port is refused while one
// does: two programs reading one line each lose bytes to the other.
std::string UartHolder(const std::string& device);

// The fault of a write or drain that the port stopped taking bytes for
// kUartStallMs: "the module stopped taking data: ...".
std::string UartStallText();

// Why a device could not be opened for an error number the system gave:
// "no such device", "permission denied" (": join the dialout group" when
// deviceGroup is dialout), "held by another program", or the system's own
// words for the error.
std::string PortErrorText(int error, const std::string& deviceGroup);

// What opening a port came to: open, or refused with its cause.
struct UartOpenResult {
  bool open = false;
  // Why it did not open, in words for a cause line: "no such device" (the
  // name names no device, or the device is not there), "held by NAME (pid
  // N)" or "held by another program", "permission denied: join the dialout
  // group", "not a serial device", "the port refused the link's settings".
  // Empty once open.
  std::string cause;
  explicit operator bool() const { return open; }
};

class UartPort {
 public:
  // A port with state of its own, closed.
  UartPort();
  // A port whose handle and settings live in the given variables (the
  // window's), so that whoever reads them sees this port.
  UartPort(int& handle, UartSettings& saved, UartSettings& link);
  // Closes the port when it is open and its state is its own.
  ~UartPort();
  UartPort(const UartPort&) = delete;
  UartPort& operator=(const UartPort&) = delete;

  // Opens the device of portName for the link at baud: exclusive (TIOCEXCL
  // and a non-blocking flock, so that another opener, root included, keeps
  // it; on Windows share mode 0), settings saved, the link's settings applied, DTR and RTS dropped
  // where the device has them, then drained (read until one read of 100 ms
  // yields nothing, or the stop check says stop). A device another program has open (UartHolder), even
  // without a lock, is refused. Precondition: closed. A refusal leaves it
  // closed and says why.
  UartOpenResult Open(const std::string& portName, int baud);

  // Waits until every written byte has left the port (the saved settings
  // may be another speed; bounded as Drain), writes the saved settings
  // back, gives up the exclusive use and closes. Does nothing when closed.
  void Close();

  bool IsOpen() const { return *handle_ != -1; }
  int Handle() const { return *handle_; }
  const UartSettings& Saved() const { return *saved_; }

  // Applies the link's settings at another rate to the open port. False
  // when the rate is not one of the four or the port refused it.
  bool SetBaud(int baud);

  // Writes all count bytes unless the port fails, stalls (takes no byte
  // for kUartStallMs) or is told to stop first; returns the count written.
  // A short count leaves the reason in WriteFault().
  int Write(const void* bytes, int count);

  // Why the last Write or Drain fell short, in words for a cause line ("the
  // module stopped taking data: ..."); empty when it went whole or was
  // stopped by the stop check.
  const std::string& WriteFault() const { return fault_; }

  // What a write, drain or Open's drain waiting on the port looks at every
  // 100 ms: true ends the wait at once, the bytes not yet taken left out.
  // Empty: nothing is looked at. Called on the port's thread only.
  void SetStopCheck(std::function<bool()> stopCheck) { stopCheck_ = std::move(stopCheck); }

  // Reads up to count bytes: returns as soon as count bytes have arrived, or
  // waitMs (at most 100) after the call with what arrived, possibly 0; a
  // waitMs of 0 takes only what has arrived already. A failed read counts as
  // nothing arriving, and ReadFault() says why.
  int Read(void* buffer, int count, int waitMs = kUartReadTimeoutMs);

  // Why the last Read brought less than asked for when the port failed or
  // went away, in words for a cause line ("the port failed: ...", "the port
  // hung up or went away"); empty when only its wait ended it.
  const std::string& ReadFault() const { return readFault_; }

  // Waits until every written byte has left the port, as long as they go
  // on leaving (at most kUartStallMs without progress) and no stop is
  // asked for. False when it gave up: the bytes still queued are dropped,
  // so that closing the port does not wait for them either, and
  // WriteFault() says why (empty for a stop).
  bool Drain();

 private:
  // The cause texts both forms of Open give.
  static constexpr char kNotSerial[] = "not a serial device";
  static constexpr char kSettingsRefused[] = "the port refused the link's settings";
  // A port that went away under a read or write.
  static constexpr char kHungUp[] = "the port hung up or went away";
  static UartOpenResult Refused(std::string cause) { return {false, std::move(cause)}; }
  static UartOpenResult RateRefused(int baud);

  bool FillLink(int baud);
  bool ApplyLink(int fd);
  void DropAhead() { aheadPos_ = aheadLen_ = 0; }
  bool StopAsked() const { return stopCheck_ && stopCheck_(); }
  // Drain's wait; why it gave up goes to *why when why is not null.
  bool DrainFor(std::string* why);

  int ownHandle_ = -1;
  UartSettings ownSaved_{};
  UartSettings ownLink_{};
  int* handle_;
  UartSettings* saved_;
  UartSettings* link_;
  bool own_;
  // Bytes read from the port ahead of the caller, so that byte-sized reads
  // cost no system call apiece. Emptied whenever the port opens or closes.
  unsigned char ahead_[4096];
  std::size_t aheadPos_ = 0;
  std::size_t aheadLen_ = 0;
  std::function<bool()> stopCheck_;
  std::string fault_;
  std::string readFault_;
};
