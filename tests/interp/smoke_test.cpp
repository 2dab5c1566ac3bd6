// Every translator fixture, sample shader and real console shader runs through the interpreter:
// shaders the translator refuses are refused with the same message, all others run without a
// failure on a draw filled with arbitrary values.
#include "interp_support.h"
#include "shader_pipeline.h"

#include <fstream>
#include <iterator>

namespace zuinterp_test {
namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Small values of both signs from a fixed sequence, and every vertex row and texture slot
// pointing at something harmless.
execution::DrawInputs arbitraryDraw() {
    execution::DrawInputs draw;
    uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return float(int32_t(state >> 8) % 2000) / 500.0f - 2.0f;
    };
    for (uint32_t i = 0; i < kFloatConstantCount; ++i) {
        for (int c = 0; c < 4; ++c) {
            draw.vertexConstants[i][c] = next();
            draw.pixelConstants[i][c] = next();
        }
    }
    for (uint32_t i = 0; i < 32; ++i)
        draw.draw.loopConstants[i] = makeLoopConstant(3, 1, 1);
    draw.draw.boolWords[0] = 0x5555AAAAu;
    draw.draw.ndcScale[0] = draw.draw.ndcScale[1] = draw.draw.ndcScale[2] = 1.0f;
    draw.buffers.push_back(std::vector<uint8_t>(4096, 0x3F));
    for (ZUVertexFetchRow& row : draw.draw.vertexFetch) {
        row.strideOrSize = 16;
        row.wordOrEndian = VertexFormatWord::make(38).value;
    }
    return draw;
}

std::string sourceDir(const char* sub) {
    return std::string(ZU_SOURCE_DIR) + "/" + sub;
}

void runContainer(const std::string& name, const ShaderContainer& container) {
    PrepareResult prepared = prepareShader(container);
    ASSERT_TRUE(prepared.ok) << name << ": " << prepared.error;
    const Program& program = *prepared.program;
    execution::DrawInputs draw = arbitraryDraw();
    if (isPixelShader(program)) {
        auto quad = quadAt(2, 2);
        for (uint32_t l = 0; l < 4; ++l) {
            for (uint32_t s = 0; s < zushaders::kInterpolatorSlotCount; ++s)
                quad[l].interpolators[s] = {0.1f * l, 0.2f * s, 0.5f, 1.0f};
        }
        QuadResult r = runPixelQuad(program, draw, quad);
        EXPECT_TRUE(r.ok) << name << ": " << r.error;
    } else {
        for (uint32_t v = 0; v < 3; ++v) {
            VertexResult r = runVertex(program, draw, v);
            EXPECT_TRUE(r.ok) << name << ": " << r.error;
        }
    }
}

// Fixtures whose translation must fail expect the same refusal here.
TEST(Smoke, TranslatorFixtures) {
    std::string dir = sourceDir("tests/fixtures/translator");
    auto files = zutest::listFilesWithExtension(dir, ".fxasm");
    ASSERT_FALSE(files.empty()) << dir;
    for (const std::string& file : files) {
        std::string text = readText(dir + "/" + file);
        std::string stem = file.substr(0, file.size() - 6);
        std::string expected = readText(dir + "/" + stem + ".expected.hlsl");
        fxasm::AssembleResult assembled = fxasm::assemble(text);
        ASSERT_TRUE(assembled.ok) << file << ": " << assembled.error;
        ContainerParseResult parsed =
            parseShaderContainer(assembled.bytes.data(), assembled.bytes.size());
        ASSERT_TRUE(parsed.ok) << file;
        if (expected.starts_with("error: ")) {
            PrepareResult prepared = prepareShader(parsed.container);
            std::string message = expected.substr(7);
            while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
                message.pop_back();
            EXPECT_FALSE(prepared.ok) << file;
            EXPECT_EQ(prepared.error, message) << file;
            continue;
        }
        runContainer(file, parsed.container);
    }
}

TEST(Smoke, Examples) {
    std::string dir = sourceDir("examples");
    auto files = zutest::listFilesWithExtension(dir, ".fxasm");
    ASSERT_FALSE(files.empty()) << dir;
    for (const std::string& file : files) {
        fxasm::AssembleResult assembled = fxasm::assemble(readText(dir + "/" + file));
        ASSERT_TRUE(assembled.ok) << file << ": " << assembled.error;
        ContainerParseResult parsed =
            parseShaderContainer(assembled.bytes.data(), assembled.bytes.size());
        ASSERT_TRUE(parsed.ok) << file;
        runContainer(file, parsed.container);
    }
}

TEST(Smoke, RealShaders) {
    std::string dir = zutest::realShaderDir();
    auto files = zutest::listFilesWithExtension(dir, ".fxo");
    if (files.empty())
        GTEST_SKIP() << "no real shaders at " << dir;
    for (const std::string& file : files) {
        std::string bytes = readText(dir + "/" + file);
        ContainerParseResult parsed = parseShaderContainer(bytes.data(), bytes.size());
        ASSERT_TRUE(parsed.ok) << file << ": " << parsed.error;
        runContainer(file, parsed.container);
    }
}

}  // namespace
}  // namespace zuinterp_test
