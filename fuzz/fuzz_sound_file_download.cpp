// The download's side of the sound-file target, apart because the download
// and the preview each name their header size.
#include <string>

#include "files/file_routines.h"
#include "fuzz/fuzz_support.h"
#include "link/sound_layout.h"

void CheckDownloadForms(const std::string& path, const uint8_t header[16], int64_t length, bool want) {
  FUZZ_REQUIRE(DownloadableSound(header, length) == want);
  SoundData sound;
  const SoundCheck check = OpenSoundData(path, sound);
  FUZZ_REQUIRE(check == (want ? SoundCheck::Ok : SoundCheck::Invalid));
  if (!want) return;
  FUZZ_REQUIRE(sound.pages == (length - 16) / 256 && sound.rateCode == header[4]);
  // The handle stands at the first data byte.
  FUZZ_REQUIRE(FileSeek(sound.handle, 0, 1) == 16);
  FileClose(sound.handle);
}
