// Whole-file helpers shared by the commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace wbshaders {

// The file's bytes unchanged. A file that cannot be opened or read gives an empty result and no
// message: the next step (the container reader or the compiler) reports the missing data.
std::vector<uint8_t> readWholeFile(const std::filesystem::path& path);

}  // namespace wbshaders
