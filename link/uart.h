#pragma once
// Handle of the open serial port; -1 while it is closed.
extern int UartHandle;
