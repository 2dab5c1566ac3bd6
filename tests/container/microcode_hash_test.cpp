// The microcode hash and its printed form.
#include <gtest/gtest.h>

#include "zushaders/container.h"

namespace {

using zushaders::computeMicrocodeHash;
using zushaders::formatMicrocodeHash;

TEST(MicrocodeHash, IsXxh3SixtyFourWithSeedZero) {
    // Published XXH3-64 value of the empty input with seed 0 and the default secret.
    const uint8_t none[1] = {};
    EXPECT_EQ(computeMicrocodeHash(none, 0), 0x2D06800538D394C2ull);
}

TEST(MicrocodeHash, PrintsSixteenUpperCaseDigits) {
    EXPECT_EQ(formatMicrocodeHash(0), "0000000000000000");
    EXPECT_EQ(formatMicrocodeHash(0xABCull), "0000000000000ABC");
    EXPECT_EQ(formatMicrocodeHash(0x2D06800538D394C2ull), "2D06800538D394C2");
    EXPECT_EQ(formatMicrocodeHash(~0ull), "FFFFFFFFFFFFFFFF");
}

}  // namespace
