/*
 * Hands out the installed output, or else one PulseOutput built on first use.
 */
#include "preview/audio_output.h"

#include "preview/pulse_output.h"

namespace {
AudioOutput* gInstalled = nullptr;
}  // namespace

AudioOutput& Audio() {
  if (gInstalled) return *gInstalled;
  static PulseOutput pulse;
  return pulse;
}

void SetAudioOutput(AudioOutput* output) { gInstalled = output; }
