#include <gtest/gtest.h>

#include <cstdint>

#include "zushaders/abi.h"

namespace {

using zushaders::VertexEndian;
using zushaders::VertexFormatWord;
using zushaders::VertexSwizzle;

// Every field written through the setters reads back unchanged and lands on its own bits.
TEST(VertexFormatWord, FieldsRoundTripOnTheirBits) {
    struct Case {
        uint32_t format;
        bool isSigned, integer, noZero;
        VertexEndian endian;
        int32_t exponent;
        uint32_t expected;
    } cases[] = {
        {6, false, false, false, VertexEndian::None, 0, 0x0D100006u},
        {38, true, false, false, VertexEndian::Swap8In32, 0, 0x0D100466u},
        {25, true, true, true, VertexEndian::Swap16In32, -1, 0x0D11FFD9u},
        {7, false, true, false, VertexEndian::Swap8In16, -32, 0x0D110287u},
        {57, false, false, true, VertexEndian::None, 31, 0x0D10F939u},
    };
    for (const Case& c : cases) {
        VertexFormatWord word = VertexFormatWord::make(c.format);
        word.setSigned(c.isSigned).setInteger(c.integer).setSignedNoZero(c.noZero);
        word.setEndian(c.endian).setExponentAdjust(c.exponent);
        EXPECT_EQ(word.value, c.expected) << "format " << c.format;
        EXPECT_EQ(word.format(), c.format);
        EXPECT_EQ(word.isSigned(), c.isSigned);
        EXPECT_EQ(word.isInteger(), c.integer);
        EXPECT_EQ(word.isSignedNoZero(), c.noZero);
        EXPECT_EQ(word.endian(), c.endian);
        EXPECT_EQ(word.exponentAdjust(), c.exponent) << "format " << c.format;
        EXPECT_EQ(word.swizzle(), VertexFormatWord::kIdentitySwizzle);
    }
}

TEST(VertexFormatWord, SwizzleCodesPerComponent) {
    VertexFormatWord word = VertexFormatWord::make(25);
    word.setSwizzle(VertexSwizzle::Y, VertexSwizzle::X, VertexSwizzle::Zero, VertexSwizzle::One);
    EXPECT_EQ(word.value, 0x16020019u);  // (1 | 0 << 3 | 4 << 6 | 5 << 9) << 17, format 25
    EXPECT_EQ(word.swizzleCode(0), 1u);
    EXPECT_EQ(word.swizzleCode(1), 0u);
    EXPECT_EQ(word.swizzleCode(2), 4u);
    EXPECT_EQ(word.swizzleCode(3), 5u);
    // Replacing the swizzle leaves the other fields alone.
    word.setSwizzle(VertexFormatWord::kIdentitySwizzle);
    EXPECT_EQ(word.value, 0x0D100019u);
}

TEST(DrawConstants, BoolAndLoopConstantEncoding) {
    zushaders::ZUDrawConstants constants;
    zushaders::setBoolConstant(constants, 200, true);
    zushaders::setBoolConstant(constants, 201, true);
    zushaders::setBoolConstant(constants, 200, false);
    EXPECT_EQ(constants.boolWords[6], 1u << 9);
    EXPECT_FALSE(zushaders::boolConstant(constants, 200));
    EXPECT_TRUE(zushaders::boolConstant(constants, 201));
    // A negative step keeps to its own byte.
    EXPECT_EQ(zushaders::makeLoopConstant(16, 2, -1), 0x00FF0210u);
}

}  // namespace
