#include "fxasm_names.h"

#include <fmt/format.h>

namespace fxasm::detail {

const NameTable& vectorOpcodes() {
    static const NameTable table{
        "vector opcode",
        {{"add", 0},           {"mul", 1},           {"max", 2},           {"min", 3},
         {"seq", 4},           {"sgt", 5},           {"sge", 6},           {"sne", 7},
         {"frc", 8},           {"trunc", 9},         {"floor", 10},        {"mad", 11},
         {"cndeq", 12},        {"cndge", 13},        {"cndgt", 14},        {"dp4", 15},
         {"dp3", 16},          {"dp2add", 17},       {"cube", 18},         {"max4", 19},
         {"setp_eq_push", 20}, {"setp_ne_push", 21}, {"setp_gt_push", 22}, {"setp_ge_push", 23},
         {"kill_eq", 24},      {"kill_gt", 25},      {"kill_ge", 26},      {"kill_ne", 27},
         {"dst", 28},          {"maxa", 29}}};
    return table;
}

const NameTable& scalarOpcodes() {
    static const NameTable table{
        "scalar opcode",
        {{"adds", 0},         {"adds_prev", 1},    {"muls", 2},         {"muls_prev", 3},
         {"muls_prev2", 4},   {"maxs", 5},         {"mins", 6},         {"seqs", 7},
         {"sgts", 8},         {"sges", 9},         {"snes", 10},        {"frcs", 11},
         {"truncs", 12},      {"floors", 13},      {"exp", 14},         {"logc", 15},
         {"log", 16},         {"rcpc", 17},        {"rcpf", 18},        {"rcp", 19},
         {"rsqc", 20},        {"rsqf", 21},        {"rsq", 22},         {"maxas", 23},
         {"maxasf", 24},      {"subs", 25},        {"subs_prev", 26},   {"setp_eq", 27},
         {"setp_ne", 28},     {"setp_gt", 29},     {"setp_ge", 30},     {"setp_inv", 31},
         {"setp_pop", 32},    {"setp_clr", 33},    {"setp_rstr", 34},   {"kills_eq", 35},
         {"kills_gt", 36},    {"kills_ge", 37},    {"kills_ne", 38},    {"kills_one", 39},
         {"sqrt", 40},        {"mul_const_0", 42}, {"mul_const_1", 43}, {"add_const_0", 44},
         {"add_const_1", 45}, {"sub_const_0", 46}, {"sub_const_1", 47}, {"sin", 48},
         {"cos", 49},         {"retain_prev", 50}}};
    return table;
}

const NameTable& vertexFormats() {
    static const NameTable table{"vertex format",
                                 {{"8_8_8_8", 6},
                                  {"2_10_10_10", 7},
                                  {"10_11_11", 16},
                                  {"11_11_10", 17},
                                  {"16_16", 25},
                                  {"16_16_16_16", 26},
                                  {"16_16_float", 31},
                                  {"16_16_16_16_float", 32},
                                  {"32", 33},
                                  {"32_32", 34},
                                  {"32_32_32_32", 35},
                                  {"32_float", 36},
                                  {"32_32_float", 37},
                                  {"32_32_32_32_float", 38},
                                  {"32_32_32_float", 57}}};
    return table;
}

const NameTable& usages() {
    static const NameTable table{"usage",
                                 {{"POSITION", 0},
                                  {"BLENDWEIGHT", 1},
                                  {"BLENDINDICES", 2},
                                  {"NORMAL", 3},
                                  {"PSIZE", 4},
                                  {"TEXCOORD", 5},
                                  {"TANGENT", 6},
                                  {"BINORMAL", 7},
                                  {"TESSFACTOR", 8},
                                  {"POSITIONT", 9},
                                  {"COLOR", 10},
                                  {"FOG", 11},
                                  {"DEPTH", 12},
                                  {"SAMPLE", 13}}};
    return table;
}

const NameTable& fetchOpcodes() {
    static const NameTable table{"texture fetch opcode",
                                 {{"sample", 1},
                                  {"bcf", 16},
                                  {"getlod", 17},
                                  {"getgrad", 18},
                                  {"weights", 19},
                                  {"setlod", 24},
                                  {"setgradh", 25},
                                  {"setgradv", 26}}};
    return table;
}

const NameTable& controlFlowOpcodes() {
    static const NameTable table{"control-flow opcode",
                                 {{"nop", 0},
                                  {"exec", 1},
                                  {"exece", 2},
                                  {"cexec", 3},
                                  {"cexece", 4},
                                  {"pexec", 5},
                                  {"pexece", 6},
                                  {"loop", 7},
                                  {"endloop", 8},
                                  {"call", 9},
                                  {"ret", 10},
                                  {"jump", 11},
                                  {"alloc", 12},
                                  {"cexec2", 13},
                                  {"cexece2", 14},
                                  {"marker", 15}}};
    return table;
}

bool isExecFamily(uint32_t opcode) {
    return (opcode >= 1 && opcode <= 6) || opcode == 13 || opcode == 14;
}

const NameTable& textureDims() {
    static const NameTable table{"texture dimension",
                                 {{"1d", 0}, {"2d", 1}, {"3d", 2}, {"cube", 3}}};
    return table;
}

const NameTable& constantSets() {
    static const NameTable table{"register set",
                                 {{"bool", 0}, {"int4", 1}, {"float4", 2}, {"sampler", 3}}};
    return table;
}

const NameTable& constantClasses() {
    static const NameTable table{"constant class",
                                 {{"scalar", 0},
                                  {"vector", 1},
                                  {"matrix_rows", 2},
                                  {"matrix_columns", 3},
                                  {"object", 4},
                                  {"struct", 5}}};
    return table;
}

const NameTable& constantTypes() {
    static const NameTable table{"constant type",
                                 {{"void", 0},
                                  {"bool", 1},
                                  {"int", 2},
                                  {"float", 3},
                                  {"string", 4},
                                  {"texture", 5},
                                  {"texture1d", 6},
                                  {"texture2d", 7},
                                  {"texture3d", 8},
                                  {"texturecube", 9},
                                  {"sampler", 10},
                                  {"sampler1d", 11},
                                  {"sampler2d", 12},
                                  {"sampler3d", 13},
                                  {"samplercube", 14}}};
    return table;
}

const NameTable& allocKinds() {
    static const NameTable table{"alloc kind",
                                 {{"position", 1}, {"interpolators", 2}, {"colors", 2}}};
    return table;
}

uint32_t exportRegister(std::string_view text) {
    static const NameTable aliases = [] {
        NameTable table{"export register", {{"oPos", 62}, {"oMisc", 63}, {"oDepth", 61}}};
        static const char* const kColours[] = {"oC0", "oC1", "oC2", "oC3"};
        for (uint32_t i = 0; i < 4; ++i)
            table.entries.emplace_back(kColours[i], i);
        static const char* const kInterpolators[] = {"o0",  "o1",  "o2",  "o3", "o4",  "o5",
                                                     "o6",  "o7",  "o8",  "o9", "o10", "o11",
                                                     "o12", "o13", "o14", "o15"};
        for (uint32_t i = 0; i < 16; ++i)
            table.entries.emplace_back(kInterpolators[i], i);
        static const char* const kMemory[] = {"memexport32", "memexport33", "memexport34",
                                              "memexport35", "memexport36", "memexport37"};
        for (uint32_t i = 0; i < 6; ++i)
            table.entries.emplace_back(kMemory[i], 32 + i);
        static const char* const kMemoryShort[] = {"memexport0", "memexport1", "memexport2",
                                                   "memexport3", "memexport4", "memexport5"};
        for (uint32_t i = 0; i < 6; ++i)
            table.entries.emplace_back(kMemoryShort[i], 32 + i);
        return table;
    }();
    return nameOrNumber(aliases, text, 63);
}

}  // namespace fxasm::detail
