/*
 * Checks one file as a sound and turns its path into a list row, copying the file first when it
 * lies outside AppDir. TakeSoundFile goes in a fixed order: sound check, row building, name check,
 * then comparison and copy, so a file refused for its content or its name is never copied.
 * UnderAppDir chooses between listing in place and copying; SameBytes lets an identical file
 * already at the target be listed without a new copy.
 */
#include "list/sound_take.h"

#include <algorithm>
#include <vector>

#include "files/app_dir.h"
#include "files/file_cause.h"
#include "files/file_routines.h"
#include "files/safe_write.h"
#include "list/duration.h"
#include "sound/convert_notices.h"
#include "sound/sound_file.h"
#include "sound/wav_file.h"

namespace {

// A row is one list-file line.
bool ListableRow(const std::string& row) {
  // The cast keeps UTF-8 bytes from 0x80 up, negative where char is signed, from counting as
  // control characters.
  return std::none_of(row.begin(), row.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

bool SameBytes(const std::string& a, const std::string& b) {
  const int fa = FileOpen(a, 0);
  const int fb = FileOpen(b, 0);
  // Unequal lengths settle it without reading. A file that cannot be opened counts as different,
  // so TakeSoundFile refuses rather than lists the wrong sound.
  bool same = fa != -1 && fb != -1 && FileSeek(fa, 0, 2) == FileSeek(fb, 0, 2);
  if (same) {
    FileSeek(fa, 0, 0);
    FileSeek(fb, 0, 0);
    std::vector<char> ba(65536), bb(65536);
    for (;;) {
      const int na = FileRead(fa, ba.data(), static_cast<int>(ba.size()));
      const int nb = FileRead(fb, bb.data(), static_cast<int>(bb.size()));
      if (na != nb || !std::equal(ba.begin(), ba.begin() + na, bb.begin())) {
        same = false;
        break;
      }
      if (na == 0) break;
    }
  }
  if (fa != -1) FileClose(fa);
  if (fb != -1) FileClose(fb);
  return same;
}

// Copies from into to through a safe write: to appears only whole.
bool CopyWhole(const std::string& from, const std::string& to) {
  const int in = FileOpen(from, 0);
  if (in == -1) return false;
  const int out = SafeCreate(to);
  if (out == -1) {
    FileClose(in);
    return false;
  }
  std::vector<char> block(65536);
  bool ok = true;
  // A read of 0 ends the copy as complete; a negative one clears ok, so the partial output is
  // discarded.
  for (int got; ok && (got = FileRead(in, block.data(), static_cast<int>(block.size()))) != 0;)
    ok = got > 0 && FileWriteAll(out, block.data(), static_cast<std::size_t>(got));
  FileClose(in);
  if (!ok) {
    SafeDiscard(out);
    return false;
  }
  return SafeCommit(out);
}

// path relative to AppDir when it lies under it. A path that climbs out
// again on the way ("..") is taken as lying elsewhere.
bool UnderAppDir(const std::string& path, std::string& relative) {
  if (path.size() <= AppDir.size() || path.compare(0, AppDir.size(), AppDir) != 0) return false;
  relative = path.substr(AppDir.size());
  // The added slashes let a part at either end match: "a/.." becomes "/a/../".
  const std::string parts = "/" + relative + "/";
  return parts.find("/../") == std::string::npos && parts.find("/./") == std::string::npos &&
         parts.find("//") == std::string::npos;
}

}  // namespace

TakenSound TakeSoundFile(const std::string& path) {
  TakenSound taken;
  ClearFileFailure();
  SoundFileInfo info;
  const int handle = FileOpen(path, 0);
  const bool sound = handle != -1 && CheckSoundFile(handle, SoundReader::ListImport, info);
  if (handle != -1) FileClose(handle);
  if (!sound) {
    taken.refusal = kNotASoundNotice;
    if (handle == -1) taken.cause = FileCause();
    return taken;
  }
  // The part of the row the file system names must not hold a "\", which
  // every reader of rows takes for a separator.
  std::string relative;
  const bool inAppDir = UnderAppDir(path, relative);
  const std::string named = inAppDir ? relative : WavBaseName(path);
  std::string row = inAppDir ? relative : ImportedRowPath(named);
  // named keeps the original characters, so the check below still tells a "\" inside a file name
  // from the separators put in here.
  std::replace(row.begin(), row.end(), '/', '\\');
  if (!ListableRow(row) || (!BackslashSeparates() && named.find('\\') != std::string::npos)) {
    taken.refusal = kUnlistableNameNotice;
    return taken;
  }
  if (!inAppDir) {
    const std::string target = FullPath(row);
    if (FileExists(target) && !SameBytes(path, target)) {
      taken.refusal = kOtherSoundThereNotice;
      return taken;
    }
    // Cleared again so that the cause given below does not stem from the checks above.
    ClearFileFailure();
    if (!FileExists(target) && !CopyWhole(path, target)) {
      taken.refusal = kImportCreateFailedNotice;
      taken.cause = FileCause();
      return taken;
    }
  }
  taken.row = row;
  taken.dataBytes = info.dataBytes;
  taken.rate = RowRateOfCode(info.rateCode);
  return taken;
}
