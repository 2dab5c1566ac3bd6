// The two shader generators. Each writes one whole program into the builder and returns the
// container header statements (shader, target) to put in front of it.
#pragma once

#include <string>

#include "fxgen_program.h"

namespace fxgen {

std::string generatePixelShader(ProgramBuilder& builder);
std::string generateVertexShader(ProgramBuilder& builder);

// Instruction counts in the shape of real game shaders: mostly tens, a long tail to a few
// hundred.
int instructionBudget(Rng& rng, bool pixel);

}  // namespace fxgen
