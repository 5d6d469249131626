/*
 * Defines the serial handle, starting at -1, which means closed.
 */
#include "link/uart.h"

int UartHandle = -1;
