#include "station/station_set.h"

#include "files/app_dir.h"
#include "files/file_cause.h"
#include "files/file_routines.h"
#include "link/frames.h"
#include "station/digest.h"

namespace {

std::string SetName(const std::vector<std::string>& given) {
  std::string name(PathLastPart(given[0]));
  if (given.size() > 1 && !IsListFileName(given[0])) name += " +" + std::to_string(given.size() - 1);
  return name;
}

}  // namespace

std::optional<LinkFailure> TakeStationSet(const std::vector<std::string>& given, StationSet& set, int model,
                                          const std::string& modelText) {
  if (std::optional<LinkFailure> refused = TakeDownloadSet(given, set.download, model, modelText)) return refused;
  const DownloadSet& d = set.download;
  set.name = SetName(given);
  set.sounds = static_cast<int>(d.rows.size());
  set.pages = d.layout.totalPages;

  // The pages as the download reads them: each file checked again, since
  // only pages it announced may go.
  Sha256 sha;
  sha.Update(d.dirImage.data(), d.dirImage.size());
  unsigned char page[kPageBytes];
  for (std::size_t row = 0; row < d.files.size(); ++row) {
    ClearFileFailure();
    SoundData sound;
    const SoundCheck check = OpenSoundData(d.files[row], sound);
    if (check == SoundCheck::OpenFailed)
      return LinkFailure{LinkFailure::Kind::File, DownloadOpenFailedNotice(d.shown[row]), FileCause()};
    bool whole = check == SoundCheck::Ok && sound.pages == d.layout.rowPages[row];
    for (int64_t p = 0; whole && p < sound.pages; ++p) {
      whole = FileRead(sound.handle, page, kPageBytes) == static_cast<int>(kPageBytes);
      if (whole) sha.Update(page, kPageBytes);
    }
    if (check == SoundCheck::Ok) FileClose(sound.handle);
    if (!whole) return LinkFailure{LinkFailure::Kind::Link, DownloadInvalidNotice(d.shown[row]), {}};
  }
  set.sha256 = Sha256Hex(sha.Finish());
  return std::nullopt;
}
