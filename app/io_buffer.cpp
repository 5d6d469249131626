/*
 * Sets aside one global byte buffer, zeroed before main runs.
 */
#include "app/io_buffer.h"

unsigned char IoBuffer[kIoBufferSize];
