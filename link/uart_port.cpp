// The parts of the serial seam that are the same on every platform: the
// port object's own state and its change of rate, the "COMn" names, and the
// words for why a port did not open.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "link/uart.h"

bool IsComPortName(const std::string& portName, std::size_t maxDigits) {
  if (portName.size() < 4 || portName.size() > 3 + maxDigits || portName.compare(0, 3, "COM") != 0) return false;
  return portName[3] != '0' && std::all_of(portName.begin() + 3, portName.end(), [](char c) { return c >= '0' && c <= '9'; });
}

UartPort::UartPort() : handle_(&ownHandle_), saved_(&ownSaved_), link_(&ownLink_), own_(true) {}

UartPort::UartPort(int& handle, UartSettings& saved, UartSettings& link)
    : handle_(&handle), saved_(&saved), link_(&link), own_(false) {}

UartPort::~UartPort() {
  if (own_) Close();
}

bool UartPort::Drain() {
  fault_.clear();
  return DrainFor(&fault_);
}

std::string UartStallText() {
  return "the module stopped taking data: the port took no byte for " + std::to_string(kUartStallMs / 1000) + " s";
}

std::string PortErrorText(int error, const std::string& deviceGroup) {
  switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV: return "no such device";
    case EACCES:
    case EPERM:
      return deviceGroup == "dialout" ? "permission denied: join the dialout group" : "permission denied";
    case EBUSY:
    case EWOULDBLOCK: return "held by another program";
    default: return std::strerror(error);
  }
}

UartOpenResult UartPort::RateRefused(int baud) {
  return Refused("the link runs at 57600, 115200, 230400 or 460800 baud, not " + std::to_string(baud));
}

bool UartPort::SetBaud(int baud) {
  if (*handle_ == -1 || !FillLink(baud)) return false;
  return ApplyLink(*handle_);
}
