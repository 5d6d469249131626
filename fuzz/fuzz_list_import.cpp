// A list file from another machine (UTF-8, code page 936 or UTF-16): line
// splitting, the path text of each line, the header check of the sound file
// it names, the row limit, and the notice the import ends with. Lines name
// files in a small AppDir made here.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "files/app_dir.h"
#include "fuzz/fuzz_support.h"
#include "list/list_import.h"
#include "list/list_lines.h"

namespace {

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  FUZZ_REQUIRE(out.good());
}

std::string Sound(char code, std::size_t data, const char* magic = "BIN ") {
  std::string s(magic, 4);
  s += code;
  s.resize(16 + data, '\0');
  return s;
}

// AppDir with sound files good and bad, named in the seed lists.
void MakeAppDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvel-fuzz-list-XXXXXX";
  FUZZ_REQUIRE(::mkdtemp(dir.data()) != nullptr);
  AppDir = dir + "/";
  FUZZ_REQUIRE(::mkdir((AppDir + "download").c_str(), 0755) == 0);
  FUZZ_REQUIRE(::mkdir((AppDir + "download/sub").c_str(), 0755) == 0);
  Put(AppDir + "download/a.bin", Sound(1, 256));
  Put(AppDir + "download/e.bin", Sound(0, 0));
  Put(AppDir + "download/声音.bin", Sound(3, 300));
  Put(AppDir + "download/x.bin", Sound(2, 1, "BINx"));
  Put(AppDir + "download/b.bin", Sound(1, 256, "BIX "));
  Put(AppDir + "download/c.bin", "BIN \x01");
  Put(AppDir + "download/d.bin", Sound(4, 256));
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(AppDir, ec);
  });
}

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

struct Line {
  std::string kept;  // at most 1023 bytes
  bool overlong = false;
};

// The file's characters, each as its UTF-8 bytes, restated: after a UTF-16
// byte-order mark (FF FE, FE FF) the UTF-16 characters, a surrogate without
// its other half and a last odd byte as U+FFFD; otherwise every byte on its
// own, after a UTF-8 byte-order mark if there is one.
std::vector<std::string> Characters(const uint8_t* data, std::size_t size) {
  std::vector<std::string> chars;
  const bool utf16 = size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF));
  if (!utf16) {
    const std::size_t from = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;
    for (std::size_t i = from; i < size; ++i) chars.emplace_back(1, static_cast<char>(data[i]));
    return chars;
  }
  const bool big = data[0] == 0xFE;
  std::u32string codes;
  char32_t high = 0;
  for (std::size_t i = 2; i + 1 < size; i += 2) {
    const char32_t u = big ? (data[i] << 8 | data[i + 1]) : (data[i] | data[i + 1] << 8);
    if (high != 0 && u >= 0xDC00 && u <= 0xDFFF) {
      codes += 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00);
      high = 0;
      continue;
    }
    if (high != 0) codes += U'\uFFFD';
    high = u >= 0xD800 && u <= 0xDBFF ? u : 0;
    if (high == 0) codes += u >= 0xDC00 && u <= 0xDFFF ? U'\uFFFD' : u;
  }
  if (high != 0) codes += U'\uFFFD';
  if (size % 2 == 1) codes += U'\uFFFD';
  for (const char32_t c : codes) {
    std::string utf8;
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      utf8 += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
               static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      utf8 += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
               static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    chars.push_back(utf8);
  }
  return chars;
}

// The line rules, restated over those characters: the first CR or LF fixes
// the file's line end. With CR, a CR ends a line and swallows the character
// after it; with LF, an LF ends a line. Empty lines are skipped; a last line
// without its end counts. A line keeps its first 1023 bytes.
std::vector<Line> SplitLines(const std::vector<std::string>& chars) {
  std::vector<Line> lines;
  Line cur;
  std::size_t length = 0;
  char end = 0;  // 13 or 10 once known
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const std::string& c = chars[i];
    const bool ends = c.size() == 1 && (end == 0 ? c[0] == 13 || c[0] == 10 : c[0] == end);
    if (ends) {
      if (end == 0) end = c[0];
      if (length > 0) lines.push_back(cur);
      cur = Line{};
      length = 0;
      if (end == 13) ++i;  // the character after the CR
      continue;
    }
    for (const char b : c) {
      if (cur.kept.size() < 1023) cur.kept += b;
      cur.overlong = ++length > 1023;
    }
  }
  if (length > 0) lines.push_back(cur);
  return lines;
}

