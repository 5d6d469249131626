#pragma once
// A QEMU guest that runs Debian's own kernel with its serial drivers and
// orvel-cli, for the link's tests on real drivers: a USB adapter (an FT232
// on an xHCI controller, driven by ftdi_sio) and a 16550A (the 8250
// driver). Each line's far side is a pseudo-terminal of the host, where a
// module stand-in answers; QEMU's serial backend passes the line settings
// the guest's driver sets on to that terminal, so the stand-in reads the
// rate the tool chose.
//
// The guest's init runs the commands sent here one at a time in its shell
// (so that background jobs and `wait` work across commands) and frames each
// one's output on the console. Every console line is kept with the time it
// arrived, on the clock of Now().
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

struct GuestOptions {
  std::string makeGuest;  // the image builder script
  std::string cacheDir;   // fetched packages and the unpacked kernel, kept between runs
  std::string workDir;    // the image, the monitor's socket and console.log (stamped lines)
  std::string cli;        // the orvel-cli program put into the guest
  std::string setBase;    // the static helper that raises a UART's clock
  std::string filesDir;   // copied into the guest as /data
};

// What a command in the guest came to.
struct GuestRun {
  int status = -1;                  // its exit status; -1 when it did not end in time
  std::vector<std::string> lines;   // its output, standard error with it
  double endedAt = 0;               // Now() when its end arrived
  std::string Text() const;         // the lines joined by newlines
};

class Guest {
 public:
  // The adapter's names in the guest: the xHCI controller sits at a pinned
  // PCI address and the adapter has a pinned serial string, so these do
  // not move between plugs.
  static constexpr const char* kByPath = "/dev/serial/by-path/pci-0000:00:05.0-usb-0:1:1.0-port0";
  static constexpr const char* kById = "/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_FT000001-if00-port0";
  // Two 16550As: a PC's own, whose clock tops out at 115200, and one whose
  // clock is raised to 460800 (crystal and driver alike) so that all four
  // rates can be set.
  static constexpr const char* kPcUart = "/dev/ttyS2";
  static constexpr const char* kFastUart = "/dev/ttyS1";

  explicit Guest(GuestOptions options);
  ~Guest();  // ends QEMU by its process id
  Guest(const Guest&) = delete;
  Guest& operator=(const Guest&) = delete;

  // Builds the image and boots until the init is ready for commands.
  bool Start(std::string* error);

  // Starts a command in the guest's shell; returns its number for Wait.
  int Send(const std::string& command);
  GuestRun Wait(int number, std::chrono::seconds timeout = std::chrono::seconds(120));
  GuestRun Run(const std::string& command, std::chrono::seconds timeout = std::chrono::seconds(120)) {
    return Wait(Send(command), timeout);
  }

  // Plugs the adapter in with its line on the given terminal: the guest
  // then finds it as ttyUSB0 under kByPath and kById.
  bool PlugAdapter(const std::string& terminal, std::string* error = nullptr);
  // Pulls it out (QEMU's device_del): returns once QEMU has taken it away.
  bool PullAdapter(std::string* error = nullptr);
  // Puts a 16550A's line (kPcUart or kFastUart) on another terminal.
  // An empty terminal leaves it on no line.
  bool WireUart(const std::string& uart, const std::string& terminal, std::string* error = nullptr);

  // Seconds since Start began, the console stamps' clock.
  double Now() const;
  // The console so far, each line stamped.
  std::string Console() const;
  std::string ConsoleTail(std::size_t lines = 40) const;

 private:
  struct Line {
    double at;
    std::string text;
  };
  bool Qmp(const std::string& execute, const nlohmann::json& arguments, std::string* error);
  bool WaitEvent(const std::string& event, std::chrono::milliseconds timeout);
  bool ReadQmp(std::chrono::milliseconds timeout);
  void ReadConsole();
  void Keep(const Line& line);  // into console.log, as it comes
  void Stop();

  GuestOptions o_;
  std::chrono::steady_clock::time_point started_;
  pid_t pid_ = -1;
  int toGuest_ = -1;
  int fromGuest_ = -1;
  int qmp_ = -1;
  bool qmpClosed_ = false;
  int qmpRequests_ = 0;
  std::string qmpBuffer_;
  std::vector<nlohmann::json> qmpReplies_;
  std::vector<std::string> events_;
  std::thread reader_;
  int nextCommand_ = 1;
  bool adapterIn_ = false;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Line> console_;
  std::ofstream log_;
  bool consoleClosed_ = false;
};
