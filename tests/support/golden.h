// Golden translator fixtures: NAME.fxasm beside NAME.expected.hlsl.
//
// A fixture is assembled with fxasm, parsed, and translated with translateShader(container,
// false). The stored text is the translation with the prelude (which follows the stage define
// line) replaced by kPreludeMarker, so expected files stay short and do not change with the
// prelude; a fixture whose translation must fail stores "error: <message>\n" instead.
//
// WBSHADERS_UPDATE_GOLDEN=1 makes the comparison write the current text into the expected file
// instead of failing; review the changes with git diff before committing them.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "zushaders/container.h"
#include "zushaders/translator.h"

namespace zutest {

inline constexpr std::string_view kPreludeMarker =
    "// ---- prelude (src/translator/prelude.cpp) ----\n";
inline constexpr std::string_view kUpdateGoldenVariable = "WBSHADERS_UPDATE_GOLDEN";

// True when WBSHADERS_UPDATE_GOLDEN is set to 1.
bool updateGoldenRequested();

// <source>/tests/fixtures/translator
std::string translatorFixtureDir();

struct GoldenFixture {
    std::string name;          // file name without .fxasm
    std::string sourcePath;    // NAME.fxasm
    std::string expectedPath;  // NAME.expected.hlsl
};

// gtest prints a fixture parameter by its name.
inline void PrintTo(const GoldenFixture& fixture, std::ostream* out) {
    *out << fixture.name;
}

// Every NAME.fxasm of the folder, sorted by name.
std::vector<GoldenFixture> listGoldenFixtures(const std::string& folder);
// Expected files of the folder that have no NAME.fxasm beside them.
std::vector<std::string> orphanExpectedFiles(const std::string& folder);

struct GoldenRun {
    bool ok = false;    // assembled and parsed (the translation itself may have failed)
    std::string error;  // why assembling or parsing failed
    zushaders::ShaderStage stage = zushaders::ShaderStage::Vertex;
    zushaders::TranslationResult translation;
    std::string stored;  // the text that the expected file must hold
};

GoldenRun runGoldenFixture(const GoldenFixture& fixture);

// The stored form of a translation (see the top of this file).
std::string storedGoldenText(const zushaders::TranslationResult& translation);
// The compilable HLSL of a stored text: the marker replaced by the prelude again. Empty for
// an expected error.
std::string hlslFromStoredText(std::string_view stored);

// A unified-style line diff ("-" expected, "+" actual, three lines of context); empty when
// the texts are equal.
std::string lineDiff(std::string_view expected, std::string_view actual,
                     std::string_view expectedLabel = "expected",
                     std::string_view actualLabel = "actual");

bool readTextFile(const std::string& path, std::string& text);
bool writeTextFile(const std::string& path, std::string_view text);

// Compares the run with the expected file; in update mode rewrites the file when it differs
// (and succeeds). A missing expected file is a failure that names the update switch.
::testing::AssertionResult matchesGoldenFile(const GoldenFixture& fixture, const GoldenRun& run);

}  // namespace zutest
