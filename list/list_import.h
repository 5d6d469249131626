#pragma once
// Reading a list file into sound-list rows, as a list import does: each
// non-empty line names a sound file relative to AppDir, whose header the
// list import's checks must pass. Used by the window's BtnInputClick and by
// orvel-cli, so both list the same rows and stop at the same line.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "list/list_lines.h"

// One row a list import adds.
struct ListImportRow {
  std::string path;        // the line as text (UTF-8), relative to AppDir
  int64_t dataBytes = 0;   // the sound file's length - 16
  int rate = 0;            // Hz, from the rate code (0..3)
};

// A line the import cannot list.
struct ListLineFailure {
  std::string path;  // the line as text (UTF-8), a NUL in it kept
  // Why, when the line itself tells; None when its sound file could not be
  // opened or was refused (LastFileFailure then tells that cause, if any).
  ListLineFault fault = ListLineFault::None;
};

enum class ListImportEnd {
  Done,        // every line read
  OpenFailed,  // the list file could not be opened; nothing was read
  Limit,       // a non-empty line after kSoundRowLimit rows
  LineFailed,  // a line's sound file could not be opened or was refused
};

// Opens listPath (FileOpen); when that works, calls opened() once (the
// window empties its list there), then row() for every listed sound in file
// order. failedLine receives the line a LineFailed ends at.
// With failed given, the import does not end at such a line: failed() gets
// it instead (LastFileFailure then tells its sound file's cause, if any),
// the line counts toward kSoundRowLimit as a row, and the import goes on,
// for a caller that weighs a whole set and names every line it cannot use.
ListImportEnd ImportListFile(const std::string& listPath, const std::function<void()>& opened,
                             const std::function<void(const ListImportRow&)>& row, ListLineFailure& failedLine,
                             const std::function<void(const ListLineFailure&)>& failed = {});

// A name ending in ".lst", in any case: a list file.
bool IsListFileName(const std::string& path);

// The notice of each end, UTF-8: success, or the notice the import stops with.
std::string ListImportNotice(ListImportEnd end, std::string_view failedPath);

// The cause of a line the import could not list: what the line itself
// holds ("<why>: <list file>"), or else FileCause() for its sound file.
std::string ListLineCause(const ListLineFailure& line, const std::string& listPath);
