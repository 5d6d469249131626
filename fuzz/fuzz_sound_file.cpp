// A sound file as each of its readers takes it: the header checks of list
// import, preview, download and WAV export, the notice of each refusal, and
// what the preview and the WAV export then make of the data.
#include <cstring>
#include <string>
#include <vector>

#include "files/file_routines.h"
#include "fuzz/fuzz_support.h"
#include "link/sound_layout.h"
#include "preview/wave_buffers.h"
#include "sound/adpcm.h"
#include "sound/sound_convert.h"
#include "sound/sound_file.h"

namespace {

constexpr char kRowPath[] = "download\\声音 1.bin";

// The readers' rows, restated: least length, how much of "BIN " must match,
// whether codes above 3 are refused, whether the data must be whole pages.
// (The preview's cap of 2^31 - 1 data bytes lies past any input here.)
struct Rule {
  SoundReader reader;
  int64_t minLength;
  int magic;
  bool codeUpTo3;
  bool wholePages;
  std::string notice;
};

const std::vector<Rule>& Rules() {
  static const std::vector<Rule> rules = {
      {SoundReader::ListImport, 16, 3, true, false, std::string("导入文件 ") + kRowPath + " 失败！"},
      {SoundReader::Preview, 20, 3, true, false, "无效的音频文件！"},
      {SoundReader::Download, 16, 3, true, true, std::string(kRowPath) + " 不是有效的音频文件，终止下载！"},
      {SoundReader::WavExport, 17, 4, false, false, "非法的BIN文件，终止转换！"},
  };
  return rules;
}

bool Accepts(const Rule& r, const uint8_t* data, int64_t size) {
  if (size < r.minLength) return false;
  if (std::memcmp(data, "BIN ", static_cast<std::size_t>(r.magic)) != 0) return false;
  if (r.codeUpTo3 && data[4] > 3) return false;
  return !r.wholePages || (size - 16) % 256 == 0;
}

// Collects what the preview queues, buffer by buffer.
class Recorder : public AudioOutput {
 public:
  int DeviceCount() override { return 1; }
  bool Open(const AudioFormat&, AudioDoneProc) override { return true; }
  void Queue(AudioBuffer* buffer) override {
    FUZZ_REQUIRE(buffer->Length <= kWaveBufferBytes && buffer->Length % 4 == 0);
    pcm.append(reinterpret_cast<const char*>(buffer->Data), buffer->Length);
    ++buffers;
  }
  void Reset() override {}
  void Close() override {}
  std::string pcm;
  int buffers = 0;
};

std::string Le16(int16_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((static_cast<uint16_t>(v) >> 8) & 0xFF)};
}
std::string Le32(uint32_t v) { return Le16(static_cast<int16_t>(v & 0xFFFF)) + Le16(static_cast<int16_t>(v >> 16)); }

// The 44-byte header of a 16-bit mono PCM WAV file.
std::string WavHeader(uint32_t dataBytes, uint32_t rate) {
  return "RIFF" + Le32(dataBytes + 36) + "WAVEfmt " + Le32(16) + Le16(1) + Le16(1) + Le32(rate) + Le32(2 * rate) +
         Le16(2) + Le16(16) + "data" + Le32(dataBytes);
}

// The download opens a sound file through the layout's OpenSoundData: its
// verdict is want, and an accepted file is left open at its data.
void CheckDownloadOpening(const std::string& path, const uint8_t header[16], int64_t length, bool want) {
  SoundData sound;
  const SoundCheck check = OpenSoundData(path, sound);
  FUZZ_REQUIRE(check == (want ? SoundCheck::Ok : SoundCheck::Invalid));
  if (!want) return;
  FUZZ_REQUIRE(sound.pages == (length - 16) / 256 && sound.rateCode == header[4]);
  FUZZ_REQUIRE(FileSeek(sound.handle, 0, 1) == 16);
  FileClose(sound.handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static MemFile soundFile("sound");
  static OutputFile wavFile("out.wav");
  soundFile.Set(data, size);
  const auto length = static_cast<int64_t>(size);
  uint8_t header[16] = {};  // what a reader holds after reading a short file
  std::memcpy(header, data, size < 16 ? size : 16);

  for (const Rule& r : Rules()) {
    const bool want = Accepts(r, header, length);
    // Only the first 16 bytes are handed over, and only once there are 16.
    FUZZ_REQUIRE(SoundFileAccepted(r.reader, length, size >= 16 ? data : header) == want);
    FUZZ_REQUIRE(SoundRefusalNotice(r.reader, kRowPath) == r.notice);
    const int h = FileOpen(soundFile.Path(), 0);
    FUZZ_REQUIRE(h != -1);
    SoundFileInfo info;
    FUZZ_REQUIRE(CheckSoundFile(h, r.reader, info) == want);
    FUZZ_REQUIRE(info.length == length && info.dataBytes == length - 16 && info.rateCode == header[4]);
    FileClose(h);
  }

  CheckDownloadOpening(soundFile.Path(), header, length, Accepts(Rules()[2], header, length));
  const bool preview = Accepts(Rules()[1], header, length);

  // The codes as one stream from reset.
  std::string samples;
  plain::State s;
  for (std::size_t i = 16; i < size; ++i) {
    samples += Le16(plain::Decode(s, data[i] & 0x0F));
    samples += Le16(plain::Decode(s, data[i] >> 4));
  }

  if (preview) {
    // Both buffers, refilled until the empty one marks the end.
    AdpcmCodecState codec;
    Recorder out;
    WaveOutHandle = &out;
    PreviewHandle = FileOpen(soundFile.Path(), 0);
    FUZZ_REQUIRE(PreviewHandle != -1 && FileSeek(PreviewHandle, 16, 0) == 16);
    PreviewLeft = static_cast<int32_t>(length - 16);
    InitWaveHeaders();
    AudioBuffer* next = &WaveHeaderA;
    do {
      QueueWaveHeader(codec, next);
      next = next == &WaveHeaderA ? &WaveHeaderB : &WaveHeaderA;
    } while (LastQueuedHeader->Length != 0);
    FileClose(PreviewHandle);
    PreviewHandle = -1;
    WaveOutHandle = nullptr;
    FUZZ_REQUIRE(out.pcm == samples);
    FUZZ_REQUIRE(out.buffers == PreviewSteps(static_cast<int32_t>(length - 16)) + 1);
    // Whatever the codes, the preview's decoder is left within its tables.
    FUZZ_REQUIRE(codec.StepIndex >= 0 && codec.StepIndex <= 83);
    FUZZ_REQUIRE(codec.Predictor >= -8192 && codec.Predictor <= 8191);
  }

  if (Accepts(Rules()[3], header, length)) {
    const int h = FileOpen(soundFile.Path(), 0);
    SoundFileInfo info;
    FUZZ_REQUIRE(CheckSoundFile(h, SoundReader::WavExport, info));
    FUZZ_REQUIRE(DecodeSoundToWav(h, info, wavFile.Path(), ConvertProgress{}) == ConvertResult::Done);
    FileClose(h);
    const std::string wav = wavFile.Bytes();
    const uint32_t rates[] = {6000, 8000, 11025, 16000};  // by the code's two low bits
    FUZZ_REQUIRE(wav == WavHeader(static_cast<uint32_t>(samples.size()), rates[header[4] & 3]) + samples);
  }
  return 0;
}
