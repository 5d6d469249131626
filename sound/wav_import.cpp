/*
 * Checks a WAV file, derives the sound file's row and full path from its name, lets the caller
 * veto that target, then encodes. One handle serves both the check and the encoding; what the
 * check found travels in result.audio, whose offset tells the encoder where the samples start.
 * Row, path and audio stay in the result even when a later stage fails.
 */
#include "sound/wav_import.h"

#include "files/app_dir.h"
#include "files/file_cause.h"
#include "files/file_routines.h"
#include "sound/convert_notices.h"

WavImportResult ImportWav(
    const std::string& wavPath, int searchWidth, const ConvertProgress& progress,
    const std::function<std::string(const std::string& row, const std::string& soundPath)>& targetRefusal) {
  using End = WavImportResult::End;
  WavImportResult result;
  const auto fail = [&](End end, std::string notice, std::string cause) {
    result.end = end;
    result.notice = std::move(notice);
    result.cause = std::move(cause);
    return result;
  };
  // ReadFailed below tests whether FileCause is empty, so a failure left from earlier work would
  // hide the "changed while it was read" text.
  ClearFileFailure();
  const int wav = FileOpen(wavPath, 0);
  if (wav == -1) return fail(End::OpenFailed, kImportOpenFailedNotice, FileCause());
  if (const WavRefusal refusal = CheckWavFile(wav, result.audio); refusal != WavRefusal::None) {
    FileClose(wav);
    return fail(End::Refused, WavRefusalNotice(refusal), {});
  }
  // For a wavPath of "music/song.v2.wav" the base name is "song.v2", since only the last dot cuts,
  // and the row is "download\song.v2.bin".
  result.row = ImportedRowPath(WavBaseName(wavPath));
  result.soundPath = FullPath(result.row);
  const std::string& soundPath = result.soundPath;
  // An empty std::function tests false, so a caller without a veto skips this.
  if (targetRefusal) {
    if (std::string notice = targetRefusal(result.row, soundPath); !notice.empty()) {
      FileClose(wav);
      return fail(End::Refused, std::move(notice), {});
    }
  }
  const ConvertResult converted =
      EncodeWavToSound(wav, result.audio, soundPath, progress, result.dataBytes, searchWidth);
  FileClose(wav);
  switch (converted) {
    case ConvertResult::Done: break;
    case ConvertResult::Stopped: return fail(End::Stopped, kImportStoppedNotice, {});
    case ConvertResult::ReadFailed: {
      // A seek that failed tells its own cause; otherwise the file gave
      // less audio the second time.
      std::string cause = FileCause();
      if (cause.empty()) cause = "changed while it was read: " + Shown(wavPath);
      return fail(End::ReadFailed, kImportOpenFailedNotice, std::move(cause));
    }
    case ConvertResult::CreateFailed:
    case ConvertResult::WriteFailed: return fail(End::CreateFailed, kImportCreateFailedNotice, FileCause());
  }
  result.notice = kImportDoneNotice;
  return result;
}
