/*
 * Builds the paths handed to the file system and cuts path texts into parts. FullPath puts AppDir
 * in front and then lets FsSeparators turn the backslashes. PathLastPart and PathParent only look
 * at the text and return views into the caller's string, which must outlive them.
 */
#include "files/app_dir.h"

#include <algorithm>
#include <filesystem>

std::string AppDir = "./";

std::string MakeAppDir(std::string_view currentDir) {
  std::string dir(currentDir);
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string FsSeparators(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string FullPath(std::string_view relative) { return FsSeparators(AppDir + std::string(relative)); }

bool BackslashSeparates() { return std::filesystem::path::preferred_separator == '\\'; }

namespace {

const char* Separators(bool backslash) { return backslash ? "/\\" : "/"; }

}  // namespace

std::string_view PathLastPart(std::string_view path, bool backslash) {
  const std::size_t sep = path.find_last_of(Separators(backslash));
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

bool EndsWithAnyCase(std::string_view path, std::string_view ending) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // The size test comes first: without it a longer ending would put the start of the comparison
  // before the path's first character.
  return path.size() >= ending.size() &&
         std::equal(ending.begin(), ending.end(), path.end() - static_cast<std::ptrdiff_t>(ending.size()),
                    [&](char a, char b) { return lower(a) == lower(b); });
}

std::string_view PathParent(std::string_view path, bool backslash) {
  if (path.size() < 2) return {};
  // Starting at size - 2 skips a separator at the very end, so "a/b/" gives "a".
  const std::size_t sep = path.find_last_of(Separators(backslash), path.size() - 2);
  return sep == std::string_view::npos || sep == 0 ? std::string_view() : path.substr(0, sep);
}
