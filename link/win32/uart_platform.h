#pragma once
// The serial seam's Windows types (uart.h). A port's settings are the
// system's device control block (DCB), held here as its bytes so that
// windows.h stays inside the seam's source (uart_win32.cpp, which checks the
// size); a line rate's code is the rate itself.
#include <sys/types.h>

struct UartSettings {
  alignas(4) unsigned char dcb[28];
};
using UartSpeedCode = unsigned long;
inline constexpr UartSpeedCode kNoUartSpeed = 0;
