// import, export and list: the window's WAV import, WAV export and list
// import, one file after another, on the same core functions.
#include <string>

#include "app/app_dir.h"
#include "app/file_routines.h"
#include "cli/cli.h"
#include "list/duration.h"
#include "list/list_import.h"
#include "sound/convert_notices.h"
#include "sound/sound_convert.h"
#include "sound/sound_file.h"
#include "sound/wav_file.h"

namespace {

// A row as the window shows it, its texts separated by tabs; the number
// leads when there is one.
std::string RowLine(const std::string& path, int64_t dataBytes, int rate) {
  return path + "\t" + std::to_string(dataBytes) + "\t" + std::to_string(rate) + "\t" +
         DurationText(static_cast<int32_t>(dataBytes), rate);
}

ConvertProgress ShownOn(Progress& progress, const char* caption) {
  ConvertProgress shown;
  shown.begin = [&progress, caption](int steps) { progress.Begin(caption, steps); };
  shown.step = [&progress] { progress.Step(); };
  return shown;
}

bool ImportOne(const std::string& path, Progress& progress) {
  const int wav = FileOpen(path, 0);
  if (wav == -1) {
    Notice(path, kImportOpenFailedNotice);
    return false;
  }
  WavAudio audio;
  if (const WavRefusal refusal = CheckWavFile(wav, audio); refusal != WavRefusal::None) {
    FileClose(wav);
    Notice(path, WavRefusalNotice(refusal));
    return false;
  }
  const std::string row = ImportedRowPath(WavBaseName(path));
  int64_t dataBytes = 0;
  const ConvertResult result = EncodeWavToSound(wav, audio, FullPath(row), ShownOn(progress, "导入进度："), dataBytes);
  FileClose(wav);
  if (result != ConvertResult::Done) {
    Notice(path, kImportCreateFailedNotice);
    return false;
  }
  progress.Set(progress.Max());
  // The row shows the WAV file's own rate, 12000 Hz included.
  Result(RowLine(row, dataBytes, static_cast<int>(audio.rate)));
  Notice(path, kImportDoneNotice);
  return true;
}

bool ExportOne(const std::string& path, Progress& progress) {
  const int sound = FileOpen(path, 0);
  if (sound == -1) {
    Notice(path, kExportOpenFailedNotice);
    return false;
  }
  SoundFileInfo info;
  if (!CheckSoundFile(sound, SoundReader::WavExport, info)) {
    FileClose(sound);
    Notice(path, SoundRefusalNotice(SoundReader::WavExport, path));
    return false;
  }
  const ConvertResult result = DecodeSoundToWav(sound, info, ExportedWavPath(path), ShownOn(progress, "转换进度："));
  FileClose(sound);
  if (result != ConvertResult::Done) {
    Notice(path, kExportCreateFailedNotice);
    return false;
  }
  progress.Set(progress.Max());
  Notice(path, kExportDoneNotice);
  return true;
}

}  // namespace

int RunImport(const Args& args, Progress& progress) {
  if (args.operands.empty()) return UsageError("import", "no WAV file given");
  SetAppDirFrom(args);
  EnsureWorkDir("download");
  bool all = true;
  for (const std::string& path : args.operands) all = ImportOne(path, progress) && all;
  return all ? kExitOk : kExitFailed;
}

int RunExport(const Args& args, Progress& progress) {
  if (args.operands.empty()) return UsageError("export", "no sound file given");
  bool all = true;
  for (const std::string& path : args.operands) all = ExportOne(path, progress) && all;
  return all ? kExitOk : kExitFailed;
}

int RunList(const Args& args, Progress&) {
  if (args.operands.size() != 1) return UsageError("list", "give exactly one list file");
  SetAppDirFrom(args);
  int number = 0;
  std::string failedPath;
  const ListImportEnd end = ImportListFile(
      args.operands[0], [] {},
      [&](const ListImportRow& row) {
        Result(std::to_string(++number) + "\t" + RowLine(row.path, row.dataBytes, row.rate));
      },
      failedPath);
  Notice(ListImportNotice(end, failedPath));
  return end == ListImportEnd::Done ? kExitOk : kExitFailed;
}
