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

// True where the system takes "\" for a separator as well as "/" (Windows).
bool BackslashSeparates();

// The last part of a path, after its last separator: "/", and "\" too when
// backslash is true. The whole path when it has none.
std::string_view PathLastPart(std::string_view path, bool backslash = BackslashSeparates());

// Whether path ends in ending (".lst"), ASCII letters in any case: how a
// file's kind is told by its name.
bool EndsWithAnyCase(std::string_view path, std::string_view ending);

// The folder a path names its last part in: the text before its last
// separator ("/", and "\" too when backslash is true), one at the very end
// not counted. Empty when there is none, or only a leading one (the root).
std::string_view PathParent(std::string_view path, bool backslash = BackslashSeparates());
