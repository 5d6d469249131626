/*
 * Gives tests a private folder and byte-exact fixture files. The constructor creates the folder
 * and keeps its path as a prefix for file names, and the destructor deletes the tree. The file
 * helpers open in binary mode, so line endings reach the disk and come back unchanged.
 */
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

TempDir::TempDir() {
  // A name nobody has yet, made by this process: create_directory is false
  // for one that exists. The same on every platform.
  std::random_device seed;
  std::mt19937_64 names(seed());
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The remainder keeps the number below 10^12. A taken name or a failed creation just leads to
    // the next of 100 tries.
    const std::filesystem::path dir = base / ("orvel-test-" + std::to_string(names() % 1000000000000ULL));
    std::error_code ec;
    if (std::filesystem::create_directory(dir, ec)) {
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
      // The closing slash lets operator/ simply append a name.
      path_ = dir.generic_string() + "/";
      return;
    }
  }
  throw std::runtime_error("no fresh temporary folder");
}

TempDir::~TempDir() {
  // The error_code overloads report failures here instead of throwing out of the destructor.
  std::error_code ec;
  // Give back write permission first, so tests that remove it clean up too.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::filesystem::path Utf8Path(const std::string& path) {
  // A char8_t string is taken as UTF-8 on every platform.
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string ReadFileBytes(const std::string& path) {
  // A file that cannot be opened gives an empty string, the same as an empty file.
  std::ifstream in(Utf8Path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(Utf8Path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Utf16FileBytes(std::u16string_view text, bool bigEndian) {
  std::string bytes;
  const auto put = [&](char16_t unit) {
    const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  };
  // The mark goes through put as well, so its bytes follow the chosen order: FF FE for
  // little-endian, FE FF for big-endian.
  put(u'\uFEFF');
  for (const char16_t unit : text) put(unit);
  return bytes;
}
