#include "exec/dxil_triage.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include <fmt/format.h>

namespace zushaders::exec {

namespace {

// The same value as far as a device's answer goes: the same bits, or a NaN for a NaN.
bool sameValue(float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) ||
           (std::isnan(a) && std::isnan(b));
}

bool explainedBy(const Mismatch& m, const DiffResult& rerun) {
    return std::any_of(rerun.mismatches.begin(), rerun.mismatches.end(), [&](const Mismatch& r) {
        return r.where == m.where && sameValue(r.expected, m.expected) &&
               sameValue(r.actual, m.actual);
    });
}

}  // namespace

DxilVerdict classifyDxilResult(const DiffResult& dxil, const DiffResult* rerunWithoutMode) {
    switch (dxil.status) {
        case DiffStatus::Agree:
            return DxilVerdict::Agree;
        case DiffStatus::Refused:
        case DiffStatus::Failed:
            return DxilVerdict::NotRun;
        case DiffStatus::Disagree:
            break;
    }
    const DiffResult* rerun = rerunWithoutMode;
    if (rerun == nullptr || rerun->status != DiffStatus::Disagree ||
        rerun->mismatchCount < dxil.mismatchCount || dxil.mismatches.empty())
        return DxilVerdict::Ours;
    for (const Mismatch& m : dxil.mismatches)
        if (!explainedBy(m, *rerun))
            return DxilVerdict::Ours;
    return DxilVerdict::FloatPreservation;
}

DxilVerdict triageDxilResult(const DiffResult& dxil,
                             const std::function<DiffResult()>& rerunWithoutMode) {
    if (dxil.status != DiffStatus::Disagree || !rerunWithoutMode)
        return classifyDxilResult(dxil, nullptr);
    const DiffResult rerun = rerunWithoutMode();
    return classifyDxilResult(dxil, &rerun);
}

void DxilTally::add(DxilVerdict verdict, const DiffResult& dxil) {
    ++shaders;
    values += dxil.compared;
    switch (verdict) {
        case DxilVerdict::Agree:
            ++agree;
            break;
        case DxilVerdict::Ours:
            ++ours;
            break;
        case DxilVerdict::FloatPreservation:
            ++floatPreservation;
            break;
        case DxilVerdict::NotRun:
            ++notRun;
            break;
    }
}

std::string DxilTally::summary(const std::string& corpus) const {
    return fmt::format(
        "{} on DXIL: {} shaders, {} values compared; {} agree, {} disagree (ours), {} put down to "
        "the device (no float-preservation mode from vkd3d), {} not run",
        corpus, shaders, values, agree, ours, floatPreservation, notRun);
}

}  // namespace zushaders::exec
