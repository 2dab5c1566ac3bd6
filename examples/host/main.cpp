// A host renderer's whole path to its shaders, as small as it gets: open the pack the tool made,
// check that it was made for this library and compiler, serve each container met at run time by
// its content hash from the pack, else from the shader cache, else translate, compile and store
// it in the cache for the next start.
//
// host_example --pack <file> --cache <folder> [--dxc <dir>] [--target dxil|spirv] <fxo>...
// prints one line per container: its name, where its shader came from, key and object size.
#include <zushaders/abi.h>
#include <zushaders/cache.h>
#include <zushaders/compiler.h>
#include <zushaders/container.h>
#include <zushaders/pack.h>
#include <zushaders/record.h>
#include <zushaders/translator.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Options {
    std::string pack;
    std::string cache;
    std::string dxc;
    zushaders::CompileTarget target = zushaders::CompileTarget::Spirv;
    std::vector<std::string> containers;
};

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--pack" && hasValue)
            options.pack = argv[++i];
        else if (arg == "--cache" && hasValue)
            options.cache = argv[++i];
        else if (arg == "--dxc" && hasValue)
            options.dxc = argv[++i];
        else if (arg == "--target" && hasValue)
            options.target = std::string(argv[++i]) == "dxil" ? zushaders::CompileTarget::Dxil
                                                              : zushaders::CompileTarget::Spirv;
        else
            options.containers.push_back(arg);
    }
    return !options.pack.empty() && !options.cache.empty() && !options.containers.empty();
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Translates and compiles one container the way the pack command does, and keeps the result in
// the cache. False with the reason in error.
bool buildShader(const std::vector<uint8_t>& bytes, uint64_t key, zushaders::CompileTarget target,
                 zushaders::ShaderCompiler& compiler, const zushaders::ShaderCache& cache,
                 zushaders::ShaderEntry& entry, std::string& error) {
    const zushaders::ContainerParseResult parsed =
        zushaders::parseShaderContainer(bytes.data(), bytes.size());
    if (!parsed.ok) {
        error = "parse: " + parsed.error;
        return false;
    }
    const zushaders::TranslationResult translated =
        zushaders::translateShader(parsed.container, false);
    if (!translated.ok) {
        error = "translate: " + translated.error;
        return false;
    }
    zushaders::CompileResult compiled =
        zushaders::compileHlsl(compiler, translated.hlsl, parsed.container.stage, target);
    if (!compiled.ok) {
        error = "compile: " + compiled.messages;
        return false;
    }
    entry.key = key;
    entry.stage = parsed.container.stage;
    entry.object = std::move(compiled.object);
    entry.record = zushaders::buildShaderRecord(parsed.container, translated, key);
    return cache.store(entry, &error);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fputs(
            "host_example --pack <file> --cache <folder> [--dxc <dir>] "
            "[--target dxil|spirv] <fxo>...\n",
            stderr);
        return 2;
    }
    std::string error;
    if (!zushaders::loadCompilerLibrary(options.dxc, &error)) {
        std::fprintf(stderr, "DXC: %s\n", error.c_str());
        return 1;
    }
    // The key that this library and this compiler give their shaders; the pack and the cache
    // must carry the same one.
    const uint64_t toolchain = zushaders::toolchainKey();

    zushaders::PackReader pack;
    if (!pack.open(options.pack, toolchain, &error)) {
        std::fprintf(stderr, "pack not used: %s\n", error.c_str());
    } else {
        const zushaders::PackMatch match =
            pack.compare(zushaders::kAbiVersion, zushaders::preludeFingerprint(), toolchain);
        if (!match.matches() || pack.target() != options.target) {
            // A pack of another build would hand out shaders this host cannot bind.
            std::fprintf(stderr, "pack not used: made by another translator or compiler\n");
            pack.close();
        }
    }
    zushaders::ShaderCache cache;
    if (!cache.open(options.cache, options.target, toolchain, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    zushaders::ShaderCompiler compiler;  // one per thread that compiles
    int exitCode = 0;
    for (const std::string& path : options.containers) {
        const std::vector<uint8_t> bytes = readFile(path);
        const uint64_t key = zushaders::containerContentHash(bytes.data(), bytes.size());
        zushaders::ShaderEntry entry;
        const char* source = "pack";
        if (!pack.load(key, entry)) {
            source = "cache";
            if (!cache.load(key, entry)) {
                source = "compiled";
                if (!buildShader(bytes, key, options.target, compiler, cache, entry, error)) {
                    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
                    exitCode = 1;
                    continue;
                }
            }
        }
        std::printf("%s: %s %016" PRIX64 " %zu bytes\n", path.c_str(), source, key,
                    entry.object.size());
    }
    return exitCode;
}
