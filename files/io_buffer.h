#pragma once
// The one process-wide scratch buffer: file headers, chunk headers, frames,
// pages, encoded bytes and list-file lines pass through it. Only one handler
// uses it at a time (everything runs on the GUI thread under the locks).
#include <cstddef>

inline constexpr std::size_t kIoBufferSize = 1024;
extern unsigned char IoBuffer[kIoBufferSize];
