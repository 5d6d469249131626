#pragma once
// The window's link state under the names its design gives it: one port
// whose handle and settings are process-wide (UartHandle, SavedDcb,
// LinkDcb), the calls on that port, and the directory image its download
// lays out and its upload receives (DirImage). Only the window and its tests
// use these; every other caller of the link owns its state (OwnedLinkState).
// The window's sessions run on them (WindowLinkState() in
// window/window_hooks.h).
#include <cstdint>
#include <string>

#include "link/dir_image.h"
#include "link/uart.h"

// Handle of the window's serial port; -1 while it is closed.
extern int UartHandle;
// The settings that port had before OpenUart; CloseUart writes them back.
extern UartSettings SavedDcb;
// The settings the link runs with: raw 8N1, no flow control of either kind.
extern UartSettings LinkDcb;

// The window's directory image: page p is bytes 256p .. 256p + 255.
extern uint8_t DirImage[kDirImageBytes];

// The window's port, over UartHandle, SavedDcb and LinkDcb.
UartPort& GlobalUartPort();

// The window's port through the names its design gives them: each is the
// UartPort call of the same name on GlobalUartPort().
bool OpenUart(const std::string& portName, int baud);
void CloseUart();
bool SetUartBaud(int baud);
int UartWrite(const void* bytes, int count);
int UartRead(void* buffer, int count);
