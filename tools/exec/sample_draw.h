// What the run commands (vkrun, d3d12run) share: their draw command's arguments, a container
// compiled for a target, fixed inputs that show a shader working at a glance, and the lines and
// files they print and write of what came back.
#pragma once

#include <zushaders/compiler.h>
#include <zushaders/translator.h>

#include <cstdint>
#include <string>
#include <vector>

#include "draw/draw_inputs.h"

namespace zushaders::exec {

// A texture of the kind a fetch dimension needs, 4x4 (x4) with two mip levels: red grows to the
// right, green downwards, blue with the layer; level 1 is dimmer.
execution::TextureImage rampTexture(execution::TextureKind kind);

// Fixed inputs: every float constant 1, a ramp texture for each texture constant, linear
// samplers, and for vertex shaders one buffer of float4 rows that every fetch row reads.
execution::DrawInputs fixedInputs(const ShaderBindings& bindings, uint32_t size);

// The full-screen triangle of a pixel shader draw: every slot n runs from (0, 0, n / 20, 1) at
// the top left to (1, 1, n / 20, 1).
std::vector<execution::VertexExports> fixedReplayVertices(uint32_t size);

// Prints colour target 0 and the depth at the corners and the centre.
void printPixels(const execution::DrawOutputs& outputs);
// Writes every target as .f32 and .png and the depth as .f32 into outDir; false after naming
// what failed on standard error.
bool writeTargets(const std::string& outDir, const execution::DrawOutputs& outputs);
// Prints each vertex's position, the slots the shader exports and the clip distances.
void printVertices(const std::vector<execution::VertexExports>& exports,
                   uint32_t exportedInterpolators);

// The arguments of `draw <file.fxo> [--dxc <dir>] [--out <dir>] [--size <pixels>]`.
struct DrawCommand {
    std::string file;
    std::string dxc;
    std::string outDir;
    uint32_t size = 16;
};

// Reads the arguments after the command word; on a usage error prints why and returns false.
bool parseDrawCommand(int argc, char** argv, const char* usage, DrawCommand& command);

// One container read, translated and compiled for the target, or the first step's failure.
struct CompiledContainer {
    bool ok = false;
    std::string error;  // "parse: ...", "translate: ...", "DXC: ...", "compile: ..."
    ShaderStage stage = ShaderStage::Vertex;
    ShaderBindings bindings;
    std::vector<uint8_t> object;
};

CompiledContainer compileContainerFile(const std::string& file, const std::string& dxc,
                                       CompileTarget target);

}  // namespace zushaders::exec
