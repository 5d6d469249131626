#include "sound/sample_encode.h"

#include <memory>

#include "files/file_routines.h"
#include "files/safe_write.h"
#include "sound/adpcm.h"
#include "sound/adpcm_search.h"
#include "sound/sound_file.h"

namespace {

// Hands the feed's samples to encode in runs of whole pairs, a sample left
// over from one block leading the next. codeBytes: the pairs handed on.
// False when encode could not write; fed false when the feed gave up.
template <typename Encode>
bool EachPair(const SampleFeed& feed, int64_t& codeBytes, bool& fed, Encode encode) {
  std::vector<int16_t> block;
  std::vector<int16_t> pairs;  // a sample left over from the block before, then this block
  bool written = true;
  codeBytes = 0;
  fed = true;
  while (written) {
    block.clear();
    if (!feed.next(block)) {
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
    written = encode(s, bytes);
    codeBytes += static_cast<int64_t>(bytes);
    const bool odd = n % 2 != 0;
    const int16_t left = odd ? s[n - 1] : 0;
    pairs.clear();
    if (odd) pairs.push_back(left);
  }
  return written;
}

// The standard encoder over the feed, from state.
bool EncodeStandard(const SampleFeed& feed, int out, AdpcmCodecState& state, int64_t& codeBytes, bool& fed) {
  std::vector<uint8_t> codes;
  return EachPair(feed, codeBytes, fed, [&](const int16_t* s, std::size_t bytes) {
    codes.resize(bytes);
    AdpcmEncodeSamples(state, s, bytes, codes.data());
    return FileWriteAll(out, codes.data(), bytes);
  });
}

// Writes the codes in pairs, the earlier in the low nibble; an odd last
// code stays in codes for the next call.
bool WritePairs(int out, std::vector<uint8_t>& codes) {
  const std::size_t pairs = codes.size() / 2;
  std::vector<uint8_t> bytes(pairs);
  for (std::size_t i = 0; i < pairs; ++i) bytes[i] = static_cast<uint8_t>(codes[2 * i] | codes[2 * i + 1] << 4);
  codes.erase(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(2 * pairs));
  return FileWriteAll(out, bytes.data(), pairs);
}

// The searching encoder over the feed, from reset; state: where its codes
// leave the decoder. search holds the squared errors of its stream and of
// the standard encoder's.
bool EncodeSearched(const SampleFeed& feed, int out, AdpcmSearch& search, AdpcmCodecState& state, int64_t& codeBytes,
                    bool& fed) {
  std::vector<uint8_t> codes;
  bool written = EachPair(feed, codeBytes, fed, [&](const int16_t* s, std::size_t bytes) {
    search.Feed(s, 2 * bytes, codes);
    return WritePairs(out, codes);
  });
  if (!written || !fed) return written;
  search.Finish(codes);
  written = WritePairs(out, codes);
  state = search.State();
  return written;
}

}  // namespace

SampleEncodeEnd EncodeSamplesToSound(const SampleFeed& feed, uint8_t rateCode, const std::string& soundPath,
                                     int64_t& dataBytes, int64_t& samples, int searchWidth) {
  dataBytes = samples = 0;
  const int out = SafeCreate(soundPath);
  if (out == -1) return SampleEncodeEnd::CreateFailed;
  unsigned char header[kSoundHeaderSize];
  MakeSoundHeader(rateCode, header);
  bool written = FileWriteAll(out, header, sizeof header);
  feed.begun();

  AdpcmCodecState state;
  int64_t codeBytes = 0;
  bool fed = true;
  if (written && searchWidth <= 0) {
    written = EncodeStandard(feed, out, state, codeBytes, fed);
  } else if (written) {
    AdpcmSearch search(searchWidth);
    written = EncodeSearched(feed, out, search, state, codeBytes, fed);
    // Never worse than the standard stream: where the search's would decode
    // with the larger error, the standard encoder's codes take its place,
    // byte for byte over the same samples.
    if (written && fed && search.SquaredError() > search.StandardSquaredError()) {
      state = AdpcmCodecState{};
      int64_t again = 0;
      fed = feed.again && feed.again();
      if (fed) written = FileSeek(out, kSoundHeaderSize, 0) == kSoundHeaderSize &&
                         EncodeStandard(feed, out, state, again, fed);
      // Other samples than the search judged: the stream would stand for
      // audio that nobody compared, and its length would not be the one told.
      if (written && fed && again != codeBytes) fed = false;
    }
  }
  samples = 2 * codeBytes;
  // Silence up to the page, encoded with the state the audio left.
  const int64_t partial = codeBytes % kSoundPageSize;
  if (written && fed && partial != 0) {
    static const int16_t silence[2 * kSoundPageSize] = {};
    const auto padBytes = static_cast<std::size_t>(kSoundPageSize - partial);
    uint8_t codes[kSoundPageSize];
    AdpcmEncodeSamples(state, silence, padBytes, codes);
    written = FileWriteAll(out, codes, padBytes);
  }
  if (written && fed) fed = feed.keep(out);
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
