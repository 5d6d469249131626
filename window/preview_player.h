#pragma once
// The preview player: BtnPlayClick, BtnStopClick, FileListDblClick and the
// PlayEndMessage handling are TForm1 handlers (preview_player.cpp); the
// buffers and counters they share live in the core (preview/wave_buffers.h).
#include "preview/wave_buffers.h"
