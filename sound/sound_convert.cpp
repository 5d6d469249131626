#include "sound/sound_convert.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "files/file_routines.h"
#include "files/io_buffer.h"
#include "files/safe_write.h"
#include "sound/adpcm.h"
#include "sound/sample_encode.h"

namespace {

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

// The WAV file's audio as samples for the sound writer: up to audio.bytes
// bytes from audio.offset, read a progress step at a time (so the steps fall
// exactly on its multiples) straight into the block the writer encodes
// from, whole sample pairs of it. A file cut short meanwhile ends the audio
// where it ends. Read once more for
// the standard encoder, it goes as far as the first reading went, without
// progress, and a stop ends it as it ends the first reading.
class WavFeed {
 public:
  WavFeed(int wav, const WavAudio& audio, const ConvertProgress& progress)
      : wav_(wav), audio_(audio), progress_(progress), limit_(audio.bytes) {
    FileSeek(wav_, audio_.offset, 0);
  }

  SampleFeed Feed() {
    SampleFeed feed;
    feed.next = [this](std::vector<int16_t>& block) { return Next(block); };
    feed.begun = [this] { progress_.begin(static_cast<int>(audio_.bytes / kImportStepBytes + 1)); };
    feed.again = [this] { return Again(); };
    return feed;
  }
  // progress.stopped() said so before the end.
  bool Stopped() const { return stopped_; }

 private:
  bool Next(std::vector<int16_t>& block) {
    if (ended_ || done_ >= limit_) return true;
    if ((stopped_ = progress_.stopped())) return false;
    const int want = static_cast<int>(std::min<int64_t>(kImportStepBytes, limit_ - done_));
    block.resize(static_cast<std::size_t>(want + 1) / 2);
    const int got = FileRead(wav_, block.data(), want) / 4 * 4;
    block.resize(static_cast<std::size_t>(got / 2));
    if (got == 0) {
      ended_ = true;  // the file was cut short meanwhile: pad from here
      return true;
    }
    // A WAV file's samples are little-endian, as the host's are on every
    // system the tool is built for; a big-endian host turns them.
    if constexpr (std::endian::native == std::endian::big)
      for (int16_t& s : block) s = static_cast<int16_t>(static_cast<uint16_t>(s) >> 8 | static_cast<uint16_t>(s) << 8);
    done_ += got;
    if (!again_ && done_ % kImportStepBytes == 0) progress_.step();
    ended_ = got < want;
    return true;
  }

  bool Again() {
    again_ = true;
    limit_ = done_;
    done_ = 0;
    ended_ = false;
    return FileSeek(wav_, audio_.offset, 0) == audio_.offset;
  }

  int wav_;
  WavAudio audio_;
  const ConvertProgress& progress_;
  int64_t limit_;
  int64_t done_ = 0;
  bool ended_ = false;
  bool again_ = false;
  bool stopped_ = false;
};

}  // namespace

ConvertResult EncodeWavToSound(int wav, const WavAudio& audio, const std::string& soundPath,
                               const ConvertProgress& progress, int64_t& dataBytes, int searchWidth) {
  WavFeed feed(wav, audio, progress);
  int64_t samples = 0;
  switch (EncodeSamplesToSound(feed.Feed(), audio.rateCode, soundPath, dataBytes, samples, searchWidth)) {
    case SampleEncodeEnd::Done: return ConvertResult::Done;
    case SampleEncodeEnd::CreateFailed: return ConvertResult::CreateFailed;
    case SampleEncodeEnd::FeedFailed: return feed.Stopped() ? ConvertResult::Stopped : ConvertResult::ReadFailed;
    case SampleEncodeEnd::WriteFailed: break;
  }
  return ConvertResult::WriteFailed;
}

ConvertResult DecodeSoundToWav(int sound, const SoundFileInfo& info, const std::string& wavPath,
                               const ConvertProgress& progress) {
  const int out = SafeCreate(wavPath);
  if (out == -1) return ConvertResult::CreateFailed;
  const int64_t n = info.dataBytes;
  MakeWavHeader(static_cast<uint32_t>(4 * n), static_cast<uint32_t>(kRateOfCode[info.rateCode & 3]), IoBuffer);
  bool written = FileWriteAll(out, IoBuffer, kWavHeaderSize);
  progress.begin(static_cast<int>(n / kExportStepBytes + 1));

  AdpcmCodecState state;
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
    AdpcmDecodePcm16(state, IoBuffer, static_cast<std::size_t>(got), pcm);
    written = FileWriteAll(out, pcm, static_cast<std::size_t>(4 * got));
    done += got;
    if (done % kExportStepBytes == 0) progress.step();
    if (got < want) break;
  }
  // A source cut short meanwhile gave fewer samples than the header
  // announced: the header is made again for what the file holds, so that no
  // reader looks past its end.
  if (written && !stopped && done < n) {
    MakeWavHeader(static_cast<uint32_t>(4 * done), static_cast<uint32_t>(kRateOfCode[info.rateCode & 3]), IoBuffer);
    written = FileSeek(out, 0, 0) == 0 && FileWriteAll(out, IoBuffer, kWavHeaderSize);
  }
  return Finish(out, written, stopped);
}
