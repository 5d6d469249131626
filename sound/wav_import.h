#pragma once
// Adding a WAV file, as the window's 加入WAV and orvel-cli import both tell
// it: open it, check it, encode it into download/<name>.bin through the
// sound writer. The caller shows the notice; orvel-cli adds the cause.
#include <cstdint>
#include <functional>
#include <string>

#include "sound/sound_convert.h"
#include "sound/wav_file.h"

struct WavImportResult {
  enum class End {
    Done,
    OpenFailed,    // the WAV file would not open; cause: the system's reason
    Refused,       // its content, or the caller's targetRefusal, refused it
    CreateFailed,  // the sound file was not made; cause: the system's reason when there is one
    Stopped,       // progress.stopped() said so; the sound file was not made
    ReadFailed,    // the WAV file changed while it was read; cause says so
  };
  End end = End::Done;
  std::string notice;  // what to show, the import's success included (UTF-8)
  std::string cause;   // in words, or empty
  std::string row;     // the row path of the sound file: download\<base>.bin
  std::string soundPath;  // where that is: the row under AppDir
  WavAudio audio;      // the file's audio, once it passed its checks
  int64_t dataBytes = 0;  // the sound file's data bytes, when done

  bool Done() const { return end == End::Done; }
};

// Imports the WAV file at wavPath into the sound file of its row under
// AppDir. searchWidth and progress as EncodeWavToSound's. targetRefusal,
// asked once the file passed its checks and before the sound file is made,
// with the row and the sound file's full path: a notice that refuses the
// import, or empty.
WavImportResult ImportWav(
    const std::string& wavPath, int searchWidth, const ConvertProgress& progress,
    const std::function<std::string(const std::string& row, const std::string& soundPath)>& targetRefusal = {});
