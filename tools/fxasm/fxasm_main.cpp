// fxasm IN.fxasm -o OUT.fxo: assembles one test shader text into its container bytes.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "fxasm.h"

namespace {

int usage() {
    std::fputs("usage: fxasm IN.fxasm -o OUT.fxo\n", stderr);
    return 2;
}

int failure(const std::string& message) {
    std::fprintf(stderr, "fxasm: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string input, output;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-o") {
            if (i + 1 >= argc || !output.empty())
                return usage();
            output = argv[++i];
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return usage();
        } else if (input.empty()) {
            input = arg;
        } else {
            return usage();
        }
    }
    if (input.empty() || output.empty())
        return usage();

    std::ifstream in(input, std::ios::binary);
    if (!in)
        return failure("cannot read " + input);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return failure("cannot read " + input);

    fxasm::AssembleResult result = fxasm::assemble(text);
    if (!result.ok)
        return failure(result.error);

    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(result.bytes.data()),
              static_cast<std::streamsize>(result.bytes.size()));
    out.close();
    if (!out)
        return failure("cannot write " + output);
    return 0;
}
