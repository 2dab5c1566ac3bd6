#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return wbshaders::runMain(args, stdout, stderr);
}
