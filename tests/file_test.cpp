// The file routines on the platform they are built for (the same program
// runs on Linux and, cross-built, under Wine): exclusive and shared opening,
// Chinese names, and the causes of refusals.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "files/file_routines.h"
#include "files/json_line.h"
#include "tests/support/temp_dir.h"

namespace {

// Restores exclusive readers whatever a test does.
struct SharedReading {
  explicit SharedReading(bool shared) { SetSharedReading(shared); }
  ~SharedReading() { SetSharedReading(false); }
};

TEST(FileRoutines, AHeldFileIsRefusedToEveryOtherOpenerAndLeftIntact) {
  TempDir dir;
  const std::string path = dir / "held.bin";
  WriteFileBytes(path, "kept bytes");
  const int reader = FileOpen(path, 0);
  ASSERT_NE(reader, -1);

  ClearFileFailure();
  EXPECT_EQ(FileOpen(path, 0), -1) << "a second reader";
  EXPECT_EQ(LastFileFailure().error, EWOULDBLOCK);
  EXPECT_EQ(FileCreate(path), -1) << "a writer";
  EXPECT_TRUE(FileClose(reader));
  // Read only now: on Windows the exclusive reader kept every program out,
  // this one's own fixture included.
  EXPECT_EQ(ReadFileBytes(path), "kept bytes");

  const int again = FileCreate(path);
  ASSERT_NE(again, -1) << "free once closed";
  EXPECT_EQ(FileOpen(path, 0), -1) << "a reader while it is written";
  EXPECT_TRUE(FileClose(again));
  EXPECT_EQ(ReadFileBytes(path), "") << "emptied by its creation";
}

TEST(FileRoutines, SharedReadersOpenTogetherAndKeepWritersOut) {
  TempDir dir;
  const std::string path = dir / "set.bin";
  WriteFileBytes(path, "sound set");
  SharedReading shared(true);
  const int first = FileOpen(path, 0);
  const int second = FileOpen(path, 0);
  ASSERT_NE(first, -1);
  ASSERT_NE(second, -1);
  EXPECT_EQ(FileCreate(path), -1);
  char text[9];
  EXPECT_EQ(FileRead(second, text, 9), 9);
  EXPECT_EQ(std::string(text, 9), "sound set");
  EXPECT_TRUE(FileClose(first));
  EXPECT_TRUE(FileClose(second));
}

TEST(FileRoutines, ChineseNamesAreWrittenReadAndRemoved) {
  TempDir dir;
  const std::string path = dir / "语音 提示一.bin";
  const int out = FileCreate(path);
  ASSERT_NE(out, -1);
  EXPECT_EQ(FileWrite(out, "BIN \x01", 5), 5);
  EXPECT_TRUE(FileClose(out));
  EXPECT_TRUE(FileExists(path));
  EXPECT_EQ(ReadFileBytes(path), "BIN \x01") << "the name the system holds is the UTF-8 one";

  const int in = FileOpen(path, 0);
  ASSERT_NE(in, -1);
  EXPECT_EQ(FileSeek(in, 0, 2), 5);
  EXPECT_TRUE(FileClose(in));
  EXPECT_TRUE(FileDelete(path));
  EXPECT_FALSE(FileExists(path));
}

TEST(FileRoutines, RefusalsNameTheirCause) {
  TempDir dir;
  const struct {
    const char* name;
    std::string path;
    int error;
  } cases[] = {
      {"missing file", dir / "none.bin", ENOENT},
      {"missing folder", dir / "none/x.bin", ENOENT},
      {"a folder", dir.path(), EISDIR},
  };
  for (const auto& c : cases) {
    ClearFileFailure();
    EXPECT_EQ(FileOpen(c.path, 0), -1) << c.name;
    EXPECT_EQ(LastFileFailure().error, c.error) << c.name;
    EXPECT_EQ(LastFileFailure().path, c.path) << c.name;
  }
  ClearFileFailure();
  EXPECT_EQ(FileCreate(dir / "none/x.bin"), -1);
  EXPECT_EQ(LastFileFailure().error, ENOENT);
}

// Folders: each one missing on the way is made, Chinese names included, and
// whatever is there already is left as it is; a file on the way refuses,
// errno telling why.
TEST(FileRoutines, MakeDirsMakesTheMissingFoldersAndLeavesWhatIsThere) {
  TempDir dir;
  WriteFileBytes(dir / "file", "kept");
  const struct {
    const char* name;
    std::string path;
    bool made;
  } cases[] = {
      {"three missing, Chinese names", dir / "语音/新/sub", true},
      {"a folder there", dir / "语音", true},
      {"a file there", dir / "file", true},
      {"below a file", dir / "file/sub", false},
  };
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_EQ(MakeDirs(c.path), c.made) << c.name;
    if (!c.made) {
      EXPECT_NE(errno, 0) << c.name;
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(Utf8Path(dir / "语音/新/sub")));
  EXPECT_EQ(ReadFileBytes(dir / "file"), "kept");
  EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"file", "语音"}));
}

// Names reach the JSON lines as the file system holds them, which need not
// be UTF-8; each line must parse all the same. A sequence that is not UTF-8
// becomes U+FFFD once for each part a decoder drops, valid UTF-8 stays.
TEST(JsonLine, AnyBytesGiveAJsonStringOfUtf8) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const struct {
    const char* name;
    std::string text, json;
  } cases[] = {
      {"plain", "voice.wav", "\"voice.wav\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      // DEL is no control character to JSON: it stands as it is.
      {"control characters and DEL", "\n\r\t\x01\x1F\x7F", "\"\\n\\r\\t\\u0001\\u001f\x7F\""},
      {"UTF-8 Chinese and a 4-byte character", "中文\xF0\x9F\x8E\xB5", "\"中文\xF0\x9F\x8E\xB5\""},
      {"GBK name", "gbk\xD6\xD0\xCE\xC4.wav", "\"gbk" + r + r + r + r + ".wav\""},
      {"cut short at the end", "a\xE4\xB8", "\"a" + r + "\""},
      {"cut short before ASCII", "\xF0\x9F\x8E" "b", "\"" + r + "b\""},
      {"stray continuation and 0xFF", "\x80\xFF", "\"" + r + r + "\""},
      {"overlong forms", "\xC0\xAF\xE0\x80\xAF", "\"" + r + r + r + r + r + "\""},
      {"surrogate", "\xED\xA0\x80", "\"" + r + r + r + "\""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\"" + r + r + r + r + "\""},
      {"a lead byte then a quote", "\xC3\"", "\"" + r + "\\\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonLine(c.text), c.json) << c.name;
}

}  // namespace
