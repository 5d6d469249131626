#pragma once
// The preview's two alternating buffers, its counters and the rules that fill
// them. Everything here is touched on the GUI thread only; the output's
// thread learns nothing of it but the buffers it was handed.
#include <cstdint>

#include "preview/audio_output.h"
#include "sound/adpcm.h"

inline constexpr uint32_t kWaveBufferBytes = 4096;               // PCM bytes: 2048 samples
inline constexpr int32_t kWaveDataBytes = kWaveBufferBytes / 4;  // encoded bytes that fill one

// Handle of the sound file being previewed; -1 while no preview runs.
extern int PreviewHandle;
// Encoded data bytes of the file not yet put into a buffer.
extern int32_t PreviewLeft;
// The two buffers; Data points at each one's own 4096 bytes.
extern AudioBuffer WaveHeaderA;
extern AudioBuffer WaveHeaderB;
// The buffer queued last (nullptr before the first preview).
extern AudioBuffer* LastQueuedHeader;
// The output the preview has open; nullptr exactly while PreviewHandle is -1.
extern AudioOutput* WaveOutHandle;

// Bar steps of a preview of dataBytes: one per full buffer, rounded up.
int PreviewSteps(int32_t dataBytes);

// Both buffers back at their starting state: own memory, length 0.
void InitWaveHeaders();
// The length rule: PCM bytes for the next queued buffer (4096, 4 x the bytes
// left, or 0 once the data have run out), taken from PreviewLeft.
uint32_t TakeWaveLength();
// Reads the next n (<= kWaveDataBytes) encoded bytes of PreviewHandle and
// decodes them with codec, the file's one codec stream, into 4n bytes of PCM
// at buffer: low nibble first, each sample low byte first. Bytes the file no
// longer holds come out as silence.
void FillWaveBuffer(AdpcmCodecState& codec, unsigned char* buffer, int n);
// Applies the length rule to the header, fills it from codec and queues it
// on WaveOutHandle; it becomes LastQueuedHeader.
void QueueWaveHeader(AdpcmCodecState& codec, AudioBuffer* header);
