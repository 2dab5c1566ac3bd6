// Generator of realistic shader containers: vertex and pixel shaders in the shapes and
// proportions of real console game shaders, as assembler text and as .fxo bytes.
//
// The output is a pure function of (seed, index): the same pair gives the same bytes on every
// run, machine and compiler, so a corpus of any size can be rebuilt from its seed alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fxgen {

struct GeneratedShader {
    bool ok = false;             // false only when the assembler refused the text (a generator bug)
    std::string error;           // the assembler's message when ok is false
    std::string name;            // file name without extension, unique within one seed
    bool pixel = false;          // stage of the shader
    std::string source;          // the assembler text
    std::vector<uint8_t> bytes;  // the container
};

// The assembler text of the index-th shader of a seed, and its name and stage.
struct GeneratedSource {
    std::string name;
    bool pixel = false;
    std::string text;
};
GeneratedSource generateSource(uint64_t seed, uint64_t index);

// generateSource, assembled into a container.
GeneratedShader generateShader(uint64_t seed, uint64_t index);

}  // namespace fxgen
