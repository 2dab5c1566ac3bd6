// Runs one shader container through the whole tool pipeline for tests: parse, translate, then
// (when the real compiler is there) DXIL, SPIR-V and spirv-val.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zutest {

struct PipelineCheck {
    bool ok = false;
    std::string failedStep;  // "parse", "translate", "dxil", "spirv" or "spirv-val"; empty when ok
    std::string message;     // what that step said
    bool compiled = false;   // the compile steps ran (false when there is no real compiler)
    std::string hlsl;        // the translation, when it got that far
};

// Parses and translates the container (translateShader(container, false)); when compile is
// true, also compiles the HLSL for both targets with the real compiler and checks the SPIR-V.
PipelineCheck checkShaderPipeline(const std::vector<uint8_t>& containerBytes, std::string_view name,
                                  bool compile);

// "NAME: STEP failed: MESSAGE", or success.
::testing::AssertionResult pipelineSucceeded(const PipelineCheck& check, std::string_view name);

// Files in folder whose name ends in extension, sorted by name; empty when the folder is absent.
std::vector<std::string> listFilesWithExtension(const std::string& folder,
                                                std::string_view extension);

// The real console shaders: WBSHADERS_REAL_SHADERS, else the shared folder beside the repository.
std::string realShaderDir();

// The real shaders' file names, from tests/fixtures/real/shaders.txt, so that their tests are
// registered whether or not the folder is there; sorted by name.
std::vector<std::string> realShaderManifest();
// Empty when the real shader `file` can be read now, else why not, for a skip message.
std::string realShaderMissing(const std::string& file);

// A gtest parameter name made from a file name: letters, digits and underscores only.
std::string testNameFromFile(std::string_view fileName);

}  // namespace zutest
