/*
 * Checks is_image_too_small on both sides of its limits of 10 and 64 pixels.
 */
#include "ai_service_common/utils/image_utils.h"

#include <gtest/gtest.h>

namespace ai_service_common::utils {
namespace {

TEST(ImageUtils, TooSmallWhenASideIsUnderTenOrBothAreUnderSixtyFour) {
  struct Case {
    std::int64_t width, height;
    bool too_small;
  };
  // 63x63 is too small because both sides are under 64; 10x64 is accepted because one side reaches
  // 64 and neither is under 10.
  for (const Case c : {Case{0, 0, true}, Case{9, 1000, true}, Case{1000, 9, true}, Case{10, 10, true},
                       Case{63, 63, true}, Case{10, 64, false}, Case{64, 10, false}, Case{63, 64, false},
                       Case{64, 63, false}, Case{64, 64, false}, Case{4000, 3000, false}}) {
    EXPECT_EQ(is_image_too_small(c.width, c.height), c.too_small) << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace ai_service_common::utils
