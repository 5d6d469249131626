#include "sound/sound_convert.h"

#include <algorithm>

#include "app/file_routines.h"
#include "app/io_buffer.h"
#include "sound/adpcm.h"
#include "app/safe_write.h"

namespace {

// Import pads the encoded data to whole pages: 1024 audio bytes fill one.
constexpr int64_t kAudioBytesPerPage = 4 * kSoundPageSize;

bool WriteAll(int handle, const void* bytes, int count) { return FileWrite(handle, bytes, count) == count; }

// The end of a conversion whose output is the safe write out.
ConvertResult Finish(int out, bool written, bool stopped) {
  if (stopped) {
    SafeDiscard(out);
    return ConvertResult::Stopped;
  }
  if (!written) {
    SafeDiscard(out);
    return ConvertResult::WriteFailed;
  }
  return SafeCommit(out) ? ConvertResult::Done : ConvertResult::WriteFailed;
}

}  // namespace

ConvertResult EncodeWavToSound(int wav, const WavAudio& audio, const std::string& soundPath,
                               const ConvertProgress& progress, int64_t& dataBytes) {
  dataBytes = 0;
  const int out = SafeCreate(soundPath);
  if (out == -1) return ConvertResult::CreateFailed;
  MakeSoundHeader(audio.rateCode, IoBuffer);
  bool written = WriteAll(out, IoBuffer, kSoundHeaderSize);
  progress.begin(static_cast<int>(audio.bytes / kImportStepBytes + 1));

  AdpcmReset();
  FileSeek(wav, audio.offset, 0);
  // Whole buffers of PCM at a time; 1024 divides the progress step, so the
  // steps fall exactly on its multiples.
  unsigned char codes[kIoBufferSize / 4];
  int64_t done = 0;
  bool stopped = false;
  while (written && done < audio.bytes && !(stopped = progress.stopped())) {
    const int want = static_cast<int>(std::min<int64_t>(kIoBufferSize, audio.bytes - done));
    const int got = FileRead(wav, IoBuffer, want) / 4 * 4;
    if (got == 0) break;  // the file was cut short meanwhile: pad from here
    AdpcmEncodePcm16(IoBuffer, static_cast<std::size_t>(got / 4), codes);
    written = WriteAll(out, codes, got / 4);
    done += got;
    if (done % kImportStepBytes == 0) progress.step();
    if (got < want) break;
  }
  // Silence up to the page, encoded with the state the audio left.
  const int64_t partial = done % kAudioBytesPerPage;
  if (written && !stopped && partial != 0) {
    static const int16_t silence[kIoBufferSize / 2] = {};
    const int padBytes = static_cast<int>((kAudioBytesPerPage - partial) / 4);
    AdpcmEncodeSamples(silence, static_cast<std::size_t>(padBytes), codes);
    written = WriteAll(out, codes, padBytes);
  }
  dataBytes = FileSeek(out, 0, 2) - kSoundHeaderSize;
  return Finish(out, written, stopped);
}

ConvertResult DecodeSoundToWav(int sound, const SoundFileInfo& info, const std::string& wavPath,
                               const ConvertProgress& progress) {
  const int out = SafeCreate(wavPath);
  if (out == -1) return ConvertResult::CreateFailed;
  const int64_t n = info.dataBytes;
  MakeWavHeader(static_cast<uint32_t>(4 * n), static_cast<uint32_t>(kRateOfCode[info.rateCode & 3]), IoBuffer);
  bool written = WriteAll(out, IoBuffer, kWavHeaderSize);
  progress.begin(static_cast<int>(n / kExportStepBytes + 1));

  AdpcmReset();
  FileSeek(sound, kSoundHeaderSize, 0);
  // A quarter buffer of codes decodes into one buffer of PCM.
  constexpr int kCodesPerRead = kIoBufferSize / 4;
  unsigned char pcm[kIoBufferSize];
  int64_t done = 0;
  bool stopped = false;
  while (written && done < n && !(stopped = progress.stopped())) {
    const int want = static_cast<int>(std::min<int64_t>(kCodesPerRead, n - done));
    const int got = FileRead(sound, IoBuffer, want);
    if (got <= 0) break;
    AdpcmDecodePcm16(IoBuffer, static_cast<std::size_t>(got), pcm);
    written = WriteAll(out, pcm, 4 * got);
    done += got;
    if (done % kExportStepBytes == 0) progress.step();
    if (got < want) break;
  }
  // A source cut short meanwhile gave fewer samples than the header
  // announced: the header is made again for what the file holds, so that no
  // reader looks past its end.
  if (written && !stopped && done < n) {
    MakeWavHeader(static_cast<uint32_t>(4 * done), static_cast<uint32_t>(kRateOfCode[info.rateCode & 3]), IoBuffer);
    written = FileSeek(out, 0, 0) == 0 && WriteAll(out, IoBuffer, kWavHeaderSize);
  }
  return Finish(out, written, stopped);
}
