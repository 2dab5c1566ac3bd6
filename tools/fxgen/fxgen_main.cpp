// fxgen --seed S --count N --out FOLDER [--first K] [--text]
// Writes NAME.fxo for shaders K to K+N-1 of seed S (and NAME.fxasm with --text).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "fxgen.h"

namespace {

constexpr const char* kUsage =
    "usage: fxgen --seed S --count N --out FOLDER [--first K] [--text]\n"
    "  writes the containers K..K+N-1 of seed S as FOLDER/NAME.fxo;\n"
    "  --text also writes their assembler text as FOLDER/NAME.fxasm\n";

// Accepts the text only when strtoull consumes all of it, and leaves value untouched on failure.
// Base 0 lets the prefix pick the base: 16 and 0x10 both give 16, while 010 gives 8. A leading
// minus is refused up front because strtoull would wrap -1 to the largest value. A null text
// stands for an option at the end of the command line.
bool parseNumber(const char* text, uint64_t& value) {
    if (text == nullptr || *text == '\0' || *text == '-')
        return false;
    char* end = nullptr;
    // strtoull reports overflow through errno and never clears it, so an old error has to be
    // removed first.
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0')
        return false;
    value = v;
    return true;
}

bool writeFile(const std::filesystem::path& path, const void* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    bool ok = std::fwrite(data, 1, size, file) == size;
    // fclose comes first so that the file is closed even after a short write; it also reports
    // buffered data that could not be written.
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t seed = 0, count = 0, first = 0;
    bool haveSeed = false, haveCount = false, text = false;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // A number that does not parse makes this condition false, so the option falls through to
        // the last branch and is reported by name as a bad argument.
        if (arg == "--seed" && parseNumber(value, seed)) {
            haveSeed = true;
            ++i;
        } else if (arg == "--count" && parseNumber(value, count)) {
            haveCount = true;
            ++i;
        } else if (arg == "--first" && parseNumber(value, first)) {
            ++i;
        } else if (arg == "--out" && value != nullptr && *value != '\0') {
            out = value;
            ++i;
        } else if (arg == "--text") {
            text = true;
        } else {
            std::fprintf(stderr, "fxgen: bad argument '%s'\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (!haveSeed || !haveCount || out.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    if (ec) {
        std::fprintf(stderr, "fxgen: cannot create folder %s: %s\n", out.c_str(),
                     ec.message().c_str());
        return 1;
    }
    for (uint64_t n = 0; n < count; ++n) {
        fxgen::GeneratedShader shader = fxgen::generateShader(seed, first + n);
        std::filesystem::path base = std::filesystem::path(out) / shader.name;
        // The text is written before the result is checked, so with --text a source that the
        // assembler refused stays on disk to be looked at.
        if (text) {
            std::filesystem::path textPath = base;
            // += joins without a separator; / would make the suffix a file name of its own.
            textPath += ".fxasm";
            if (!writeFile(textPath, shader.source.data(), shader.source.size())) {
                std::fprintf(stderr, "fxgen: cannot write %s\n", textPath.c_str());
                return 1;
            }
        }
        if (!shader.ok) {
            std::fprintf(stderr, "fxgen: %s: the assembler refused the generated text: %s\n",
                         shader.name.c_str(), shader.error.c_str());
            return 1;
        }
        std::filesystem::path fxoPath = base;
        fxoPath += ".fxo";
        if (!writeFile(fxoPath, shader.bytes.data(), shader.bytes.size())) {
            std::fprintf(stderr, "fxgen: cannot write %s\n", fxoPath.c_str());
            return 1;
        }
    }
    return 0;
}
