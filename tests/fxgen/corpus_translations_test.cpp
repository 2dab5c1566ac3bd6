// A slice of the generated corpus against a stored list of translation hashes: any change to
// what the translator writes for these shaders, wanted or not, shows here by shader name. A
// change that is meant rewrites the list with WBSHADERS_UPDATE_GOLDEN=1 (review it with git
// diff); a refactor leaves it as it is.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <fmt/format.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fxgen.h"
#include "golden.h"
#include "zushaders/container.h"
#include "zushaders/translator.h"

namespace {

constexpr uint64_t kCorpusSeed = 22;
constexpr uint64_t kCorpusCount = 1500;
constexpr size_t kMismatchesShown = 20;

std::string listPath() {
    return std::string(ZU_SOURCE_DIR) + "/tests/fixtures/corpus/translations.txt";
}

uint64_t hashOf(const void* data, size_t size) {
    return XXH3_64bits(data, size);
}

// One line per shader: its name, the hash of its HLSL without the prelude (as the golden
// fixtures store it, or the error) and the hash of its serialized bindings. The prelude has a
// line of its own, so a change to it is one line and not every shader's.
std::vector<std::string> translationLines() {
    const std::string_view prelude = zushaders::preludeText();
    std::vector<std::string> lines = {
        fmt::format("prelude {:016X}", hashOf(prelude.data(), prelude.size()))};
    for (uint64_t i = 0; i < kCorpusCount; ++i) {
        const fxgen::GeneratedShader shader = fxgen::generateShader(kCorpusSeed, i);
        const zushaders::ContainerParseResult parsed =
            zushaders::parseShaderContainer(shader.bytes.data(), shader.bytes.size());
        zushaders::TranslationResult translation;
        translation.error = "parse: " + parsed.error;
        if (parsed.ok)
            translation = zushaders::translateShader(parsed.container, false);
        const std::string text = zutest::storedGoldenText(translation);
        const std::vector<uint8_t> bindings = zushaders::serializeBindings(translation.bindings);
        lines.push_back(fmt::format("{} {:016X} {:016X}", shader.name,
                                    hashOf(text.data(), text.size()),
                                    hashOf(bindings.data(), bindings.size())));
    }
    return lines;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    }
    return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text = fmt::format(
        "# Translation hashes of fxgen seed {}, shaders 0-{}: name, HLSL without the prelude,\n"
        "# bindings. Written by tests/fxgen/corpus_translations_test.cpp.\n",
        kCorpusSeed, kCorpusCount - 1);
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

TEST(CorpusTranslations, MatchTheStoredHashes) {
    const std::vector<std::string> actual = translationLines();
    std::string stored;
    const bool haveList = zutest::readTextFile(listPath(), stored);
    const std::vector<std::string> expected = splitLines(stored);
    if (zutest::updateGoldenRequested()) {
        if (expected != actual) {
            ASSERT_TRUE(zutest::writeTextFile(listPath(), joinLines(actual))) << listPath();
        }
        return;
    }
    ASSERT_TRUE(haveList) << "no " << listPath() << "; write it with "
                          << zutest::kUpdateGoldenVariable << "=1";
    ASSERT_EQ(expected.size(), actual.size()) << listPath();
    std::string mismatches;
    size_t count = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        if (expected[i] == actual[i])
            continue;
        if (++count <= kMismatchesShown)
            mismatches += fmt::format("  stored {}\n  now    {}\n", expected[i], actual[i]);
    }
    EXPECT_EQ(count, 0u) << "translations that changed (first " << kMismatchesShown << "):\n"
                         << mismatches << "a wanted change rewrites the list with "
                         << zutest::kUpdateGoldenVariable << "=1";
}

}  // namespace
