/*
 * Cuts the previewed file's encoded data into PCM buffers and queues them. QueueWaveHeader takes
 * the next length from PreviewLeft, decodes that many bytes and hands the header to WaveOutHandle,
 * which must be set by then. Buffers have to be filled in play order, since codec state and file
 * position carry over from one to the next.
 */
#include "preview/wave_buffers.h"

#include <cstring>

#include "files/file_routines.h"
#include "sound/adpcm.h"

int PreviewHandle = -1;
int32_t PreviewLeft = 0;
AudioBuffer WaveHeaderA;
AudioBuffer WaveHeaderB;
AudioBuffer* LastQueuedHeader = nullptr;
AudioOutput* WaveOutHandle = nullptr;

namespace {

unsigned char BufferA[kWaveBufferBytes];
unsigned char BufferB[kWaveBufferBytes];

void PutSample(unsigned char* at, int16_t sample) {
  const auto bits = static_cast<uint16_t>(sample);
  at[0] = static_cast<unsigned char>(bits & 0xFF);
  at[1] = static_cast<unsigned char>(bits >> 8);
}

}  // namespace

int PreviewSteps(int32_t dataBytes) {
  // 1024 bytes give 1 step, 1025 give 2; the 64-bit sum cannot overflow near the int32_t limit.
  return static_cast<int>((int64_t{dataBytes} + kWaveDataBytes - 1) / kWaveDataBytes);
}

void InitWaveHeaders() {
  WaveHeaderA = {BufferA, 0};
  WaveHeaderB = {BufferB, 0};
}

uint32_t TakeWaveLength() {
  if (PreviewLeft > kWaveDataBytes) {
    PreviewLeft -= kWaveDataBytes;
    return kWaveBufferBytes;
  }
  // Exactly 1024 bytes left also end here, as a full 4096; the next call returns 0.
  if (PreviewLeft > 0) {
    const auto length = static_cast<uint32_t>(PreviewLeft) * 4;
    PreviewLeft = 0;
    return length;
  }
  return 0;
}

void FillWaveBuffer(AdpcmCodecState& codec, unsigned char* buffer, int n) {
  unsigned char codes[kWaveDataBytes];
  const int got = FileRead(PreviewHandle, codes, n);
  for (int i = 0; i < got; ++i) {
    PutSample(buffer + 4 * i, AdpcmDecode(codec, codes[i] & 0x0F));
    PutSample(buffer + 4 * i + 2, AdpcmDecode(codec, codes[i] >> 4));
  }
  if (got < n) std::memset(buffer + 4 * got, 0, 4 * static_cast<size_t>(n - got));
}

void QueueWaveHeader(AdpcmCodecState& codec, AudioBuffer* header) {
  header->Length = TakeWaveLength();
  if (header->Length > 0) FillWaveBuffer(codec, header->Data, static_cast<int>(header->Length / 4));
  WaveOutHandle->Queue(header);
  LastQueuedHeader = header;
}
