// The shaders the execution tests run: the translator's fixtures, the examples, the real
// console shaders and the generated corpus, each as container bytes with a name.
#pragma once

#include <zushaders/container.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fxasm.h"
#include "fxgen.h"
#include "golden.h"
#include "shader_pipeline.h"

namespace exectest {

struct NamedShader {
    std::string name;
    std::vector<uint8_t> bytes;
};

inline std::vector<NamedShader> assembleFolder(const std::string& folder) {
    std::vector<NamedShader> shaders;
    for (const std::string& file : zutest::listFilesWithExtension(folder, ".fxasm")) {
        std::string text;
        if (!zutest::readTextFile(folder + "/" + file, text))
            continue;
        const fxasm::AssembleResult assembled = fxasm::assemble(text);
        if (assembled.ok)
            shaders.push_back({file, assembled.bytes});
    }
    return shaders;
}

inline std::vector<NamedShader> translatorFixtures() {
    return assembleFolder(zutest::translatorFixtureDir());
}

inline std::vector<NamedShader> examples() {
    return assembleFolder(std::string(ZU_SOURCE_DIR) + "/examples");
}

inline std::vector<NamedShader> realShaders() {
    std::vector<NamedShader> shaders;
    const std::string folder = zutest::realShaderDir();
    for (const std::string& file : zutest::listFilesWithExtension(folder, ".fxo")) {
        NamedShader shader{file, {}};
        std::string text;
        if (zutest::readTextFile(folder + "/" + file, text))
            shader.bytes.assign(text.begin(), text.end());
        shaders.push_back(std::move(shader));
    }
    return shaders;
}

// How many generated shaders a run covers: WBSHADERS_EXEC_GENERATED, else `fallback`.
inline uint64_t generatedCount(uint64_t fallback) {
    if (const char* text = std::getenv("WBSHADERS_EXEC_GENERATED"))
        return std::strtoull(text, nullptr, 10);
    return fallback;
}

// Generated shaders 0 to count - 1 of the corpus seed; a shader the generator fails on is
// named with its error instead of bytes.
inline std::vector<NamedShader> generatedShaders(uint64_t count, std::vector<std::string>* failed) {
    std::vector<NamedShader> shaders;
    for (uint64_t i = 0; i < count; ++i) {
        fxgen::GeneratedShader shader = fxgen::generateShader(20261220, i);
        if (!shader.ok) {
            if (failed != nullptr)
                failed->push_back(shader.name + ": " + shader.error);
            continue;
        }
        shaders.push_back({shader.name, std::move(shader.bytes)});
    }
    return shaders;
}

inline bool isPixelShader(const NamedShader& shader) {
    const zushaders::ContainerParseResult parsed =
        zushaders::parseShaderContainer(shader.bytes.data(), shader.bytes.size());
    return parsed.ok && parsed.container.stage == zushaders::ShaderStage::Pixel;
}

}  // namespace exectest
