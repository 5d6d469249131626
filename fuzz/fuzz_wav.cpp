// An added WAV file: the chunk walk and header checks, in memory and through
// the file routines, then the whole conversion into a sound file.
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "files/file_routines.h"
#include "fuzz/fuzz_support.h"
#include "sound/adpcm.h"
#include "sound/sound_convert.h"
#include "sound/wav_file.h"

namespace {

// Every notice a refused WAV file may get.
const char* const kNotices[] = {
    "WAV文件太小，至少100字节！", "不是有效的WAV文件！",      "不是PCM格式的WAV文件！", "不是单声道的WAV文件！",
    "不支持的采样频率！",         "不是16bit的采样数据！", "音频数据不能低于100个字节！",
};

bool KnownNotice(const std::string& text) {
  for (const char* n : kNotices)
    if (text == n) return true;
  return false;
}

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static MemFile wavFile("wav");
  static OutputFile soundFile("sound.bin");

  WavAudio audio;
  const WavRefusal refusal = CheckWavBytes(std::span<const unsigned char>(data, size), audio);
  const std::string notice = WavRefusalNotice(refusal);
  FUZZ_REQUIRE(refusal == WavRefusal::None ? notice.empty() : KnownNotice(notice));

  // The file routines see the same file the same way.
  wavFile.Set(data, size);
  const int wav = FileOpen(wavFile.Path(), 0);
  FUZZ_REQUIRE(wav != -1);
  WavAudio fromFile;
  FUZZ_REQUIRE(CheckWavFile(wav, fromFile) == refusal);
  if (refusal != WavRefusal::None) {
    FUZZ_REQUIRE(size >= 128 || refusal == WavRefusal::TooSmall);
    FileClose(wav);
    return 0;
  }
  FUZZ_REQUIRE(fromFile.rate == audio.rate && fromFile.rateCode == audio.rateCode &&
               fromFile.offset == audio.offset && fromFile.bytes == audio.bytes);

  // What an accepted file promises: whole sample pairs, at least 100 bytes,
  // all of them inside the file, after a "data" chunk header.
  FUZZ_REQUIRE(size >= 128);
  FUZZ_REQUIRE(audio.bytes >= 100 && audio.bytes % 4 == 0);
  FUZZ_REQUIRE(audio.offset >= 42 && audio.offset + audio.bytes <= static_cast<int64_t>(size));
  FUZZ_REQUIRE(std::memcmp(data + audio.offset - 8, "data", 4) == 0);
  FUZZ_REQUIRE(audio.bytes <= static_cast<int64_t>(U32(data + audio.offset - 4)));
  const uint32_t rates[] = {6000, 8000, 11025, 12000, 16000};
  const uint8_t codes[] = {0, 1, 2, 2, 3};
  bool rateKnown = false;
  for (int i = 0; i < 5; ++i) rateKnown |= audio.rate == rates[i] && audio.rateCode == codes[i];
  FUZZ_REQUIRE(rateKnown);

  // The conversion: header, the audio encoded from reset, silence up to the
  // page, and nothing read or written anywhere else.
  int64_t dataBytes = -1;
  const ConvertResult result = EncodeWavToSound(wav, audio, soundFile.Path(), ConvertProgress{}, dataBytes);
  FileClose(wav);
  FUZZ_REQUIRE(result == ConvertResult::Done);
  const int64_t pages = (audio.bytes + 1023) / 1024;
  FUZZ_REQUIRE(dataBytes == pages * 256);
  const std::string out = soundFile.Bytes();
  FUZZ_REQUIRE(static_cast<int64_t>(out.size()) == 16 + dataBytes);
  const unsigned char header[16] = {'B', 'I', 'N', ' ', audio.rateCode};
  FUZZ_REQUIRE(std::memcmp(out.data(), header, 16) == 0);
  plain::State s;
  const uint8_t* pcm = data + audio.offset;
  for (int64_t i = 0; i < dataBytes; ++i) {
    int16_t a = 0, b = 0;
    if (4 * i < audio.bytes) {
      a = static_cast<int16_t>(pcm[4 * i] | pcm[4 * i + 1] << 8);
      b = static_cast<int16_t>(pcm[4 * i + 2] | pcm[4 * i + 3] << 8);
    }
    const int lo = plain::Encode(s, a);
    const int hi = plain::Encode(s, b);
    FUZZ_REQUIRE(static_cast<uint8_t>(out[static_cast<std::size_t>(16 + i)]) == (lo | hi << 4));
  }
  return 0;
}
