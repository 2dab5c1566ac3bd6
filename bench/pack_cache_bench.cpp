// What compiling each text once and the persistent compile cache save `pack`, measured in one
// run with the real DXC: wall times of whole pack commands, in-process, on
//   - the real console shaders (WBSHADERS_REAL_SHADERS, else ../shared/real-shaders), and
//   - a generated corpus with a given share of duplicate texts (default 384 of 665, the share
//     of a real game's corpus: 281 distinct texts),
// each packed with sharing against without it (no cache), then with a cold cache, a warm cache
// on the unchanged corpus, and a warm cache after 1% of the containers changed.
//
//   pack_cache_bench [--distinct N] [--copies N] [--seed S] [--jobs J] [--dxc DIR]
//                    [--real DIR] [--target dxil|spv] [--rounds N]
// The sharing comparison alternates N rounds (default 2) and keeps the best time of each side.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "commands.h"
#include "compiler_link.h"
#include "fxgen.h"
#include "options.h"
#include "pack_batch.h"
#include "platform/platform.h"
#include "zushaders/compiler.h"

namespace {

namespace fs = std::filesystem;

struct Settings {
    uint64_t distinct = 281;
    uint64_t copies = 384;
    uint64_t seed = 7;
    unsigned jobs = 0;
    std::string dxc;
    std::string real;
    std::string target = "spv";
    unsigned rounds = 2;
};

bool parseArguments(int argc, char** argv, Settings& s) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const char* value = argv[i + 1];
        if (arg == "--distinct")
            s.distinct = std::strtoull(value, nullptr, 10);
        else if (arg == "--copies")
            s.copies = std::strtoull(value, nullptr, 10);
        else if (arg == "--seed")
            s.seed = std::strtoull(value, nullptr, 0);
        else if (arg == "--jobs")
            s.jobs = unsigned(std::strtoul(value, nullptr, 10));
        else if (arg == "--dxc")
            s.dxc = value;
        else if (arg == "--real")
            s.real = value;
        else if (arg == "--target")
            s.target = value;
        else if (arg == "--rounds")
            s.rounds = std::max(1u, unsigned(std::strtoul(value, nullptr, 10)));
        else
            return false;
    }
    return argc % 2 == 1 && s.distinct > 0;
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct Timed {
    double seconds = 0;
    std::string compiledLine;
    bool ok = false;
};

