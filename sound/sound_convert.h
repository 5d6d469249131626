#pragma once
// The two conversions between WAV files and sound files, without any window:
// the import's encoder and the export's decoder. A caller that shows
// progress gets told when the output exists (begin) and at each fixed step.
#include <cstdint>
#include <functional>
#include <string>

#include "sound/sound_file.h"
#include "sound/wav_file.h"

inline constexpr int kImportStepBytes = 65536;  // WAV audio bytes per progress step
inline constexpr int kExportStepBytes = 16384;  // sound-file data bytes per progress step

struct ConvertProgress {
  // The output has been created and holds its header; steps is the number of
  // progress steps (the bar's maximum): bytes / step size + 1.
  std::function<void(int steps)> begin = [](int) {};
  // One more step of input has been converted.
  std::function<void()> step = [] {};
  // Asked between buffers: true ends the conversion without an output.
  std::function<bool()> stopped = [] { return false; };
};

enum class ConvertResult {
  Done,
  CreateFailed,  // the output could not be created; nothing was written
  WriteFailed,   // a write fell short; the output was not made
  Stopped,       // progress.stopped() said so; the output was not made
  ReadFailed,    // the input, read once more, did not give what it gave the
                 // first time (cut short meanwhile); the output was not made
};

// Either conversion writes its output through SafeCreate: an existing file
// at the output's path is replaced only by a finished output, and stays as
// it was on any other result.

// Makes the sound file at soundPath from an open WAV file that CheckWavFile
// accepted, by feeding audio.bytes bytes from audio.offset to the sound
// writer (EncodeSamplesToSound, sound/sample_encode.h) with
// audio.rateCode: header, the codec reset, the audio encoded (first sample
// in the low nibble), then encoded silence up to a multiple of 256 data
// bytes, continuing the codec state. dataBytes: the data bytes the finished
// file holds (its length - 16). searchWidth 0 encodes with the standard
// encoder, as the window does; 1 or more with the searching encoder of that
// width, never worse than the standard encoder (the WAV file is then read
// once more).
ConvertResult EncodeWavToSound(int wav, const WavAudio& audio, const std::string& soundPath,
                               const ConvertProgress& progress, int64_t& dataBytes, int searchWidth = 0);

// Makes the WAV file at wavPath from an open sound file that CheckSoundFile
// accepted for WAV export: the 44-byte header at the rate of the code's two
// low bits, then every data byte decoded from the reset codec, padding
// included, the low nibble first.
ConvertResult DecodeSoundToWav(int sound, const SoundFileInfo& info, const std::string& wavPath,
                               const ConvertProgress& progress);
