#include <gtest/gtest.h>

#include <vector>

#include "sound/adpcm.h"

TEST(Adpcm, ExampleRunEncodesAndDecodes) {
  const int16_t in[] = {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, -2000, -2000, 0, 0};
  const uint8_t codes[] = {7, 7, 7, 7, 3, 8, 0, 8, 15, 15, 0, 0};
  const int16_t out[] = {16, 152, 408, 784, 1012, 980, 1008, 980, 544, -148, -52, 36};
  AdpcmReset();
  for (int i = 0; i < 12; ++i) EXPECT_EQ(AdpcmEncode(in[i]), codes[i]) << i;
  AdpcmReset();
  for (int i = 0; i < 12; ++i) EXPECT_EQ(AdpcmDecode(codes[i]), out[i]) << i;
}
