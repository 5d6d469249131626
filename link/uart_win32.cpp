// The serial seam's Windows form: the port is the device \\.\COMn, opened
// without sharing; its DCB is saved at open and written back at close.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "files/win32_text.h"
#include "link/uart.h"

namespace {

// A handle kept in an int: the system's handles carry 32 significant bits,
// and INVALID_HANDLE_VALUE is -1 either way.
HANDLE SystemHandle(int fd) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)); }
int HandleNumber(HANDLE h) { return static_cast<int>(reinterpret_cast<std::intptr_t>(h)); }

constexpr DWORD kQueueBytes = 16384;  // the driver's input and output queues

// The claims this process holds on its open ports, by port handle.
std::mutex gClaimsLock;
std::map<int, HANDLE> gClaims;

// Windows' serial driver refuses a second opener of a port whatever the
// share mode, but a compatibility layer (Wine) may not: a named mutex per
// device, held while the port is open, keeps a second orvel-cli out there
// too. The name is the device path in capitals, so that COM3, \\.\com3 and
// \\.\COM3 are one port; it lives in the session, as the console does.
// False when another process holds it.
std::wstring ClaimName(const std::string& devicePath) {
  std::wstring name = L"orvel-serial-" + WideText(devicePath.size() > 4 ? devicePath.substr(4) : devicePath);
  for (wchar_t& c : name)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  return name;
}

// Who holds a port another process has claimed.
constexpr char kClaimHolder[] = "another orvel-cli";

// The claim, or nullptr when another process holds the port.
HANDLE ClaimPort(const std::string& devicePath) {
  const HANDLE claim = ::CreateMutexW(nullptr, FALSE, ClaimName(devicePath).c_str());
  if (claim && ::GetLastError() != ERROR_ALREADY_EXISTS) return claim;
  if (claim) ::CloseHandle(claim);
  return nullptr;
}

void KeepClaim(int handle, HANDLE claim) {
  std::lock_guard lock(gClaimsLock);
  gClaims[handle] = claim;
}

void ReleaseClaim(int handle) {
  std::lock_guard lock(gClaimsLock);
  const auto it = gClaims.find(handle);
  if (it == gClaims.end()) return;
  ::CloseHandle(it->second);
  gClaims.erase(it);
}

using Clock = std::chrono::steady_clock;

// A read waits at most 100 ms in total whatever its length. So does one
// system write: it returns with what the driver took by then, and
// UartPort::Write calls again, looking at the stop check in between and
// counting the time nothing was taken.
bool SetLinkTimeouts(HANDLE h) {
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = 0;
  t.ReadTotalTimeoutMultiplier = 0;
  t.ReadTotalTimeoutConstant = kUartReadTimeoutMs;
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = kUartStopCheckMs;
  return ::SetCommTimeouts(h, &t) != 0;
}

// The link's DCB at a rate: binary 8N1, no flow control of either kind, DTR
// and RTS held off, no byte replaced or dropped; every field set, none taken
// from the port's own settings.
DCB LinkDcbAt(int baud) {
  DCB d{};
  d.DCBlength = sizeof(DCB);
  d.BaudRate = static_cast<DWORD>(baud);
  d.fBinary = 1;
  d.fParity = 0;
  d.fOutxCtsFlow = 0;
  d.fOutxDsrFlow = 0;
  d.fDtrControl = DTR_CONTROL_DISABLE;
  d.fDsrSensitivity = 0;
  d.fTXContinueOnXoff = 0;
  d.fOutX = 0;
  d.fInX = 0;
  d.fErrorChar = 0;
  d.fNull = 0;
  d.fRtsControl = RTS_CONTROL_DISABLE;
  d.fAbortOnError = 0;
  d.XonLim = 1;
  d.XoffLim = 128;
  d.ByteSize = 8;
  d.Parity = NOPARITY;
  d.StopBits = ONESTOPBIT;
  d.XonChar = 0x01;
  d.XoffChar = 0x13;
  d.ErrorChar = 0x02;
  d.EofChar = 0x03;
  d.EvtChar = 0x04;
  return d;
}

// Bytes the driver holds for reading now, 0 when unknown.
DWORD BytesWaiting(HANDLE h) {
  DWORD errors = 0;
  COMSTAT status{};
  return ::ClearCommError(h, &errors, &status) ? status.cbInQue : 0;
}

// The cause of a read or write the device failed, for a cause line.
std::string PortFailedText() { return "the port failed: system error " + std::to_string(::GetLastError()); }

}  // namespace

