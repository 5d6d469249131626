#pragma once
// The set a station sends to every module placed: taken and checked once at
// start as orvel-cli download takes it, with what its screen and log name
// it by: a name, its sounds and pages, and the SHA-256 of the bytes a
// module holds once it has the set.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/download_set.h"
#include "link/link_session.h"

struct StationSet {
  std::string name;      // the list file's name, or the first sound file's (" +N" for N more)
  DownloadSet download;  // rows, files, layout and directory
  int sounds = 0;
  int64_t pages = 0;     // every page the download sends, directory included
  // The download image's SHA-256 in hex: pages 0 .. pages - 1 as the
  // download sends them (the directory, then every sound's data pages).
  std::string sha256;
};

// Takes the set given (a list file alone, or sound files), weighed against
// model as TakeDownloadSet does, and reads its files once for the digest.
// Nothing when the set may go; else the failure it is refused with (a file
// that could not be read for the digest: DownloadOpenFailedNotice or
// DownloadInvalidNotice, as the download would refuse it).
std::optional<LinkFailure> TakeStationSet(const std::vector<std::string>& given, StationSet& set, int model = -1,
                                          const std::string& modelText = {});

// A module is programmed only with the set the screen and the log name: the
// files are read again (and digested) before its command frame and after
// its download, and one changed, gone or spoiled since the start fails the
// module with these notices.
inline constexpr char kSetChangedNotice[] =
    "the set's files are not those the station started with: the module was not programmed";
inline constexpr char kSetChangedMeanwhileNotice[] =
    "the set's files changed while the module was programmed: it may hold neither set";

// Nothing when the set's files still give the digest they gave at start;
// else notice, with the cause: the digest they give now, or why a file
// could not be read.
std::optional<LinkFailure> StationSetChanged(const StationSet& set, const char* notice);
