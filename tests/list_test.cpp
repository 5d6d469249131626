/*
 * Checks the text helpers behind a list of files: durations and rates, paths, name order, and the
 * reading and writing of list-file lines. Most tests walk a table of inputs with expected results
 * and stream the input or case name, so that a failure tells which row broke. The line tests push
 * a whole file through ListLineSplitter one byte at a time by way of Split, and Finish must follow
 * the last byte to bring out an unterminated line. The later tests take single lines and check
 * their decoding, their failure notice and the fault they are given.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "files/app_dir.h"
#include "list/duration.h"
#include "list/list_lines.h"
#include "list/name_order.h"
#include "tests/support/temp_dir.h"

// The expected texts follow from bytes * 2 / rate, with the digits after the first decimal
// dropped. 8000 bytes at 11025 give 1.451, so "1.4" where rounding would give "1.5"; 2999 at 6000
// give 0.9997 and must stay "0.9".
TEST(DurationText, CutsTenthsOff) {
  const struct {
    int32_t bytes, rate;
    const char* text;
  } cases[] = {
      {4000, 8000, "1.0"}, {8000, 11025, "1.4"}, {2999, 6000, "0.9"}, {65280, 6000, "21.7"},
      {0, 8000, "0.0"},    {4000, 12000, "0.6"}, {256, 16000, "0.0"}, {1024 * 1024 * 64, 16000, "8388.6"},
  };
  for (const auto& c : cases) EXPECT_EQ(DurationText(c.bytes, c.rate), c.text) << c.bytes << " @ " << c.rate;
}

TEST(RowRateOfCode, MapsEveryOtherCodeTo16000) {
  EXPECT_EQ(RowRateOfCode(0), 6000);
  EXPECT_EQ(RowRateOfCode(1), 8000);
  EXPECT_EQ(RowRateOfCode(2), 11025);
  // 3 has the same result as the codes beyond it, so 16000 is both a listed rate and the fallback;
  // 255 tests the top of a byte's range.
  EXPECT_EQ(RowRateOfCode(3), 16000);
  EXPECT_EQ(RowRateOfCode(4), 16000);
  EXPECT_EQ(RowRateOfCode(255), 16000);
}

TEST(AppDirTest, AppendsOneSlashAndMapsRowSeparators) {
  EXPECT_EQ(MakeAppDir("/home/u/work"), "/home/u/work/");
  EXPECT_EQ(MakeAppDir("/"), "/");
  EXPECT_EQ(MakeAppDir("/tmp/x/"), "/tmp/x/");
  // FullPath puts this global in front of the row's path. The slash at its end matters, as the
  // expected result has just one between x and download. The value stays set after the test.
  AppDir = "/tmp/x/";
  EXPECT_EQ(FullPath("download\\语音.bin"), "/tmp/x/download/语音.bin");
}

// Where a path splits into its folder and its last part, with "\" a
// separator (Windows) or a character of the name (Linux).
TEST(AppDirTest, SplitsAPathAtTheSystemsSeparators) {
  const struct {
    const char* path;
    bool backslash;
    // Empty both when the path has no folder part and when that folder is the root, so a caller
    // can't tell "sub" from "/sub" by it. A separator at the very end is passed over in finding
    // the parent but still leaves the last part empty: "a/b/" gives "a" and "".
    const char* parent;
    const char* lastPart;
  } cases[] = {
      {"exp4\\sub", true, "exp4", "sub"},
      {"exp4\\sub", false, "", "exp4\\sub"},
      {"exp7/sub", true, "exp7", "sub"},
      {"exp7/sub", false, "exp7", "sub"},
      {"imp\\sub/download", true, "imp\\sub", "download"},
      {"imp\\sub/download", false, "imp\\sub", "download"},
      {"a/b\\c", true, "a/b", "c"},
      {"a/b\\c", false, "a", "b\\c"},
      {"C:\\导出\\新\\", true, "C:\\导出", ""},  // a separator at the end is not the split
      {"a/b/", false, "a", ""},
      {"\\sub", true, "", "sub"},  // the root is no folder to make
      {"/sub", false, "", "sub"},
      {"sub", true, "", "sub"},
      {"", true, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathParent(c.path, c.backslash), c.parent) << c.path << " backslash " << c.backslash;
    EXPECT_EQ(PathLastPart(c.path, c.backslash), c.lastPart) << c.path << " backslash " << c.backslash;
  }
}

// A file's kind told by the end of its name, in any case.
TEST(AppDirTest, EndsWithAnyCase) {
  const struct {
    const char* path;
    // The dot counts as an ordinary character, so "lst" and "a_lst" both fail against ".lst",
    // while a name that is nothing but the ending passes.
    const char* ending;
    bool ends;
  } cases[] = {
      {"a.lst", ".lst", true}, {"dir/A.LST", ".lst", true}, {"a.Csv", ".csv", true}, {".lst", ".lst", true},
      {"a.lst.bin", ".lst", false}, {"lst", ".lst", false}, {"", ".lst", false}, {"a_lst", ".lst", false},
      {"语音.BIN", ".bin", true},
  };
  for (const auto& c : cases) EXPECT_EQ(EndsWithAnyCase(c.path, c.ending), c.ends) << c.path << " " << c.ending;
}

// The order names are read in, whatever the process's locale.
TEST(NameReadsBefore, ComparesDigitRunsAsNumbers) {
  // Letter case and leading zeros only break ties: "b.wav" comes before "C.wav", yet "A.wav"
  // before "a.wav", and "s01" before "s1" since both runs are worth 1. The long x names hold
  // numbers too big for 64 bits, so a digit run can't simply be converted to an integer.
  const struct {
    const char* first;
    const char* second;
  } cases[] = {
      {"s2.mp3", "s10.mp3"},      {"s9.wav", "s12.wav"},    {"track2b", "track10a"}, {"v1.2.mp3", "v1.10.mp3"},
      {"a.mp3", "a1.mp3"},        {"Apple.wav", "banana.wav"}, {"b.wav", "C.wav"},  {"s01", "s1"},
      {"00010", "11"},            {"x99999999999999999999", "x100000000000000000000"},
      {"声音2.wav", "声音10.wav"}, {"2.wav", "a.wav"},       {"A.wav", "a.wav"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(NameReadsBefore(c.first, c.second)) << c.first << " before " << c.second;
    EXPECT_FALSE(NameReadsBefore(c.second, c.first)) << c.second << " after " << c.first;
  }
  // A name must not come before itself: sorting with std::sort needs a strict order, and an "or
  // equal" here would break that.
  EXPECT_FALSE(NameReadsBefore("s7.mp3", "s7.mp3"));
}

TEST(NameReadsBefore, OrdersPathsByTheirLastParts) {
  // The folders are out of step with the names on purpose: sorting whole paths would put
  // "/a/s2.mp3" ahead of "/m/s1.mp3". "/q/s/" ends in a separator and goes first.
  std::vector<std::string> paths = {"/m/s7.mp3", "/a/s2.mp3", "/z/s12.mp3", "/m/s1.mp3",
                                    "/b/s9.mp3", "/c/s10.mp3", "/y/s3.mp3",  "/q/s/"};
  OrderByName(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"/q/s/", "/m/s1.mp3", "/a/s2.mp3", "/y/s3.mp3", "/m/s7.mp3", "/b/s9.mp3",
                                             "/c/s10.mp3", "/z/s12.mp3"}));
}

// ---------------------------------------------------------------------------
// List-file lines


namespace {

struct SplitLine {
  std::string text;
  bool overlong;
  // Lets EXPECT_EQ compare whole vectors of lines, the overlong mark included.
  bool operator==(const SplitLine&) const = default;
};

// Gathers the lines of a file held in memory. Each line is copied into its own string as soon as
// it is reported, before the splitter is fed again.
std::vector<SplitLine> Split(const std::string& file) {
  ListLineSplitter splitter;
  std::vector<SplitLine> lines;
  // Taken as unsigned char so that bytes from 0x80 up, as in a byte-order mark or Chinese text,
  // aren't negative where char is signed.
  for (unsigned char b : file)
    if (splitter.Feed(b)) lines.push_back({std::string(splitter.Line()), splitter.Overlong()});
  if (splitter.Finish()) lines.push_back({std::string(splitter.Line()), splitter.Overlong()});
  return lines;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// SplitLine.
void PrintTo(const SplitLine& l, std::ostream* os) { *os << '"' << l.text << '"' << (l.overlong ? " (overlong)" : ""); }

}  // namespace

// The first line end settles the kind of file. After a CR, the next byte is dropped whatever it is
// and later LFs are text: "a.bin\rb.bin" loses its second b. After an LF, later CRs are text, so
// "d\r\n" yields "d\r". Empty lines are never reported.
TEST(ListLineSplitter, FollowsTheByteRules) {
  // The longest line kept whole. In the overlong cases "yz" follows it: both bytes are dropped,
  // the line is marked, and the next line starts afresh.
  const std::string x1023(1023, 'x');
  const struct {
    const char* name;
    // Some literals are written in two pieces because a hex escape takes in every hex digit after
    // it: "\xBF" followed directly by "a" would be read as one escape.
    std::string file;
    std::vector<SplitLine> lines;
  } cases[] = {
      {"empty file", "", {}},
      {"CR LF lines and an empty one", "a.bin\r\n\r\nb.bin\r\n", {{"a.bin", false}, {"b.bin", false}}},
      {"a last line without its CR LF", "a.bin\r\nb.bin", {{"a.bin", false}, {"b.bin", false}}},
      {"in a CR file an LF belongs to the line", "a.bin\r\nb\nc.bin\r\nd\n", {{"a.bin", false}, {"b\nc.bin", false}, {"d\n", false}}},
      {"the byte after a CR is dropped", "a.bin\rb.bin\r\n", {{"a.bin", false}, {".bin", false}}},
      {"CR as the last byte", "a.bin\r", {{"a.bin", false}}},
      {"a CR right after a CR is the dropped byte", "a\r\rb\r\n", {{"a", false}, {"b", false}}},
      {"1023 bytes fit", x1023 + "\r\n", {{x1023, false}}},
      {"1024 bytes are too many", x1023 + "yz\r\nc\r\n", {{x1023, true}, {"c", false}}},
      // Line ends as editors on Linux save them.
      {"LF lines and an empty one", "a.bin\n\nb.bin\n", {{"a.bin", false}, {"b.bin", false}}},
      {"LF: a last line without its LF", "a.bin\nb.bin", {{"a.bin", false}, {"b.bin", false}}},
      {"in an LF file a CR belongs to the line", "a.bin\nb\rc\nd\r\n", {{"a.bin", false}, {"b\rc", false}, {"d\r", false}}},
      {"LF: 1024 bytes are too many", x1023 + "yz\nc", {{x1023, true}, {"c", false}}},
      {"a lone line", "a.bin", {{"a.bin", false}}},
      // A byte-order mark, as some editors put before UTF-8.
      {"byte-order mark skipped", "\xEF\xBB\xBF" "a.bin\r\n", {{"a.bin", false}}},
      {"byte-order mark before LF lines", "\xEF\xBB\xBF语音.bin\nb.bin", {{"语音.bin", false}, {"b.bin", false}}},
      {"only at the start", "a\r\n\xEF\xBB\xBF" "b\r\n", {{"a", false}, {"\xEF\xBB\xBF" "b", false}}},
      {"a mark's first bytes alone stay", "\xEF\xBBx\r\n\xEF", {{"\xEF\xBBx", false}, {"\xEF", false}}},
      {"a mark alone", "\xEF\xBB\xBF", {}},
      // What is left of a UTF-16 mark, or one later in the file, is bytes of the line.
      {"FE without FF", "\xFEx\r\n\xFF", {{"\xFEx", false}, {"\xFF", false}}},
      {"a UTF-16 mark after the start", "a\r\n\xFF\xFE" "b\r\n", {{"a", false}, {"\xFF\xFE" "b", false}}},
      {"UTF-16 ending in an odd byte", std::string("\xFF\xFE" "a\0b", 5), {{"a\uFFFD", false}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.file), c.lines) << c.name;
}

TEST(ListLineSplitter, ReadsAUtf16FileByItsByteOrderMark) {
  // 341 * 3 = 1023, just the limit. With an "x" in front there are 1024 bytes, and the cut leaves
  // the x, 340 whole characters and two bytes of the last one: the limit counts UTF-8 bytes, not
  // characters.
  std::string yu341;  // 341 characters, 1023 bytes of UTF-8
  for (int i = 0; i < 341; ++i) yu341 += "语";
  const std::u16string u341(341, u'语');
  const struct {
    const char* name;
    // Held without a byte-order mark; Utf16FileBytes puts one in front, which is why the empty
    // text stands for a file with a mark alone.
    std::u16string text;
    std::vector<SplitLine> lines;
  } cases[] = {
      {"CR LF lines, Chinese names and an empty line", u"download\\语音.bin\r\n\r\nb.bin\r\n",
       {{"download\\语音.bin", false}, {"b.bin", false}}},
      {"a last line without its CR LF", u"a.bin\r\n语音.bin", {{"a.bin", false}, {"语音.bin", false}}},
      {"LF lines", u"a.bin\nb\rc\n", {{"a.bin", false}, {"b\rc", false}}},
      {"the character after a CR is dropped whole", u"a\r语b.bin\r\n", {{"a", false}, {"b.bin", false}}},
      {"a surrogate pair", u"\U00020000.bin", {{"𠀀.bin", false}}},
      {"a high surrogate alone", u"a\xD840" u"b\r\n", {{"a\uFFFDb", false}}},
      {"a low surrogate alone", u"a\xDC00\r\n", {{"a\uFFFD", false}}},
      {"a high surrogate at the end", u"a\xD840", {{"a\uFFFD", false}}},
      {"a NUL stays for the import to refuse", std::u16string(u"a\0b", 3), {{std::string("a\0b", 3), false}}},
      {"1023 bytes of UTF-8 fit", u341 + u"\r\n", {{yu341, false}}},
      {"1024 are too many, cut inside a character", u"x" + u341 + u"\r\nc", {{"x" + yu341.substr(0, 1022), true}, {"c", false}}},
      {"a mark alone", u"", {}},
      {"a second mark is a character of the line", u"\uFEFFa", {{"\uFEFFa", false}}},
  };
  // Both byte orders must give the same lines, so the expected UTF-8 is written once.
  for (const auto& c : cases)
    for (const bool bigEndian : {false, true})
      EXPECT_EQ(Split(Utf16FileBytes(c.text, bigEndian)), c.lines) << c.name << (bigEndian ? " (big-endian)" : "");
}

TEST(ListLineText, ReadsUtf8AsItIsAndOtherBytesAsGb18030) {
  const struct {
    const char* name;
    std::string bytes;
    // Says the line was cut at the limit, so a broken last character doesn't count against UTF-8.
    // "ab\xE8\xAF" then loses its two stray bytes and reads "ab". In the code page 936 case the
    // stray half becomes a replacement character.
    bool cut;
    std::string text;
  } cases[] = {
      {"ASCII", "download\\a.bin", false, "download\\a.bin"},
      {"UTF-8", "download\\语音.bin", false, "download\\语音.bin"},
      {"forward slashes kept as typed", "download/语音.bin", false, "download/语音.bin"},
      {"code page 936", "download\\\xD3\xEF\xD2\xF4.bin", false, "download\\语音.bin"},
      {"GB18030 four-byte character", "\x95\x32\x82\x36.bin", false, "𠀀.bin"},
      {"neither: shown as replacement characters", "a\xFF.bin", false, "a\xEF\xBF\xBD.bin"},
      {"cut inside a UTF-8 character", "ab\xE8\xAF", true, "ab"},
      {"cut inside a code page 936 character", "ab\xD3\xEF\xD3", true, "ab语\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(ListLineText(c.bytes, c.cut), c.text) << c.name;
}

TEST(ListFileLine, IsTheRowTextAndCrLf) {
  EXPECT_EQ(ListFileLine("download\\语音.bin"), "download\\语音.bin\r\n");
  // An empty row still gets its line end, but ListLineSplitter reports no line for it when the
  // file is read back.
  EXPECT_EQ(ListFileLine(""), "\r\n");
  EXPECT_EQ(ListLineFailedNotice("download\\a.bin"), "导入文件 download\\a.bin 失败！");
}

TEST(ListLineFailedNotice, ShowsTheLineUpToItsFirstNul) {
  const struct {
    // Built with an explicit length, since a string made from a bare literal would end at its
    // first NUL. A path starting with NUL leaves nothing between the two spaces of the notice.
    std::string path, notice;
  } cases[] = {
      {std::string("download\\a\0b.bin", 15), "导入文件 download\\a 失败！"},
      {std::string("d\0o\0w\0n\0", 8), "导入文件 d 失败！"},
      {std::string("\0d\0o", 4), "导入文件  失败！"},
      {std::string("语音\0", 7), "导入文件 语音 失败！"},
  };
  for (const auto& c : cases) EXPECT_EQ(ListLineFailedNotice(c.path), c.notice) << c.notice;
}

TEST(ListLineFaultOf, TellsANulAndUtf16WithoutItsMarkFromAPath) {
  // In little-endian order d is 64 00 but 一 is 00 4E, so NULs fall on both even and odd places.
  // That alone must not rule out UTF-16, though "a\0\0\0\0b" is still a plain Nul.
  const std::u16string chinese = u"download\\一二.bin";  // 一 is 4E00: a NUL on the other side too
  const struct {
    const char* name;
    // The UTF-16 cases drop the two mark bytes with substr(2), as the splitter would decode a
    // marked file itself. The one with substr(3) also drops a NUL: in big-endian 00 0D 00 0A the
    // CR ends the line and takes the 00 after it, so the next line begins at 0A.
    std::string bytes;
    bool overlong;
    ListLineFault fault;
  } cases[] = {
      {"a path", "download\\a.bin", false, ListLineFault::None},
      {"an empty text", "", false, ListLineFault::None},
      {"cut at the line's limit", std::string(kListLineMax, 'x'), true, ListLineFault::Overlong},
      {"a NUL", std::string("download\\a\0b.bin", 15), false, ListLineFault::Nul},
      {"a NUL alone", std::string(1, '\0'), false, ListLineFault::Nul},
      {"NULs on both sides", std::string("a\0\0\0\0b", 6), false, ListLineFault::Nul},
      {"a NUL in a line cut at the limit", std::string("a\0b", 3) + std::string(kListLineMax - 3, 'x'), true,
       ListLineFault::Nul},
      {"UTF-16LE", Utf16FileBytes(u"download\\a.bin", false).substr(2), false, ListLineFault::Utf16Nul},
      {"UTF-16BE", Utf16FileBytes(u"download\\a.bin", true).substr(2), false, ListLineFault::Utf16Nul},
      {"UTF-16LE with Chinese", Utf16FileBytes(chinese, false).substr(2), false, ListLineFault::Utf16Nul},
      {"UTF-16BE with Chinese", Utf16FileBytes(chinese, true).substr(2), false, ListLineFault::Utf16Nul},
      {"UTF-16BE after a CR took its NUL", Utf16FileBytes(u"\na.bin", true).substr(3), false, ListLineFault::Utf16Nul},
      {"one character of UTF-16", std::string("d\0", 2), false, ListLineFault::Utf16Nul},
      {"UTF-16 cut at the line's limit", Utf16FileBytes(std::u16string(600, u'x'), false).substr(2, kListLineMax), true,
       ListLineFault::Utf16Nul},
  };
  // A NUL outranks the length: lines that are both cut and hold NULs give Nul or Utf16Nul, and
  // Overlong is left for a cut line without them.
  for (const auto& c : cases) EXPECT_EQ(ListLineFaultOf(c.bytes, c.overlong), c.fault) << c.name;
}
