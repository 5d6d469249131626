#pragma once
// The sound-file writer for samples that come from anywhere (orvel-cli's
// convert): header, the codec reset once, every sample encoded in order,
// then encoded silence up to whole pages with the state the audio left,
// exactly as WAV import writes its files. A last sample without a partner
// is dropped, as import drops a half sample pair.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Fills block with the next samples (any number). False ends the writing
// as failed; true with an empty block ends the audio.
using SampleFeed = std::function<bool(std::vector<int16_t>& block)>;

enum class SampleEncodeEnd {
  Done,
  CreateFailed,  // the output could not be created; nothing was written
  WriteFailed,   // a write fell short; the target is as it was
  FeedFailed,    // the feed gave up; the target is as it was
};

// Writes the sound file at soundPath with rateCode in its header, through a
// temporary beside it that takes its place only when whole.
// dataBytes: the finished file's length - 16; samples: the samples encoded
// before the padding.
// searchWidth as EncodeWavToSound's: 0 the standard encoder, 1 or more the
// searching encoder of that width, never worse than the standard stream
// (whose codes are kept meanwhile in an unnamed temporary file, since the
// feed cannot be read twice).
SampleEncodeEnd EncodeSamplesToSound(const SampleFeed& feed, uint8_t rateCode, const std::string& soundPath,
                                     int64_t& dataBytes, int64_t& samples, int searchWidth = 0);
