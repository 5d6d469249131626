/*
 * Turns the files given into the set a station programs, and later tells whether they still give
 * the same bytes. TakeStationSet has TakeDownloadSet check and lay out the files, then keeps the
 * digest DigestFiles computes. StationSetChanged runs the same DigestFiles over the same rows and
 * compares the result with the kept digest, so it means something only after TakeStationSet has
 * succeeded.
 */
#include "station/station_set.h"

#include "files/app_dir.h"
#include "files/file_cause.h"
#include "files/file_routines.h"
#include "link/frames.h"
#include "list/list_import.h"
#include "station/digest.h"

namespace {

// given must hold at least one name, as given[0] is read unchecked. Three sound files a, b and c
// give "a +2"; a list file gives its name alone.
std::string SetName(const std::vector<std::string>& given) {
  std::string name(PathLastPart(given[0]));
  if (given.size() > 1 && !IsListFileName(given[0])) name += " +" + std::to_string(given.size() - 1);
  return name;
}

// The SHA-256 of the set's files as the download reads them, each checked
// again, since only the pages it announced may go.
std::optional<LinkFailure> DigestFiles(const DownloadSet& d, std::string& sha256) {
  Sha256 sha;
  sha.Update(d.dirImage.data(), d.dirImage.size());
  unsigned char page[kPageBytes];
  for (std::size_t row = 0; row < d.files.size(); ++row) {
    ClearFileFailure();
    SoundData sound;
    const SoundCheck check = OpenSoundData(d.files[row], sound);
    if (check == SoundCheck::OpenFailed)
      return LinkFailure{LinkFailure::Kind::File, DownloadOpenFailedNotice(d.shown[row]), FileCause()};
    // A page count other than the layout's fails the file before a page of it is read.
    bool whole = check == SoundCheck::Ok && sound.pages == d.layout.rowPages[row];
    for (int64_t p = 0; whole && p < sound.pages; ++p) {
      whole = FileRead(sound.handle, page, kPageBytes) == static_cast<int>(kPageBytes);
      if (whole) sha.Update(page, kPageBytes);
    }
    // Comes before the return below, so that a short read does not leave the handle open.
    if (check == SoundCheck::Ok) FileClose(sound.handle);
    if (!whole) return LinkFailure{LinkFailure::Kind::Link, DownloadInvalidNotice(d.shown[row]), {}};
  }
  sha256 = Sha256Hex(sha.Finish());
  return std::nullopt;
}

}  // namespace

std::optional<LinkFailure> TakeStationSet(const std::vector<std::string>& given, StationSet& set, int model,
                                          const std::string& modelText) {
  if (std::optional<LinkFailure> refused = TakeDownloadSet(given, set.download, model, modelText)) return refused;
  set.name = SetName(given);
  set.sounds = static_cast<int>(set.download.rows.size());
  set.pages = set.download.layout.totalPages;
  return DigestFiles(set.download, set.sha256);
}

std::optional<LinkFailure> StationSetChanged(const StationSet& set, const char* notice) {
  std::string now;
  if (std::optional<LinkFailure> unread = DigestFiles(set.download, now))
    return LinkFailure{LinkFailure::Kind::File, notice,
                       unread->notice + (unread->cause.empty() ? "" : " (" + unread->cause + ")")};
  if (now == set.sha256) return std::nullopt;
  return LinkFailure{LinkFailure::Kind::Link, notice,
                     "SHA-256 now " + now + "; start the station again to send the files as they are now"};
}
