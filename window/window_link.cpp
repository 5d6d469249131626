// The window's one port, its directory image and the calls its design names.
#include "window/window_link.h"

int UartHandle = -1;
UartSettings SavedDcb{};
UartSettings LinkDcb{};
uint8_t DirImage[kDirImageBytes];

UartPort& GlobalUartPort() {
  static UartPort port(UartHandle, SavedDcb, LinkDcb);
  return port;
}

bool OpenUart(const std::string& portName, int baud) {
  return static_cast<bool>(GlobalUartPort().Open(portName, baud));
}
void CloseUart() { GlobalUartPort().Close(); }
bool SetUartBaud(int baud) { return GlobalUartPort().SetBaud(baud); }
int UartWrite(const void* bytes, int count) { return GlobalUartPort().Write(bytes, count); }
int UartRead(void* buffer, int count) { return GlobalUartPort().Read(buffer, count); }
