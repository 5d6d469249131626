#pragma once
// The serial seam's Linux types (uart.h): a port's settings are termios, a
// line rate's code is a termios speed constant.
#include <sys/types.h>
#include <termios.h>

using UartSettings = termios;
using UartSpeedCode = speed_t;
inline constexpr UartSpeedCode kNoUartSpeed = B0;