// The row a line gives when its file is a sound file list import takes.
bool Listable(const std::string& text, ListImportRow& row) {
  const std::string path = FullPath(text);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 16) return false;
  std::ifstream in(path, std::ios::binary);
  char h[5] = {};
  in.read(h, 5);
  if (h[0] != 'B' || h[1] != 'I' || h[2] != 'N' || static_cast<uint8_t>(h[4]) > 3) return false;
  const int rates[] = {6000, 8000, 11025, 16000};
  row = {text, st.st_size - 16, rates[static_cast<uint8_t>(h[4])]};
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static MemFile listFile("list");
  static const bool made = (MakeAppDir(), true);
  (void)made;
  const std::vector<std::string> chars = Characters(data, size);
  // Lines are relative to AppDir; ".." would reach files outside the ones
  // made for the run.
  std::string text;
  for (const std::string& c : chars) text += c;
  if (text.find("..") != std::string::npos) return 0;
  listFile.Set(data, size);

  // What the import must come to.
  std::vector<ListImportRow> wantRows;
  ListImportEnd wantEnd = ListImportEnd::Done;
  std::string wantFailed;
  bool wantNul = false, wantOverlong = false;  // what the failed line itself holds
  for (const Line& line : SplitLines(chars)) {
    if (wantRows.size() >= 254) {
      wantEnd = ListImportEnd::Limit;
      break;
    }
    const std::string text = ListLineText(line.kept, line.overlong);
    FUZZ_REQUIRE(ValidUtf8(text));
    if (!line.overlong && ValidUtf8(line.kept)) FUZZ_REQUIRE(text == line.kept);
    ListImportRow row;
    if (line.overlong || line.kept.find('\0') != std::string::npos || !Listable(text, row)) {
      wantEnd = ListImportEnd::LineFailed;
      wantFailed = text;
      wantNul = line.kept.find('\0') != std::string::npos;
      wantOverlong = line.overlong;
      break;
    }
    wantRows.push_back(row);
  }

  const int descriptors = OpenDescriptors();
  int opened = 0;
  std::vector<ListImportRow> rows;
  ListLineFailure failedLine;
  const ListImportEnd end = ImportListFile(
      listFile.Path(), [&] { FUZZ_REQUIRE(rows.empty() && ++opened == 1); },
      [&](const ListImportRow& row) { rows.push_back(row); }, failedLine);
  const std::string& failed = failedLine.path;
  FUZZ_REQUIRE(OpenDescriptors() == descriptors);  // the list file and every sound file closed
  FUZZ_REQUIRE(opened == 1);
  FUZZ_REQUIRE(end == wantEnd);
  FUZZ_REQUIRE(rows.size() == wantRows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    FUZZ_REQUIRE(rows[i].path == wantRows[i].path && rows[i].dataBytes == wantRows[i].dataBytes &&
                 rows[i].rate == wantRows[i].rate);

  const std::string notice = ListImportNotice(end, failed);
  switch (end) {
    case ListImportEnd::Done: FUZZ_REQUIRE(notice == "导入列表文件成功！"); break;
    case ListImportEnd::Limit: FUZZ_REQUIRE(notice == "数量限制，不能继续导入文件！"); break;
    case ListImportEnd::LineFailed:
      // A NUL ends the line as the notice shows it.
      FUZZ_REQUIRE(failed == wantFailed &&
                   notice == "导入文件 " + wantFailed.substr(0, wantFailed.find('\0')) + " 失败！");
      FUZZ_REQUIRE(wantNul ? failedLine.fault == ListLineFault::Nul || failedLine.fault == ListLineFault::Utf16Nul
                           : failedLine.fault == (wantOverlong ? ListLineFault::Overlong : ListLineFault::None));
      break;
    case ListImportEnd::OpenFailed: FUZZ_REQUIRE(false); break;
  }
  return 0;
}
