#pragma once
// The one sound-file writer: every sound file the tool makes from audio
// (WAV import in the window and in orvel-cli, orvel-cli convert) comes out
// of EncodeSamplesToSound, fed samples by its caller. Header, a fresh codec
// state, every sample encoded in order, then encoded silence up to whole
// pages with the state the audio left. A last sample without a partner is
// dropped, as a WAV file's half sample pair is.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Where the writer's samples come from.
struct SampleFeed {
  // Fills block with the next samples (any number). False ends the writing
  // as failed; true with an empty block ends the audio.
  std::function<bool(std::vector<int16_t>& block)> next;
  // Called once the output exists and holds its header, before the first
  // samples are asked for.
  std::function<void()> begun = [] {};
  // Starts the samples over from the first, for the standard encoder: asked
  // only when the searching encoder's stream came out worse. The same
  // samples must follow; false when they cannot, which fails the writing as
  // the feed's (FeedFailed), as does an empty again or another number of
  // samples the second time.
  std::function<bool()> again = [] { return false; };
  // Asked once the samples and the padding are all in the temporary (out,
  // open for the file routines, at any position), before it takes the
  // target's place: false discards it, ending FeedFailed with the target as
  // it was. A caller that checks what was written, or is stopped meanwhile,
  // says so here, so that nothing it will not keep ever replaces the target.
  std::function<bool(int out)> keep = [](int) { return true; };
};

enum class SampleEncodeEnd {
  Done,
  CreateFailed,  // the output could not be created; nothing was written
  WriteFailed,   // a write fell short; the target is as it was
  FeedFailed,    // the feed gave up, or could not give its samples again as it
                 // gave them first; the target is as it was
};

// Writes the sound file at soundPath with rateCode in its header, through a
// temporary beside it that takes its place only when whole.
// dataBytes: the finished file's length - 16; samples: the samples encoded
// before the padding.
// searchWidth 0 encodes with the standard encoder. 1 or more encodes the
// audio with the searching encoder of that width (sound/adpcm_search.h)
// instead, or, where the search's stream would decode with a larger squared
// error, with the standard encoder over the feed's samples once more (the
// feed cannot be held); the padding then continues from the state the
// chosen stream left.
SampleEncodeEnd EncodeSamplesToSound(const SampleFeed& feed, uint8_t rateCode, const std::string& soundPath,
                                     int64_t& dataBytes, int64_t& samples, int searchWidth = 0);
