#pragma once
// The preview player: BtnPlayClick, BtnStopClick, FileListDblClick and the
// PlayEndMessage handling are TForm1 handlers (preview_player.cpp); the
// buffers and counters they share live in the core (preview/wave_buffers.h).
#include "preview/wave_buffers.h"
#include "sound/adpcm.h"

// The codec state of the sound file being previewed: one stream for the
// whole file, reset when a preview starts.
extern AdpcmCodecState AdpcmState;
