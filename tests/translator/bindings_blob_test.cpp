#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "zushaders/translator.h"

namespace zushaders {
namespace {

ShaderBindings fullBindings() {
    ShaderBindings b;
    b.stage = ShaderStage::Pixel;
    b.vertexInputs = {{0, 3, 1, 0}, {1, 0, 0, 95}};
    b.samplers = {{31, 3, 1, 2, 3, 4, 5, 6}};
    b.textureConstants = {{31, 3}, {0, 1}};
    b.pixelOutputs = 0x11;
    b.exportedInterpolators = 0xFFFF;
    b.tempRegisters = 64;
    b.generalControlFlow = true;
    b.dynamicRegisters = true;
    b.registerWrites = {{0x4000, {1, 0xFFFFFFFFu}}, {0x8900, {}}};
    b.warnings = {"memory export is not supported (ignored)", ""};
    return b;
}

void putU32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

TEST(BindingsBlob, WritesTheDocumentedLayout) {
    ShaderBindings b;
    b.stage = ShaderStage::Pixel;
    b.vertexInputs = {{1, 2, 3, 4}};
    b.samplers = {{5, 1, 2, 3, 0, 4, 1, 2}};
    b.textureConstants = {{5, 1}};
    b.pixelOutputs = 0x10;
    b.exportedInterpolators = 0x30005;
    b.tempRegisters = 7;
    b.dynamicRegisters = true;
    b.registerWrites = {{0x1234, {0xAABBCCDDu}}};
    b.warnings = {"ab"};

    std::vector<uint8_t> expected = {'Z', 'U', 'B', 'N'};
    putU32(expected, 1);
    putU32(expected, 1);
    expected.insert(expected.end(), {1, 2, 3, 4});
    putU32(expected, 1);
    expected.insert(expected.end(), {5, 1, 2, 3, 0, 4, 1, 2});
    putU32(expected, 1);
    expected.insert(expected.end(), {5, 1});
    putU32(expected, 0x10);
    putU32(expected, 0x30005);
    putU32(expected, 7);
    putU32(expected, 2);  // flags: dynamicRegisters only
    putU32(expected, 1);
    putU32(expected, 0x1234);
    putU32(expected, 1);
    putU32(expected, 0xAABBCCDDu);
    putU32(expected, 1);
    putU32(expected, 2);
    expected.insert(expected.end(), {'a', 'b'});

    EXPECT_EQ(serializeBindings(b), expected);
}

TEST(BindingsBlob, RoundTripsEveryField) {
    const ShaderBindings b = fullBindings();
    const std::vector<uint8_t> blob = serializeBindings(b);
    ShaderBindings out;
    ASSERT_TRUE(deserializeBindings(blob.data(), blob.size(), out));
    EXPECT_EQ(out, b);

    ShaderBindings empty;
    const std::vector<uint8_t> emptyBlob = serializeBindings(empty);
    EXPECT_EQ(emptyBlob.size(), 44u);
    ASSERT_TRUE(deserializeBindings(emptyBlob.data(), emptyBlob.size(), out));
    EXPECT_EQ(out, empty);
}

TEST(BindingsBlob, EveryTruncationFails) {
    const std::vector<uint8_t> blob = serializeBindings(fullBindings());
    for (size_t size = 0; size < blob.size(); ++size) {
        // A copy of exactly `size` bytes, so a read past the end is caught by the sanitizers.
        std::vector<uint8_t> cut(blob.begin(), blob.begin() + size);
        ShaderBindings out = fullBindings();
        EXPECT_FALSE(deserializeBindings(cut.data(), cut.size(), out)) << size;
        if (size < 8) {
            EXPECT_EQ(out.stage, ShaderStage::Vertex) << size;
        }
    }
    ShaderBindings out;
    EXPECT_FALSE(deserializeBindings(nullptr, blob.size(), out));
}

TEST(BindingsBlob, TrailingBytesAndBadMagicFail) {
    std::vector<uint8_t> blob = serializeBindings(fullBindings());
    blob.push_back(0);
    ShaderBindings out;
    EXPECT_FALSE(deserializeBindings(blob.data(), blob.size(), out));

    blob.pop_back();
    blob[3] = 'X';
    out = fullBindings();
    EXPECT_FALSE(deserializeBindings(blob.data(), blob.size(), out));
    EXPECT_EQ(out, ShaderBindings{});
}

TEST(BindingsBlob, NonZeroKindReadsAsOne) {
    ShaderBindings b;
    b.vertexInputs = {{0x80, 1, 2, 3}, {0, 4, 5, 6}};
    const std::vector<uint8_t> blob = serializeBindings(b);
    ShaderBindings out;
    ASSERT_TRUE(deserializeBindings(blob.data(), blob.size(), out));
    EXPECT_EQ(out.vertexInputs, (std::vector<VertexInput>{{1, 1, 2, 3}, {0, 4, 5, 6}}));
}

struct LimitCase {
    const char* name;
    std::function<void(ShaderBindings&, size_t)> fill;
    size_t limit;
};

class BindingsBlobLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(BindingsBlobLimit, AcceptsTheLimitAndRejectsOneMore) {
    const LimitCase& c = GetParam();
    for (size_t n : {c.limit, c.limit + 1}) {
        ShaderBindings b;
        c.fill(b, n);
        const std::vector<uint8_t> blob = serializeBindings(b);
        ShaderBindings out;
        const bool ok = deserializeBindings(blob.data(), blob.size(), out);
        EXPECT_EQ(ok, n == c.limit) << n;
        if (ok) {
            EXPECT_EQ(out, b);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    BindingsBlob, BindingsBlobLimit,
    testing::Values(
        LimitCase{"VertexInputs", [](ShaderBindings& b, size_t n) { b.vertexInputs.resize(n); },
                  64},
        LimitCase{"Samplers", [](ShaderBindings& b, size_t n) { b.samplers.resize(n); }, 64},
        LimitCase{"TextureConstants",
                  [](ShaderBindings& b, size_t n) { b.textureConstants.resize(n); }, 64},
        LimitCase{"RegisterWriteBlocks",
                  [](ShaderBindings& b, size_t n) { b.registerWrites.resize(n); }, 4096},
        LimitCase{"WordsInOneBlock",
                  [](ShaderBindings& b, size_t n) {
                      b.registerWrites.resize(2);
                      b.registerWrites[1].words.resize(n, 7);
                  },
                  65536},
        LimitCase{"Warnings", [](ShaderBindings& b, size_t n) { b.warnings.resize(n, "w"); }, 256}),
    [](const testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

TEST(BindingsBlob, HugeClaimsInShortBlobsFail) {
    // An empty-bindings blob with one register write block claiming 0xFFFFFFFF words,
    // and one claiming the maximum 65536 words with only one present.
    for (uint32_t words : {0xFFFFFFFFu, 65536u}) {
        std::vector<uint8_t> blob = {'Z', 'U', 'B', 'N'};
        for (int i = 0; i < 8; ++i)
            putU32(blob, 0);  // stage .. flags
        putU32(blob, 1);
        putU32(blob, 0x4000);
        putU32(blob, words);
        putU32(blob, 5);
        ShaderBindings out;
        EXPECT_FALSE(deserializeBindings(blob.data(), blob.size(), out)) << words;
    }
    // A warning longer than the rest of the blob.
    std::vector<uint8_t> blob = {'Z', 'U', 'B', 'N'};
    for (int i = 0; i < 9; ++i)
        putU32(blob, 0);  // stage .. register write count
    putU32(blob, 1);
    putU32(blob, 0x7FFFFFFF);
    blob.push_back('x');
    ShaderBindings out;
    EXPECT_FALSE(deserializeBindings(blob.data(), blob.size(), out));
    EXPECT_TRUE(out.warnings.empty());
}

}  // namespace
}  // namespace zushaders
