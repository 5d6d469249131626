// The parts of the serial seam that are the same on every platform: the
// port object's own state and its change of rate, and the "COMn" names.
#include <algorithm>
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

bool UartPort::SetBaud(int baud) {
  if (*handle_ == -1 || !FillLink(baud)) return false;
  return ApplyLink(*handle_);
}
