#pragma once
// WAV files as the tool reads and writes them: the checks and chunk walks an
// added WAV file must pass, and the fixed 44-byte header of a converted one.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline constexpr int64_t kWavMinLength = 128;  // bytes; the notice names 100
inline constexpr int32_t kWavMinAudio = 100;   // audio bytes, after cutting to whole sample pairs
inline constexpr int kWavHeaderSize = 44;

// Why an added WAV file is refused, in the order the checks run.
enum class WavRefusal {
  None,
  TooSmall,        // under 128 bytes
  NotWav,          // no RIFF/WAVE, a chunk that overruns the file, no "fmt " or no "data" after it
  NotPcm,          // format tag not 1
  NotMono,         // more than one channel
  UnsupportedRate, // not 6000, 8000, 11025, 12000 or 16000 Hz
  Not16Bit,        // block align not 2
  TooLittleAudio,  // under 100 bytes of audio
};

// The notice for a refusal, UTF-8; empty for None.
const char* WavRefusalNotice(WavRefusal refusal);

// The audio of an accepted file.
struct WavAudio {
  uint32_t rate = 0;     // Hz, as the file gives it (12000 stays 12000)
  uint8_t rateCode = 0;  // what the sound file stores
  int64_t offset = 0;    // file position of the first sample
  int64_t bytes = 0;     // audio bytes to encode: a multiple of 4, at least 100; the "data"
                         // chunk's declared size, or less where the file ends before it
};

// Checks a WAV file held in memory (the whole file).
WavRefusal CheckWavBytes(std::span<const unsigned char> file, WavAudio& audio);
// Checks an open WAV file through the file routines, reading each header
// into IoBuffer. The position afterwards is unspecified.
WavRefusal CheckWavFile(int handle, WavAudio& audio);

// The 44-byte header of a 16-bit mono PCM WAV file with dataBytes bytes of
// samples at rate Hz.
void MakeWavHeader(uint32_t dataBytes, uint32_t rate, unsigned char header[kWavHeaderSize]);

// The base name of an added WAV file: the chosen path's last part (after its
// last "/", or "\" on Windows) without its last dot and what follows; a name
// without a dot is kept whole.
std::string WavBaseName(std::string_view chosenPath);
// The row path of the sound file WAV import makes: "download\<base>.bin".
std::string ImportedRowPath(std::string_view baseName);
// Where WAV export writes: a path ending in ".bin" (any case) with its last
// three characters replaced by "wav"; any other path with ".wav" appended.
std::string ExportedWavPath(std::string_view soundPath);
