/*
 * Gives the shared scratch bytes their one definition, zero-filled at start.
 */
#include "files/io_buffer.h"

unsigned char IoBuffer[kIoBufferSize];
