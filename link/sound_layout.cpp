/*
 * Checks sound files one by one and assigns each a run of module pages, filling the directory
 * image as it goes. LayoutSoundList opens every file through OpenSoundData just to measure it,
 * then closes it again.
 */
#include "link/sound_layout.h"

#include "files/file_cause.h"
#include "files/file_routines.h"
#include "link/dir_image.h"
#include "link/frames.h"
#include "sound/sound_file.h"

SoundCheck OpenSoundData(const std::string& path, SoundData& sound) {
  // Resetting first leaves handle at -1 on both failure returns, so the caller has nothing to
  // close.
  sound = SoundData{};
  const int handle = FileOpen(path, 0);
  if (handle == -1) return SoundCheck::OpenFailed;
  SoundFileInfo info;
  if (!CheckSoundFile(handle, SoundReader::Download, info)) {
    FileClose(handle);
    return SoundCheck::Invalid;
  }
  sound.handle = handle;
  sound.rateCode = info.rateCode;
  sound.pages = info.dataBytes / static_cast<int64_t>(kPageBytes);
  return SoundCheck::Ok;
}

SoundLayout LayoutSoundList(const std::vector<std::string>& files, uint8_t* image) {
  SoundLayout layout;
  InitDirImage(static_cast<int>(files.size()), image);
  int64_t next = kFirstDataPage;
  for (std::size_t row = 0; row < files.size(); ++row) {
    SoundData sound;
    layout.status = OpenSoundData(files[row], sound);
    // An early return leaves totalPages at 0, with rowPages holding just the rows before the
    // refused one.
    if (layout.status != SoundCheck::Ok) {
      layout.failedRow = static_cast<int>(row);
      if (layout.status == SoundCheck::OpenFailed) layout.cause = FileCause();
      return layout;
    }
    FileClose(sound.handle);
    // Past the capacity test nothing exceeds 16 bits; T keeps the true sum
    // so that an oversized list is refused rather than wrapped.
    if (row < static_cast<std::size_t>(kDirEntryLimit))
      SetDirEntry(static_cast<int>(row), sound.rateCode, static_cast<uint16_t>(next), static_cast<uint16_t>(sound.pages), image);
    // Rows past kDirEntryLimit get no entry but still count. Two files of 10 and 5 pages start at
    // 16 and 26, total 31.
    layout.rowPages.push_back(sound.pages);
    next += sound.pages;
  }
  layout.totalPages = next;
  return layout;
}
