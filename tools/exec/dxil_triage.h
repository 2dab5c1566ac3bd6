// Where a disagreement of a DXIL run belongs. vkd3d translates DXIL to SPIR-V without the
// float-preservation mode, so the device may fold inf - inf, x * 0, x + 0 and max(+0, -0) on
// the DXIL path only. A DXIL disagreement is put down to that when the shader's own SPIR-V, run
// without the mode, disagrees in the same places with the same values; every other one is ours.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "exec/differential.h"

namespace zushaders::exec {

enum class DxilVerdict : uint8_t {
    Agree,              // the DXIL run agreed with the interpreter
    Ours,               // a disagreement nothing else accounts for
    FloatPreservation,  // the device's: the SPIR-V without the mode disagrees the same way
    NotRun,             // refused by both sides, or a stage failed
};

// The verdict on a DXIL result, given the rerun of the shader's SPIR-V without the
// float-preservation mode (null when there is none). Pure: no device involved.
DxilVerdict classifyDxilResult(const DiffResult& dxil, const DiffResult* rerunWithoutMode);

// The same, calling `rerunWithoutMode` (the Vulkan runner with
// the withoutFloatPreservation() edit) only for a disagreement.
DxilVerdict triageDxilResult(const DiffResult& dxil,
                             const std::function<DiffResult()>& rerunWithoutMode);

// The counts of one corpus's DXIL runs, for the line the execution tests print.
struct DxilTally {
    uint64_t shaders = 0;
    uint64_t values = 0;  // values compared on DXIL
    uint64_t agree = 0;
    uint64_t ours = 0;
    uint64_t floatPreservation = 0;
    uint64_t notRun = 0;

    void add(DxilVerdict verdict, const DiffResult& dxil);
    // "CORPUS on DXIL: N shaders, V values compared; A agree, O disagree (ours), F put down to
    // the device (no float-preservation mode from vkd3d), R not run"
    std::string summary(const std::string& corpus) const;
};

}  // namespace zushaders::exec