ssize_t UartSys::Write(int fd, const void* data, std::size_t count) {
  DWORD put = 0;
  if (!::WriteFile(SystemHandle(fd), data, static_cast<DWORD>(count), &put, nullptr)) {
    // A write that ran into its time-out has taken what it took.
    const DWORD error = ::GetLastError();
    if (error != ERROR_SEM_TIMEOUT && error != ERROR_TIMEOUT) return -1;
  }
  return static_cast<ssize_t>(put);
}

ssize_t UartSys::Read(int fd, void* data, std::size_t count) {
  DWORD got = 0;
  if (!::ReadFile(SystemHandle(fd), data, static_cast<DWORD>(count), &got, nullptr)) return -1;
  return static_cast<ssize_t>(got);
}

namespace {
UartSys gSystemCalls;
UartSys* gSys = &gSystemCalls;
}  // namespace

void SetUartSys(UartSys* sys) { gSys = sys ? sys : &gSystemCalls; }

UartSpeedCode UartSpeed(int baud) {
  for (int b : kLinkBauds)
    if (b == baud) return static_cast<UartSpeedCode>(b);
  return kNoUartSpeed;
}

int UartBaudOf(UartSpeedCode speed) {
  for (int b : kLinkBauds)
    if (static_cast<UartSpeedCode>(b) == speed) return b;
  return 0;
}

std::vector<std::string> ListSerialDevices(const std::string&, const std::string&) {
  // The ports the system has now, as the device map lists them, in number
  // order.
  std::vector<std::pair<long, std::string>> found;
  HKEY key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      DWORD nameLength = 256;
      wchar_t value[64];
      DWORD valueBytes = sizeof value - sizeof(wchar_t);
      DWORD type = 0;
      const LONG r = ::RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(value), &valueBytes);
      if (r == ERROR_NO_MORE_ITEMS) break;
      if (r != ERROR_SUCCESS || type != REG_SZ) continue;
      value[valueBytes / sizeof(wchar_t)] = L'\0';
      const std::string port = Utf8Text(value);
      if (port.size() > 3 && port.compare(0, 3, "COM") == 0) found.emplace_back(std::atol(port.c_str() + 3), port);
    }
    ::RegCloseKey(key);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> devices;
  for (auto& [number, port] : found) devices.push_back("\\\\.\\" + port);
  return devices;
}

std::string UartHolder(const std::string& device) {
  // The system names no holder of a port; another orvel-cli shows by its
  // claim.
  const HANDLE claim = ::OpenMutexW(SYNCHRONIZE, FALSE, ClaimName(device).c_str());
  if (!claim) return {};
  ::CloseHandle(claim);
  return kClaimHolder;
}

std::string UartDevicePath(const std::string& portName) {
  // \\.\COM12 and the like are device paths already.
  if (portName.compare(0, 4, "\\\\.\\") == 0) return portName.size() > 4 ? portName : std::string();
  if (!IsComPortName(portName, 3)) return {};
  return "\\\\.\\" + portName;
}

bool UartPort::FillLink(int baud) {
  if (UartSpeed(baud) == kNoUartSpeed) return false;
  *link_ = SettingsOf(LinkDcbAt(baud));
  return true;
}

bool UartPort::ApplyLink(int fd) {
  DCB d = SettingsAs<DCB>(*link_);
  return ::SetCommState(SystemHandle(fd), &d) != 0;
}

UartOpenResult UartPort::Open(const std::string& portName, int baud) {
  *handle_ = -1;
  DropAhead();
  const std::string device = UartDevicePath(portName);
  const std::wstring path = WideText(device);
  if (path.empty()) return Refused("no such device");
  if (!FillLink(baud)) return RateRefused(baud);
  const HANDLE claim = ClaimPort(device);
  if (!claim) return Refused(std::string("held by ") + kClaimHolder);
  // Share mode 0: a port another program holds is refused, and no other
  // program gets it while it is open here.
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(claim);
    switch (error) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND: return Refused(PortErrorText(ENOENT, {}));
      // The serial driver answers a second opener so.
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION: return Refused(PortErrorText(EBUSY, {}));
      default: return Refused(PortErrorText(EIO, {}));
    }
  }
  DCB saved{};
  saved.DCBlength = sizeof saved;
  const char* refused = nullptr;
  if (!::GetCommState(h, &saved))
    refused = kNotSerial;
  else if (!::SetupComm(h, kQueueBytes, kQueueBytes) || !SetLinkTimeouts(h) || !ApplyLink(HandleNumber(h)))
    refused = kSettingsRefused;
  if (refused) {
    ::CloseHandle(h);
    ::CloseHandle(claim);
    return Refused(refused);
  }
  *saved_ = SettingsOf(saved);
  // Stale bytes in the driver's queues go first; whatever the device goes
  // on sending is drained below.
  ::PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
  *handle_ = HandleNumber(h);
  KeepClaim(*handle_, claim);
  // A device that never falls quiet (a board logging all the time) would
  // keep the drain going for ever: a stop ends it.
  unsigned char drained[1024];
  while (!StopAsked() && Read(drained, static_cast<int>(sizeof drained)) > 0) {
  }
  return {true, {}};
}

