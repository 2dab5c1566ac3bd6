// The road of one container through run and pack: parse, content hash, translate, then the
// wanted compilations through the batch's shared compilations; and the worker pool that takes
// every container of a batch along it, leaving each result at the container's index.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compile_sharing.h"
#include "zushaders/compiler.h"
#include "zushaders/container.h"
#include "zushaders/translator.h"

namespace wbshaders {

struct PipelineSteps {
    bool compileDxil = false;
    bool compileSpirv = false;
};

struct TargetOutcome {
    bool wanted = false;
    std::shared_ptr<const CompiledShader> compiled;  // set once the compilation was asked for
    double ms = 0;                                   // the time this container spent on it
    bool ok() const { return compiled != nullptr && compiled->result.ok; }
    const std::string& messages() const;
};

struct ContainerOutcome {
    std::string stage = "ok";  // "ok", "parse", "translate", "dxil" or "spirv"
    // The reader's or translator's message, or the first failing compilation's whole messages.
    std::string error;
    bool translated = false;
    uint64_t contentHash = 0;  // set once the container parsed
    zushaders::ShaderContainer container;
    zushaders::TranslationResult translation;
    double translateMs = 0;
    TargetOutcome dxil;
    TargetOutcome spirv;
};

// Both wanted compilations are attempted, a DXIL failure does not skip SPIR-V. A wanted
// compilation without a usable compiler fails the container as "dxil" with "no DXC loaded".
// compilations may be null: each compilation is then its own.
ContainerOutcome processContainer(const std::vector<uint8_t>& bytes, const PipelineSteps& steps,
                                  zushaders::ShaderCompiler* compiler,
                                  CompileSharing* compilations);

// The same for the bytes of a container file; a file that cannot be read fails as "parse" with
// the reader's message naming the path and the reason.
ContainerOutcome processContainerFile(const std::filesystem::path& path, const PipelineSteps& steps,
                                      zushaders::ShaderCompiler* compiler,
                                      CompileSharing* compilations);

// Runs body(index, worker's compiler) for every index below count on up to workerCount threads
// (runBatchWorkers: a thread that cannot start is named on err), each index claimed once. Once
// SIGINT or SIGTERM is caught (platform::InterruptWatch), no more indices are claimed; the
// claimed ones are finished. Returns how many threads ran; claimed, when given, gets how many
// indices were claimed.
unsigned forEachContainer(size_t count, unsigned workerCount,
                          const std::function<void(size_t, zushaders::ShaderCompiler&)>& body,
                          std::FILE* err, size_t* claimed = nullptr);

}  // namespace wbshaders
