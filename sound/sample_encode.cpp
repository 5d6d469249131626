#include "sound/sample_encode.h"

#include "app/file_routines.h"
#include "app/safe_write.h"
#include "sound/adpcm.h"
#include "sound/sound_file.h"

namespace {

bool WriteAll(int handle, const void* bytes, std::size_t count) {
  return FileWrite(handle, bytes, static_cast<int>(count)) == static_cast<int>(count);
}

}  // namespace

SampleEncodeEnd EncodeSamplesToSound(const SampleFeed& feed, uint8_t rateCode, const std::string& soundPath,
                                     int64_t& dataBytes, int64_t& samples) {
  dataBytes = samples = 0;
  const int out = SafeCreate(soundPath);
  if (out == -1) return SampleEncodeEnd::CreateFailed;
  unsigned char header[kSoundHeaderSize];
  MakeSoundHeader(rateCode, header);
  bool written = WriteAll(out, header, sizeof header);

  AdpcmReset();
  std::vector<int16_t> block;
  std::vector<int16_t> pairs;  // a sample left over from the block before, then this block
  std::vector<uint8_t> codes;
  int64_t codeBytes = 0;
  bool fed = true;
  while (written) {
    block.clear();
    if (!feed(block)) {
      fed = false;
      break;
    }
    if (block.empty()) break;
    const int16_t* s = block.data();
    std::size_t n = block.size();
    if (!pairs.empty()) {
      pairs.insert(pairs.end(), block.begin(), block.end());
      s = pairs.data();
      n = pairs.size();
    }
    const std::size_t bytes = n / 2;
    codes.resize(bytes);
    AdpcmEncodeSamples(s, bytes, codes.data());
    written = WriteAll(out, codes.data(), bytes);
    codeBytes += static_cast<int64_t>(bytes);
    const bool odd = n % 2 != 0;
    const int16_t left = odd ? s[n - 1] : 0;
    pairs.clear();
    if (odd) pairs.push_back(left);
  }
  samples = 2 * codeBytes;
  // Silence up to the page, encoded with the state the audio left.
  const int64_t partial = codeBytes % kSoundPageSize;
  if (written && fed && partial != 0) {
    static const int16_t silence[2 * kSoundPageSize] = {};
    const auto padBytes = static_cast<std::size_t>(kSoundPageSize - partial);
    codes.resize(padBytes);
    AdpcmEncodeSamples(silence, padBytes, codes.data());
    written = WriteAll(out, codes.data(), padBytes);
  }
  if (!written || !fed) {
    SafeDiscard(out);
    return fed ? SampleEncodeEnd::WriteFailed : SampleEncodeEnd::FeedFailed;
  }
  dataBytes = FileSeek(out, 0, 2) - kSoundHeaderSize;
  if (!SafeCommit(out)) {
    dataBytes = 0;
    return SampleEncodeEnd::WriteFailed;
  }
  return SampleEncodeEnd::Done;
}
