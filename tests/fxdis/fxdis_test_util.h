// Helpers of the disassembler tests: files, the real-shader folder and the round-trip check.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fxasm.h"
#include "fxdis.h"
#include "shader_pipeline.h"

namespace fxdistest {

using zutest::realShaderDir;

inline bool readBytes(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Disassembles, reassembles and compares; the failure shows the text.
inline ::testing::AssertionResult roundTrips(const std::vector<uint8_t>& bytes,
                                             std::string* textOut = nullptr) {
    fxdis::DisassembleResult text = fxdis::disassemble(bytes);
    if (textOut != nullptr)
        *textOut = text.text;
    if (!text.ok)
        return ::testing::AssertionFailure() << text.error << "\n" << text.text;
    fxasm::AssembleResult again = fxasm::assemble(text.text);
    if (!again.ok)
        return ::testing::AssertionFailure() << again.error << "\n" << text.text;
    if (again.bytes != bytes) {
        size_t at = 0;
        while (at < again.bytes.size() && at < bytes.size() && again.bytes[at] == bytes[at])
            ++at;
        return ::testing::AssertionFailure()
               << "reassembled " << again.bytes.size() << " bytes for " << bytes.size()
               << ", first difference at " << at << "\n"
               << text.text;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace fxdistest