void UartPort::Close() {
  const int fd = *handle_;
  if (fd == -1) return;
  const HANDLE h = SystemHandle(fd);
  // Every written byte leaves the port before the saved settings (perhaps
  // another speed) return, as long as the port goes on taking them.
  DrainFor(nullptr);
  DCB saved = SettingsAs<DCB>(*saved_);
  ::SetCommState(h, &saved);
  ::CloseHandle(h);
  ReleaseClaim(fd);
  *handle_ = -1;
  DropAhead();
}

bool UartPort::DrainFor(std::string* why) {
  const int fd = *handle_;
  if (fd == -1) return true;
  const HANDLE h = SystemHandle(fd);
  // The driver's output queue is watched rather than waited on with
  // FlushFileBuffers, which would wait for a stuck port for ever.
  DWORD last = 0;
  bool seen = false;
  Clock::time_point movedAt = Clock::now();
  for (;;) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(h, &errors, &status) || status.cbOutQue == 0) return true;
    const Clock::time_point now = Clock::now();
    if (!seen || status.cbOutQue != last) {
      seen = true;
      last = status.cbOutQue;
      movedAt = now;
    }
    const bool stalled = now - movedAt >= std::chrono::milliseconds(kUartStallMs);
    if (stalled || StopAsked()) {
      ::PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR);
      if (why && stalled) *why = UartStallText();
      return false;
    }
    ::Sleep(10);
  }
}

int UartPort::Write(const void* bytes, int count) {
  fault_.clear();
  const int fd = *handle_;
  if (fd == -1 || count <= 0) return 0;
  const auto* p = static_cast<const unsigned char*>(bytes);
  int written = 0;
  Clock::time_point tookAt = Clock::now();
  while (written < count) {
    const ssize_t n = gSys->Write(fd, p + written, static_cast<std::size_t>(count - written));
    if (n < 0) {
      fault_ = PortFailedText();
      break;
    }
    if (n > 0) {
      written += static_cast<int>(n);
      tookAt = Clock::now();
      continue;
    }
    // The write's own time-out (100 ms) passed with nothing taken.
    if (StopAsked()) break;
    if (Clock::now() - tookAt >= std::chrono::milliseconds(kUartStallMs)) {
      fault_ = UartStallText();
      break;
    }
  }
  return written;
}

int UartPort::Read(void* buffer, int count, int waitMs) {
  readFault_.clear();
  const int fd = *handle_;
  if (fd == -1 || count <= 0) return 0;
  auto* out = static_cast<unsigned char*>(buffer);
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(std::clamp(waitMs, 0, kUartReadTimeoutMs));
  int got = 0;
  for (;;) {
    const std::size_t take = std::min<std::size_t>(aheadLen_ - aheadPos_, static_cast<std::size_t>(count - got));
    std::memcpy(out + got, ahead_ + aheadPos_, take);
    aheadPos_ += take;
    got += static_cast<int>(take);
    if (got == count) return got;
    // What the driver holds already comes at once; only when it holds
    // nothing does a read wait, with the port's own limit of 100 ms, or, for
    // a shorter wait, looking at the driver's queue until it ends.
    const DWORD waiting = BytesWaiting(SystemHandle(fd));
    if (waiting > 0) {
      const ssize_t n = gSys->Read(fd, ahead_, std::min<std::size_t>(waiting, sizeof ahead_));
      if (n < 0) readFault_ = PortFailedText();
      if (n <= 0) return got;
      aheadPos_ = 0;
      aheadLen_ = static_cast<std::size_t>(n);
      continue;
    }
    if (waitMs < kUartReadTimeoutMs) {
      if (Clock::now() >= deadline) return got;
      ::Sleep(1);
      continue;
    }
    const ssize_t n = gSys->Read(fd, out + got, static_cast<std::size_t>(count - got));
    if (n < 0) readFault_ = PortFailedText();
    return n > 0 ? got + static_cast<int>(n) : got;
  }
}
