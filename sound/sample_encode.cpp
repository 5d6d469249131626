#include "sound/sample_encode.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "files/file_routines.h"
#include "files/safe_write.h"
#include "sound/adpcm.h"
#include "sound/adpcm_search.h"
#include "sound/sound_file.h"

namespace {

bool WriteAll(int handle, const void* bytes, std::size_t count) {
  return FileWrite(handle, bytes, static_cast<int>(count)) == static_cast<int>(count);
}

// Packs codes in pairs, the earlier in the low nibble.
std::vector<uint8_t> Packed(const std::vector<uint8_t>& codes) {
  std::vector<uint8_t> bytes(codes.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(codes[2 * i] | codes[2 * i + 1] << 4);
  return bytes;
}

struct CloseFile {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

SampleEncodeEnd EncodeSamplesToSound(const SampleFeed& feed, uint8_t rateCode, const std::string& soundPath,
                                     int64_t& dataBytes, int64_t& samples, int searchWidth) {
  dataBytes = samples = 0;
  const int out = SafeCreate(soundPath);
  if (out == -1) return SampleEncodeEnd::CreateFailed;
  unsigned char header[kSoundHeaderSize];
  MakeSoundHeader(rateCode, header);
  bool written = WriteAll(out, header, sizeof header);

  AdpcmReset();
  std::unique_ptr<AdpcmSearch> search;
  std::unique_ptr<std::FILE, CloseFile> aside;
  std::vector<uint8_t> searched;
  if (searchWidth > 0) {
    search = std::make_unique<AdpcmSearch>(searchWidth);
    aside.reset(std::tmpfile());
    written = written && aside;
  }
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
    if (search) {
      // The standard stream goes aside, the searched one to the file.
      codes.resize(bytes);
      AdpcmEncodeSamples(s, bytes, codes.data());
      written = std::fwrite(codes.data(), 1, bytes, aside.get()) == bytes;
      search->Feed(s, 2 * bytes, searched);
      const std::vector<uint8_t> packed = Packed(searched);
      searched.clear();
      written = written && WriteAll(out, packed.data(), packed.size());
    } else {
      codes.resize(bytes);
      AdpcmEncodeSamples(s, bytes, codes.data());
      written = WriteAll(out, codes.data(), bytes);
    }
    codeBytes += static_cast<int64_t>(bytes);
    const bool odd = n % 2 != 0;
    const int16_t left = odd ? s[n - 1] : 0;
    pairs.clear();
    if (odd) pairs.push_back(left);
  }
  samples = 2 * codeBytes;
  if (search && written && fed) {
    search->Finish(searched);
    const std::vector<uint8_t> packed = Packed(searched);
    written = WriteAll(out, packed.data(), packed.size());
    const AdpcmCodecState standardEnd = AdpcmState;  // the standard encoder ran on it
    AdpcmState = search->State();
    // Never worse than the standard stream: where the search's would decode
    // with the larger error, the standard codes kept aside take its place.
    if (written && search->SquaredError() > search->StandardSquaredError()) {
      std::rewind(aside.get());
      written = FileSeek(out, kSoundHeaderSize, 0) == kSoundHeaderSize;
      for (int64_t left = codeBytes; written && left > 0;) {
        uint8_t chunk[4096];
        const std::size_t want = static_cast<std::size_t>(std::min<int64_t>(left, sizeof chunk));
        written = std::fread(chunk, 1, want, aside.get()) == want && WriteAll(out, chunk, want);
        left -= static_cast<int64_t>(want);
      }
      // The padding then follows on from where the standard stream ended.
      AdpcmState = standardEnd;
    }
  }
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
