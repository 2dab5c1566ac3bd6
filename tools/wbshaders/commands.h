// The wbshaders commands. Streams are parameters so tests can run them in-process.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace wbshaders {

// args[0] is the program name. Returns the process exit code.
int runMain(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace wbshaders
