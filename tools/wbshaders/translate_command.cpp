#include "commands.h"
#include "file_io.h"
#include "zushaders/container.h"
#include "zushaders/translator.h"

namespace wbshaders {

int translateCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    if (args.size() < 3) {
        std::fputs("translate <file.fxo>\n", err);
        return 2;
    }
    std::string readError;
    std::vector<uint8_t> bytes = readWholeFile(args[2], &readError);
    if (!readError.empty()) {
        std::fprintf(err, "parse: %s\n", readError.c_str());
        return 1;
    }
    zushaders::ContainerParseResult parsed =
        zushaders::parseShaderContainer(bytes.empty() ? nullptr : bytes.data(), bytes.size());
    if (!parsed.ok) {
        std::fprintf(err, "parse: %s\n", parsed.error.c_str());
        return 1;
    }
    zushaders::TranslationResult translated = zushaders::translateShader(parsed.container, false);
    if (!translated.ok) {
        std::fprintf(err, "translate: %s\n", translated.error.c_str());
        return 1;
    }
    std::fwrite(translated.hlsl.data(), 1, translated.hlsl.size(), out);
    // A full disk or a closed pipe must not pass for a translated shader.
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fputs("cannot write the HLSL to standard output\n", err);
        return 1;
    }
    for (const std::string& warning : translated.bindings.warnings) {
        std::fprintf(err, "warning: %s\n", warning.c_str());
    }
    return 0;
}

}  // namespace wbshaders
