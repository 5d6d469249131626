#pragma once
// Turning a sound file back into a WAV file, as the window's 转换WAV and
// orvel-cli export both tell it: open it, check it, decode it. The caller
// shows the notice; orvel-cli adds the cause.
#include <string>
#include <string_view>

#include "sound/sound_convert.h"

struct WavExportResult {
  enum class End {
    Done,
    OpenFailed,    // the sound file would not open; cause: the system's reason
    Refused,       // its header or length refused it
    CreateFailed,  // the WAV file was not made; cause: the system's reason when there is one
    Stopped,       // progress.stopped() said so; the WAV file was not made
  };
  End end = End::Done;
  std::string notice;  // what to show, the export's success included (UTF-8)
  std::string cause;   // in words, or empty

  bool Done() const { return end == End::Done; }
};

// Decodes the sound file at soundPath into the WAV file at wavPath (any
// file there is replaced only by a whole one). shownPath: how a refusal's
// notice names the sound file (the window names its row). progress as
// DecodeSoundToWav's.
WavExportResult ExportWav(const std::string& soundPath, std::string_view shownPath, const std::string& wavPath,
                          const ConvertProgress& progress);
