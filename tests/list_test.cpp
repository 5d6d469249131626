#include <gtest/gtest.h>

#include "app/app_dir.h"
#include "list/duration.h"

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
  EXPECT_EQ(RowRateOfCode(3), 16000);
  EXPECT_EQ(RowRateOfCode(4), 16000);
  EXPECT_EQ(RowRateOfCode(255), 16000);
}

TEST(AppDirTest, AppendsOneSlashAndMapsRowSeparators) {
  EXPECT_EQ(MakeAppDir("/home/u/work"), "/home/u/work/");
  EXPECT_EQ(MakeAppDir("/"), "/");
  EXPECT_EQ(MakeAppDir("/tmp/x/"), "/tmp/x/");
  AppDir = "/tmp/x/";
  EXPECT_EQ(FullPath("download\\语音.bin"), "/tmp/x/download/语音.bin");
}
