/*
 * Opens a sound file, has its header checked for WAV export and passes the still open handle to
 * DecodeSoundToWav. Whichever stage ends the run decides the end code, notice and cause in the one
 * result. Once the open has succeeded, the handle is closed on both ways out, before the result is
 * returned.
 */
#include "sound/wav_export.h"

#include "files/file_cause.h"
#include "files/file_routines.h"
#include "sound/convert_notices.h"
#include "sound/sound_file.h"

WavExportResult ExportWav(const std::string& soundPath, std::string_view shownPath, const std::string& wavPath,
                          const ConvertProgress& progress) {
  using End = WavExportResult::End;
  WavExportResult result;
  const auto fail = [&](End end, std::string notice, std::string cause) {
    result.end = end;
    result.notice = std::move(notice);
    result.cause = std::move(cause);
    return result;
  };
  // FileCause is read after a failure below, so what an earlier operation left behind is cleared
  // before the first file call.
  ClearFileFailure();
  const int sound = FileOpen(soundPath, 0);
  if (sound == -1) return fail(End::OpenFailed, kExportOpenFailedNotice, FileCause());
  SoundFileInfo info;
  if (!CheckSoundFile(sound, SoundReader::WavExport, info)) {
    FileClose(sound);
    return fail(End::Refused, SoundRefusalNotice(SoundReader::WavExport, shownPath), {});
  }
  const ConvertResult converted = DecodeSoundToWav(sound, info, wavPath, progress);
  FileClose(sound);
  switch (converted) {
    case ConvertResult::Done: break;
    case ConvertResult::Stopped: return fail(End::Stopped, kExportStoppedNotice, {});
    case ConvertResult::CreateFailed:
    case ConvertResult::ReadFailed:  // not met: the sound file is read once
    case ConvertResult::WriteFailed: return fail(End::CreateFailed, kExportCreateFailedNotice, FileCause());
  }
  result.notice = kExportDoneNotice;
  return result;
}
