#include "sound/sound_convert.h"

#include <algorithm>
#include <vector>

#include "files/file_routines.h"
#include "files/io_buffer.h"
#include "files/safe_write.h"
#include "sound/adpcm.h"
#include "sound/adpcm_search.h"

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

// Audio bytes to read next: a whole buffer, or what is left of bytes.
int NextRead(int64_t bytes, int64_t done) { return static_cast<int>(std::min<int64_t>(kIoBufferSize, bytes - done)); }

// Reads up to bytes audio bytes at the WAV file's read position in whole
// buffers of sample pairs and hands each to encode, which writes its codes;
// 1024 divides the progress step, so the steps fall exactly on its
// multiples. done: the audio bytes handed on, short of bytes when the file
// was cut short meanwhile; stopped: progress.stopped() said so before the
// end. False when encode could not write.
template <typename Encode>
bool EncodeAudio(int wav, int64_t bytes, const ConvertProgress& progress, int64_t& done, bool& stopped, Encode encode) {
  bool written = true;
  done = 0;
  stopped = false;
  while (written && done < bytes && !(stopped = progress.stopped())) {
    const int want = NextRead(bytes, done);
    const int got = FileRead(wav, IoBuffer, want) / 4 * 4;
    if (got == 0) break;  // the file was cut short meanwhile: pad from here
    written = encode(got);
    done += got;
    if (done % kImportStepBytes == 0) progress.step();
    if (got < want) break;
  }
  return written;
}

// The standard encoder over the audio, from the codec state as it stands.
bool EncodeStandard(int wav, int64_t bytes, int out, const ConvertProgress& progress, int64_t& done, bool& stopped) {
  unsigned char codes[kIoBufferSize / 4];
  return EncodeAudio(wav, bytes, progress, done, stopped, [&](int got) {
    AdpcmEncodePcm16(IoBuffer, static_cast<std::size_t>(got / 4), codes);
    return WriteAll(out, codes, got / 4);
  });
}

// Writes the codes in pairs, the earlier in the low nibble; an odd last
// code stays in codes for the next call.
bool WritePairs(int out, std::vector<uint8_t>& codes) {
  const std::size_t pairs = codes.size() / 2;
  std::vector<uint8_t> bytes(pairs);
  for (std::size_t i = 0; i < pairs; ++i) bytes[i] = static_cast<uint8_t>(codes[2 * i] | codes[2 * i + 1] << 4);
  codes.erase(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(2 * pairs));
  return WriteAll(out, bytes.data(), static_cast<int>(pairs));
}

// The searching encoder over up to bytes audio bytes at the WAV file's read
// position, from reset, as EncodeStandard; leaves AdpcmState where its codes
// leave the decoder, and search holding the squared errors of its stream
// and of the standard encoder's.
bool EncodeSearched(int wav, int64_t bytes, int out, AdpcmSearch& search, const ConvertProgress& progress,
                    int64_t& done, bool& stopped) {
  std::vector<uint8_t> codes;
  int16_t samples[kIoBufferSize / 2];
  bool written = EncodeAudio(wav, bytes, progress, done, stopped, [&](int got) {
    for (int i = 0; i < got / 2; ++i)
      samples[i] = static_cast<int16_t>(static_cast<uint16_t>(IoBuffer[2 * i] | IoBuffer[2 * i + 1] << 8));
    search.Feed(samples, static_cast<std::size_t>(got / 2), codes);
    return WritePairs(out, codes);
  });
  search.Finish(codes);
  written = written && WritePairs(out, codes);
  AdpcmState = search.State();
  return written;
}

}  // namespace

ConvertResult EncodeWavToSound(int wav, const WavAudio& audio, const std::string& soundPath,
                               const ConvertProgress& progress, int64_t& dataBytes, int searchWidth) {
  dataBytes = 0;
  const int out = SafeCreate(soundPath);
  if (out == -1) return ConvertResult::CreateFailed;
  MakeSoundHeader(audio.rateCode, IoBuffer);
  bool written = WriteAll(out, IoBuffer, kSoundHeaderSize);
  progress.begin(static_cast<int>(audio.bytes / kImportStepBytes + 1));

  AdpcmReset();
  FileSeek(wav, audio.offset, 0);
  int64_t done = 0;
  bool stopped = false;
  if (searchWidth <= 0) {
    written = written && EncodeStandard(wav, audio.bytes, out, progress, done, stopped);
  } else {
    AdpcmSearch search(searchWidth);
    written = written && EncodeSearched(wav, audio.bytes, out, search, progress, done, stopped);
    // Never worse than the standard stream: where the search's would decode
    // with the larger error, the standard encoder's codes take its place,
    // byte for byte over the same audio.
    if (written && !stopped && search.SquaredError() > search.StandardSquaredError()) {
      AdpcmReset();
      FileSeek(wav, audio.offset, 0);
      FileSeek(out, kSoundHeaderSize, 0);
      int64_t again = 0;
      written = EncodeStandard(wav, done, out, ConvertProgress{}, again, stopped) && again == done;
    }
  }
  // Silence up to the page, encoded by the standard encoder from the state
  // the audio left.
  const int64_t partial = done % kAudioBytesPerPage;
  if (written && !stopped && partial != 0) {
    static const int16_t silence[kIoBufferSize / 2] = {};
    unsigned char codes[kIoBufferSize / 4];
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
