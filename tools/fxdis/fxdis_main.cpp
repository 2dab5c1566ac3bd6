// fxdis FILE.fxo: prints a shader container as fxasm text on standard output.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fxdis.h"

int main(int argc, char** argv) {
    // An argument that begins with '-' gets the usage text and exit code 2, so a file named -a.fxo
    // has to be given as ./-a.fxo.
    if (argc != 2 || std::string_view(argv[1]).empty() || argv[1][0] == '-') {
        std::fputs("usage: fxdis FILE.fxo\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> bytes;
    if (in)
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A failed open sets failbit but not eofbit; an empty file passes and reaches disassemble as
    // zero bytes.
    if (!in && !in.eof()) {
        std::fprintf(stderr, "fxdis: cannot read %s\n", argv[1]);
        return 1;
    }
    fxdis::DisassembleResult result = fxdis::disassemble(bytes);
    if (!result.ok) {
        std::fprintf(stderr, "fxdis: %s: %s\n", argv[1], result.error.c_str());
        return 1;
    }
    std::fwrite(result.text.data(), 1, result.text.size(), stdout);
    // Flushing here lets a write error on buffered output reach the exit code.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
