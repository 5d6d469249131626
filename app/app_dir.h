#pragma once
// The base directory of every relative path the tool keeps (list rows,
// list-file lines). Rows keep "\" as their separator so that list files
// read the same everywhere; the file system sees a row only through
// FullPath, which turns "\" into "/".
#include <string>
#include <string_view>

extern std::string AppDir;  // ends in "/", fixed once at start

// AppDir from a current directory: "/" appended unless it already ends in one.
std::string MakeAppDir(std::string_view currentDir);

// AppDir + relative, with every "\" made "/". UTF-8 in, UTF-8 out.
std::string FullPath(std::string_view relative);

// A path text with every "\" made "/" (no AppDir in front).
std::string FsSeparators(std::string_view path);

// The last part of a path, after its last separator: "/", and "\" too where
// the system takes it for one (Windows). The whole path when it has none.
std::string_view PathLastPart(std::string_view path);
