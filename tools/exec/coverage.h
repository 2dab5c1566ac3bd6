// The coverage of a set of differential runs: for every instruction feature (instruction_features.h
// of the interpreter), in how many runs it was executed and in how many it reached a value that was
// compared with the device. The entries are drawn from the opcode and vertex format tables, so
// a new opcode or format is a new row.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "instruction_features.h"

namespace zushaders::exec {

enum class CoverageFamily : uint8_t {
    VectorOpcode,
    ScalarOpcode,
    Fetch,
    VertexFormat,
    Modifier,
    Addressing,
    ControlFlow,
};

struct CoverageEntry {
    CoverageFamily family;
    std::string name;  // the assembler's name: "rcpf", "32_32_float", "c[n + a0]"
    uint32_t feature;  // interp::feature::*
    // Whether the corpus must make it live: not for what the translator does not model (it
    // warns and writes zeros, and the generator leaves it out).
    bool required = true;
};

// Every row of the table, family by family.
const std::vector<CoverageEntry>& coverageEntries();
const char* familyName(CoverageFamily family);

class Coverage {
public:
    // One run's features: those it executed and those that reached a compared value.
    void add(const interp::Features& executed, const interp::Features& live);
    void merge(const Coverage& other);

    uint64_t runs() const { return runs_; }
    uint64_t executed(uint32_t feature) const { return executed_[feature]; }
    uint64_t live(uint32_t feature) const { return live_[feature]; }

    // The required entries of these families that no run made live.
    std::vector<const CoverageEntry*> neverLive(const std::vector<CoverageFamily>& families) const;
    // The table: one line per entry, "family name executed live", and a line per family with
    // how many of its entries were live.
    std::string table() const;

private:
    uint64_t runs_ = 0;
    std::array<uint64_t, interp::feature::kCount> executed_{};
    std::array<uint64_t, interp::feature::kCount> live_{};
};

}  // namespace zushaders::exec
