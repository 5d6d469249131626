#pragma once
// The output every preview plays on: the PulseAudio form unless another one
// was installed (tests install a scripted one). Kept here, beside that form,
// so that only whoever plays links PulseAudio.
#include "preview/audio_output.h"

AudioOutput& Audio();
// Installs the output used from now on (not owned); nullptr restores PulseAudio.
void SetAudioOutput(AudioOutput* output);
