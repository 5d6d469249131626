/*
 * Builds full paths by putting one global base directory before relative ones, working on text
 * alone.
 */
#include "app/app_dir.h"

#include <filesystem>

std::string AppDir = "./";

std::string MakeAppDir(std::string_view currentDir) {
  std::string dir(currentDir);
  // Empty input gives "/", the root, not "./".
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

std::string_view PathLastPart(std::string_view path) {
  const bool backslash = std::filesystem::path::preferred_separator == '\\';
  const std::size_t sep = path.find_last_of(backslash ? "/\\" : "/");
  // The result views the caller's text, so that must outlive it; "a/" gives an empty part.
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}
