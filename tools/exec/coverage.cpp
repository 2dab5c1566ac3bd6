/*
 * Counts in how many runs each instruction feature was executed and in how many it was live, and
 * reports the gaps. A fixed list of entries, built once, gives the features their names and
 * families; the counters are indexed by feature number alone. Runs come in through add, or through
 * merge from another Coverage, and neverLive and table then join the counters with the entries.
 */
#include "exec/coverage.h"

#include <zushaders/abi.h>

#include <fmt/format.h>

#include "translator/microcode.h"
#include "translator/opcodes.h"

namespace zushaders::exec {

namespace {

using namespace interp::feature;

// The entries of one family must stay next to each other, because table() starts a new heading
// whenever the family changes. Opcodes without a name in the tables are skipped, yet the index
// still counts them, so feature numbers stay base plus opcode.
std::vector<CoverageEntry> makeEntries() {
    std::vector<CoverageEntry> entries;
    for (uint32_t op = 0; op < xenos::kVectorOpcodes.size(); ++op)
        if (const char* name = xenos::kVectorOpcodes[op].name)
            entries.push_back({CoverageFamily::VectorOpcode, name, kVectorOpcode + op});
    for (uint32_t op = 0; op < xenos::kScalarOpcodes.size(); ++op)
        if (const char* name = xenos::kScalarOpcodes[op].name)
            entries.push_back({CoverageFamily::ScalarOpcode, name, kScalarOpcode + op});
    static constexpr std::pair<uint32_t, const char*> kFetches[] = {
        {xenos::kFetchVertex, "vfetch"},           {xenos::kFetchTexture, "sample"},
        {xenos::kFetchBorderColorFraction, "bcf"}, {xenos::kFetchComputedLod, "getlod"},
        {xenos::kFetchGradients, "getgrad"},       {xenos::kFetchWeights, "weights"},
        {xenos::kFetchSetLod, "setlod"},           {xenos::kFetchSetGradientsH, "setgradh"},
        {xenos::kFetchSetGradientsV, "setgradv"},
    };
    // The fourth value is the required flag: false for bcf alone, so neverLive() does not list it.
    // Entries built without that value keep the default of true.
    for (const auto& [op, name] : kFetches)
        entries.push_back({CoverageFamily::Fetch, name, kTextureFetch + op,
                           op != xenos::kFetchBorderColorFraction});
    // The names must stay in the order of the feature numbers that start at kTexture1D, since d
    // serves as both index and offset.
    static constexpr const char* kDims[] = {"1d", "2d", "3d", "cube"};
    for (uint32_t d = 0; d < 4; ++d)
        entries.push_back({CoverageFamily::Fetch, fmt::format("dim {}", kDims[d]), kTexture1D + d});
    entries.push_back({CoverageFamily::Fetch, "computed_lod", kComputedLod});
    entries.push_back({CoverageFamily::Fetch, "register_lod", kRegisterLod});
    entries.push_back({CoverageFamily::Fetch, "register_grad", kRegisterGradients});
    entries.push_back({CoverageFamily::Fetch, "unnorm", kUnnormalized});
    // The feature offset is the format's own number, not its position in the table.
    for (const VertexFormatInfo& format : kVertexFormats)
        entries.push_back(
            {CoverageFamily::VertexFormat, format.name, kVertexFormat + format.format});
    static constexpr std::pair<uint32_t, const char*> kModifiers[] = {
        {kNegate, "-x"},
        {kAbsolute, "|r|"},
        {kAbsoluteConstants, "absconst"},
        {kVectorSaturate, "vsat"},
        {kScalarSaturate, "ssat"},
        {kPredicated, "pred"},
        {kSwizzle, "swizzle"},
        {kExportBoth, "export of both halves"},
    };
    for (const auto& [f, name] : kModifiers)
        entries.push_back({CoverageFamily::Modifier, name, f});
    static constexpr std::pair<uint32_t, const char*> kAddressing[] = {
        {kRelativeRegister, "r[n + aL]"},    {kRelativeDestination, "destination r[n + aL]"},
        {kRelativeConstantA0, "c[n + a0]"},  {kRelativeConstantAL, "c[n + aL]"},
        {kRelativeFetch, "fetch r[n + aL]"},
    };
    for (const auto& [f, name] : kAddressing)
        entries.push_back({CoverageFamily::Addressing, name, f});
    static constexpr std::pair<uint32_t, const char*> kFlow[] = {
        {kBoolClause, "cexec"},    {kPredClause, "pexec"},
        {kLoop, "loop"},           {kPredicatedBreak, "endloop pbreak"},
        {kCall, "call"},           {kBoolJump, "jump on a bool"},
        {kPredJump, "jump on p0"},
    };
    for (const auto& [f, name] : kFlow)
        entries.push_back({CoverageFamily::ControlFlow, name, f});
    return entries;
}

}  // namespace

// The list lives until the program ends and is not changed after it is built, so the pointers that
// neverLive() hands out stay valid.
const std::vector<CoverageEntry>& coverageEntries() {
    static const std::vector<CoverageEntry> entries = makeEntries();
    return entries;
}

// Indexed by the enum value, so the names must follow the order of CoverageFamily; a new family
// needs a name here too.
const char* familyName(CoverageFamily family) {
    static constexpr const char* kNames[] = {"vector opcode", "scalar opcode", "fetch",
                                             "vertex format", "modifier",      "addressing",
                                             "control flow"};
    return kNames[static_cast<int>(family)];
}

// A run adds at most one to a feature's counters, however often its instructions used the feature.
void Coverage::add(const interp::Features& executed, const interp::Features& live) {
    ++runs_;
    for (uint32_t f = 0; f < kCount; ++f) {
        executed_[f] += executed[f] ? 1 : 0;
        live_[f] += live[f] ? 1 : 0;
    }
}

// Plain sums, so separately gathered counts give the same result as adding all their runs to one
// object. Merging the same counts twice counts those runs twice.
void Coverage::merge(const Coverage& other) {
    runs_ += other.runs_;
    for (uint32_t f = 0; f < kCount; ++f) {
        executed_[f] += other.executed_[f];
        live_[f] += other.live_[f];
    }
}

// A family listed twice in the argument yields its missing entries twice, and an empty list yields
// none.
std::vector<const CoverageEntry*> Coverage::neverLive(
    const std::vector<CoverageFamily>& families) const {
    std::vector<const CoverageEntry*> missing;
    for (const CoverageEntry& entry : coverageEntries())
        for (CoverageFamily family : families)
            if (entry.family == family && entry.required && live_[entry.feature] == 0)
                missing.push_back(&entry);
    return missing;
}

std::string Coverage::table() const {
    std::string text = fmt::format(
        "coverage of {} runs: runs that executed / reached a compared "
        "value\n",
        runs_);
    const std::vector<CoverageEntry>& entries = coverageEntries();
    // This loop has no step of its own: the inner loop moves i past one family. It always advances
    // at least once, since the first entry's family is the one being compared.
    for (size_t i = 0; i < entries.size();) {
        const CoverageFamily family = entries[i].family;
        size_t live = 0, count = 0;
        // The rows are collected apart because the family's heading goes above them but needs
        // totals known only after the last row.
        std::string rows;
        for (; i < entries.size() && entries[i].family == family; ++i) {
            const CoverageEntry& e = entries[i];
            ++count;
            // Entries that are not required count in both totals, so a family can fall short of
            // full while neverLive() reports nothing for it.
            live += live_[e.feature] != 0 ? 1 : 0;
            // A feature executed in 5 runs but live in none shows 5 and 0, marked NEVER LIVE if it
            // is required.
            rows += fmt::format("  {:<24} {:>7} {:>7}{}\n", e.name, executed_[e.feature],
                                live_[e.feature],
                                live_[e.feature] != 0 ? ""
                                : e.required          ? "  NEVER LIVE"
                                                      : "  not modelled");
        }
        text += fmt::format("{}: {} of {} live\n", familyName(family), live, count);
        text += rows;
    }
    return text;
}

}  // namespace zushaders::exec
