#pragma once
// A fresh directory under the system's temporary folder, removed with its
// contents when the object goes.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }  // ends in "/"
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// A UTF-8 path text as a path (the narrow form is the ANSI code page on
// Windows, which cannot hold Chinese names).
std::filesystem::path Utf8Path(const std::string& path);

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const std::string& folder);

// Whole-file helpers for fixtures; paths are UTF-8.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// A text as Notepad's "Unicode" (little-endian) or "Unicode big endian"
// saves it: the byte-order mark, then each UTF-16 unit.
std::string Utf16FileBytes(std::u16string_view text, bool bigEndian);
