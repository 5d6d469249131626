// The window's one port and the free functions its design names.
#include "link/uart.h"

int UartHandle = -1;
UartSettings SavedDcb{};
UartSettings LinkDcb{};

UartPort& GlobalUartPort() {
  // Built on the first call. The port borrows these variables, so its destructor does not close
  // it; CloseUart must.
  static UartPort port(UartHandle, SavedDcb, LinkDcb);
  return port;
}

// Drops the refusal's cause, keeping only whether it opened.
bool OpenUart(const std::string& portName, int baud) { return GlobalUartPort().Open(portName, baud); }
void CloseUart() { GlobalUartPort().Close(); }
bool SetUartBaud(int baud) { return GlobalUartPort().SetBaud(baud); }
int UartWrite(const void* bytes, int count) { return GlobalUartPort().Write(bytes, count); }
// Waits at most 100 ms, Read's default.
int UartRead(void* buffer, int count) { return GlobalUartPort().Read(buffer, count); }