// One whole pack command in this process; share off compiles every container's text anew.
Timed timePack(const Settings& s, const fs::path& input, const fs::path& pack,
               const std::string& cache, bool share) {
    std::vector<std::string> args = {"wbshaders",   "pack",   input.string(),         "--out",
                                     pack.string(), "--jobs", std::to_string(s.jobs), "--target",
                                     s.target};
    if (cache.empty()) {
        args.push_back("--no-cache");
    } else {
        args.push_back("--cache");
        args.push_back(cache);
    }
    wbshaders::PackOptions options;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Timed timed;
    if (wbshaders::parsePackOptions(args, s.jobs, options, err)) {
        options.shareCompilations = share;
        const auto start = std::chrono::steady_clock::now();
        timed.ok = wbshaders::packBatch(options, out, err) == 0;
        timed.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::rewind(out);
    char line[512];
    while (std::fgets(line, sizeof(line), out) != nullptr) {
        if (std::string(line).rfind("compiled ", 0) == 0) {
            timed.compiledLine = line;
            timed.compiledLine.pop_back();
        }
    }
    std::rewind(err);
    while (std::fgets(line, sizeof(line), err) != nullptr)
        std::fprintf(stderr, "  %s", line);
    std::fclose(out);
    std::fclose(err);
    return timed;
}

bool sameBytes(const fs::path& a, const fs::path& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    return std::equal(std::istreambuf_iterator<char>(x), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(y), std::istreambuf_iterator<char>());
}

void report(const char* what, const Timed& timed) {
    std::printf("  %-34s %8.2f s  %s%s\n", what, timed.seconds, timed.compiledLine.c_str(),
                timed.ok ? "" : "  (FAILED)");
}

// The sharing comparison and the three cache figures for one corpus folder. changeOnePercent
// rewrites 1% of the containers (at least one) with other shaders.
bool measureCorpus(const Settings& s, const char* name, const fs::path& input, const fs::path& work,
                   const std::function<size_t()>& changeOnePercent) {
    std::printf("%s (%s):\n", name, input.c_str());
    // Alternating rounds, the best of each: a shared machine's load changes from one to the next.
    Timed unshared, shared;
    for (unsigned round = 0; round < s.rounds; ++round) {
        const Timed a = timePack(s, input, work / "unshared.pack", "", false);
        const Timed b = timePack(s, input, work / "shared.pack", "", true);
        if (round == 0 || a.seconds < unshared.seconds)
            unshared = a;
        if (round == 0 || b.seconds < shared.seconds)
            shared = b;
    }
    report("without sharing, no cache", unshared);
    report("with sharing, no cache", shared);
    const fs::path cache = work / "cache";
    const Timed cold = timePack(s, input, work / "cold.pack", cache.string(), true);
    report("cold cache", cold);
    Timed warm;
    for (int i = 0; i < 3; ++i) {  // the best of three: the disk cache is warm after the first
        Timed again = timePack(s, input, work / "warm.pack", cache.string(), true);
        if (i == 0 || again.seconds < warm.seconds)
            warm = again;
    }
    report("warm cache, unchanged corpus", warm);
    const size_t changed = changeOnePercent();
    const Timed partly = timePack(s, input, work / "changed.pack", cache.string(), true);
    report("warm cache, 1% changed", partly);

    const bool identical = sameBytes(work / "unshared.pack", work / "shared.pack") &&
                           sameBytes(work / "shared.pack", work / "cold.pack") &&
                           sameBytes(work / "cold.pack", work / "warm.pack");
    std::printf("  packs byte-identical with and without sharing and cache: %s\n",
                identical ? "yes" : "NO");
    std::printf("  sharing speed-up: %.2fx (target >= 2x where texts repeat)\n",
                unshared.seconds / shared.seconds);
    std::printf("  warm / cold: %.2f%% (target <= 3%%)\n", 100 * warm.seconds / cold.seconds);
    std::printf("  1%% changed (%zu containers) / cold: %.2f%% (target <= 5%%)\n\n", changed,
                100 * partly.seconds / cold.seconds);
    return unshared.ok && shared.ok && cold.ok && warm.ok && partly.ok && identical;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    if (!parseArguments(argc, argv, s)) {
        std::fputs(
            "usage: pack_cache_bench [--distinct N] [--copies N] [--seed S] [--jobs J] [--dxc "
            "DIR] [--real DIR] [--target dxil|spv] [--rounds N]\n",
            stderr);
        return 2;
    }
    if (s.jobs == 0)
        s.jobs = std::max(1u, zushaders::platform::processAffinityCount());
    if (s.dxc.empty())
        s.dxc = zushaders::findCompilerPlace("WBSHADERS_TEST_DXC");
    if (s.real.empty()) {
        const char* env = std::getenv("WBSHADERS_REAL_SHADERS");
        s.real = env != nullptr && *env != '\0' ? env : "../shared/real-shaders";
    }
    std::string message;
    if (!wbshaders::loadCompiler(s.dxc, message)) {
        std::printf("no compiler in %s (%s): nothing to measure\n", s.dxc.c_str(), message.c_str());
        return 0;
    }

    const fs::path root =
        fs::temp_directory_path() / ("wbshaders-pack-cache-bench-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::create_directories(root, ec);
    std::printf("pack_cache_bench: target %s, %u threads, %s\n\n", s.target.c_str(), s.jobs,
                message.empty() ? "DXC loaded" : message.c_str());
    bool ok = true;

    // The real shaders, copied so that changing some does not touch the originals.
    const fs::path realCopy = root / "real" / "fxo";
    std::vector<fs::path> realFiles;
    for (const auto& entry : fs::directory_iterator(s.real, ec)) {
        if (entry.path().extension() == ".fxo")
            realFiles.push_back(entry.path());
    }
    std::sort(realFiles.begin(), realFiles.end());
    if (!realFiles.empty()) {
        fs::create_directories(realCopy, ec);
        for (const fs::path& file : realFiles)
            fs::copy_file(file, realCopy / file.filename(), ec);
        ok &= measureCorpus(s, "real shaders", realCopy, root / "real", [&] {
            // A changed shader is a new text under the old name.
            const size_t count = std::max<size_t>(1, realFiles.size() / 100);
            for (size_t i = 0; i < count; ++i)
                writeFile(realCopy / realFiles[i].filename(),
                          fxgen::generateShader(s.seed + 1, i).bytes);
            return count;
        });
    } else {
        std::printf("no real shaders in %s\n\n", s.real.c_str());
    }

    // The generated corpus: distinct shaders, then copies of them under other names.
    const fs::path generated = root / "gen" / "fxo";
    fs::create_directories(generated, ec);
    std::vector<std::string> names;
    for (uint64_t i = 0; i < s.distinct; ++i) {
        fxgen::GeneratedShader shader = fxgen::generateShader(s.seed, i);
        writeFile(generated / (shader.name + ".fxo"), shader.bytes);
        names.push_back(shader.name);
    }
    for (uint64_t k = 0; k < s.copies; ++k) {
        const uint64_t of = (k * 7919) % s.distinct;
        fs::copy_file(generated / (names[of] + ".fxo"),
                      generated / (names[of] + "_copy" + std::to_string(k) + ".fxo"), ec);
    }
    const uint64_t total = s.distinct + s.copies;
    std::printf("generated corpus: %llu containers, %llu distinct texts (%.1f%% duplicates)\n",
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(s.distinct),
                100.0 * double(s.copies) / double(total));
    ok &= measureCorpus(s, "generated corpus", generated, root / "gen", [&] {
        const size_t count = std::max<size_t>(1, total / 100);
        for (size_t i = 0; i < count; ++i) {
            fxgen::GeneratedShader other = fxgen::generateShader(s.seed, s.distinct + i);
            writeFile(generated / (names[(i * 37) % names.size()] + ".fxo"), other.bytes);
        }
        return count;
    });

    fs::remove_all(root, ec);
    return ok ? 0 : 1;
}
