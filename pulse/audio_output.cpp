/*
 * Chooses the playing output: the installed pointer, or a function-local PulseOutput while that is
 * null.
 */
#include "pulse/audio_output.h"

#include "pulse/pulse_output.h"

namespace {
AudioOutput* gInstalled = nullptr;
}  // namespace

AudioOutput& Audio() {
  if (gInstalled) return *gInstalled;
  static PulseOutput pulse;
  return pulse;
}

void SetAudioOutput(AudioOutput* output) { gInstalled = output; }
