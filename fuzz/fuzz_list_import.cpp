// A list file from another machine: line splitting, the path text of each
// line, the header check of the sound file it names, the row limit, and the
// notice the import ends with. Lines name files in a small AppDir made here.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_dir.h"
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

// The line rules, restated: a leading UTF-8 byte-order mark is skipped; the
// first CR or LF fixes the file's line end. With CR, a CR ends a line and
// swallows the byte after it; with LF, an LF ends a line. Empty lines are
// skipped; a last line without its end counts.
std::vector<Line> SplitLines(const uint8_t* data, std::size_t size) {
  std::vector<Line> lines;
  Line cur;
  std::size_t length = 0;
  std::size_t i = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;
  int end = 0;  // 13 or 10 once known
  for (; i < size; ++i) {
    const bool ends = end == 0 ? data[i] == 13 || data[i] == 10 : data[i] == end;
    if (ends) {
      if (end == 0) end = data[i];
      if (length > 0) lines.push_back(cur);
      cur = Line{};
      length = 0;
      if (end == 13) ++i;  // the byte after the CR
      continue;
    }
    if (cur.kept.size() < 1023) cur.kept += static_cast<char>(data[i]);
    cur.overlong = ++length > 1023;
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
  // Lines are relative to AppDir; ".." would reach files outside the ones
  // made for the run.
  if (std::string_view(reinterpret_cast<const char*>(data), size).find("..") != std::string_view::npos) return 0;
  listFile.Set(data, size);

  // What the import must come to.
  std::vector<ListImportRow> wantRows;
  ListImportEnd wantEnd = ListImportEnd::Done;
  std::string wantFailed;
  for (const Line& line : SplitLines(data, size)) {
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
      break;
    }
    wantRows.push_back(row);
  }

  const int descriptors = OpenDescriptors();
  int opened = 0;
  std::vector<ListImportRow> rows;
  std::string failed;
  const ListImportEnd end = ImportListFile(
      listFile.Path(), [&] { FUZZ_REQUIRE(rows.empty() && ++opened == 1); },
      [&](const ListImportRow& row) { rows.push_back(row); }, failed);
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
      FUZZ_REQUIRE(failed == wantFailed && notice == "导入文件 " + wantFailed + " 失败！");
      break;
    case ListImportEnd::OpenFailed: FUZZ_REQUIRE(false); break;
  }
  return 0;
}
