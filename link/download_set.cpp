/*
 * Gathers the rows of a download, lays them out with their directory, and decides whether the set
 * may be sent. TakeDownloadSet fills the DownloadSet that ModuleRefusal later weighs against the
 * module's real capacity. Both end in DownloadLayoutRefusal, and an empty optional means no
 * objection.
 */
#include "link/download_set.h"

#include "files/app_dir.h"
#include "files/file_cause.h"
#include "files/file_routines.h"
#include "list/duration.h"
#include "list/list_import.h"

std::string MbitText(int capacityCode) { return std::to_string(1 << capacityCode) + " Mbit"; }
// The 2 mirrors kFirstCapacityCode, which is local to dir_image.cpp: the two must change together.
std::string ModelText(int model) { return std::to_string(1 << (model + 2)) + " Mbit (" + ModelName(model) + ")"; }

std::optional<LinkFailure> TakeDownloadSet(const std::vector<std::string>& given, DownloadSet& set, int model,
                                           const std::string& modelText) {
  const auto link = LinkFailure::Kind::Link;
  // Drops any earlier file failure, so that FileCause() below speaks of this import.
  ClearFileFailure();
  if (!given.empty() && IsListFileName(given[0])) {
    ListLineFailure failedLine;
    // Rows are added as the import goes, so a refused set may be left partly filled.
    const ListImportEnd end = ImportListFile(
        given[0], [] {}, [&](const ListImportRow& row) { set.rows.push_back(row.path); }, failedLine);
    if (end == ListImportEnd::LineFailed)
      return LinkFailure{link, ListImportNotice(end, failedLine.path), ListLineCause(failedLine, given[0])};
    if (end != ListImportEnd::Done) return LinkFailure{link, ListImportNotice(end, failedLine.path), FileCause()};
    for (const std::string& row : set.rows) set.files.push_back(FullPath(row));
  } else {
    // The directory has room for no more rows than the list takes.
    if (given.size() > static_cast<std::size_t>(kSoundRowLimit)) return LinkFailure{link, ListImportNotice(ListImportEnd::Limit, {}), {}};
    set.rows = set.files = given;
  }
  if (set.rows.empty()) return LinkFailure{link, kNoRowsNotice, {}};

  set.layout = LayoutSoundList(set.files, set.dirImage.data());
  // Appended, not replaced: the set must come in fresh, or names and rows fall out of step. Needed
  // even after a failed layout, whose failedRow picks the name from here.
  for (const std::string& row : set.rows) set.shown.push_back(Shown(row));
  return DownloadLayoutRefusal(set.layout, set.shown, model, modelText);
}

std::optional<LinkFailure> ModuleRefusal(const DownloadSet& set, int capacityCode, int model,
                                         const std::string& device) {
  const auto link = LinkFailure::Kind::Link;
  const int found = ModelOfCapacityCode(capacityCode);
  if (found < 0)
    return LinkFailure{link, kNoModelNotice, device + ": the module holds " + MbitText(capacityCode) + ", which no model has"};
  if (model >= 0 && model != found)
    return LinkFailure{link, kWrongModelNotice,
                       "--model " + ModelText(model) + ", but the module on " + device + " holds " + ModelText(found)};
  // With no model asked for, this is the first capacity check: code 3 gives model 1, so a set of
  // 5000 pages is refused against 4096.
  if (std::optional<LinkFailure> refused = DownloadLayoutRefusal(set.layout, set.shown, found, "the module on " + device)) {
    refused->cause += " (" + MbitText(capacityCode) + ")";
    return refused;
  }
  return std::nullopt;
}
