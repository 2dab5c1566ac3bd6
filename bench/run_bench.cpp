// The run batch on a generated corpus: generates N containers, runs `wbshaders run` on them
// in-process and prints the throughput, the parallel efficiency, the translation's share of
// the step time and the peak memory of the process.
//
//   run_bench [--count N] [--seed S] [--jobs J] [--dxc DIR] [--no-compile] [--keep DIR]
//
// The compiler folder defaults to WBSHADERS_TEST_DXC, else the library's compiler search; without a
// compiler there (or with --no-compile) the run uses --no-dxil --no-spirv and reports translation
// alone.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "fxgen.h"
#include "platform/platform.h"
#include "zushaders/compiler.h"

namespace {

namespace fs = std::filesystem;

struct Settings {
    uint64_t count = 2000;
    uint64_t seed = 1;
    unsigned jobs = 0;
    std::string dxc;
    bool compile = true;
    std::string keep;
};

struct Totals {
    size_t rows = 0;
    size_t ok = 0;
    size_t isSigned = 0;
    double translateMs = 0;
    double dxilMs = 0;
    double spirvMs = 0;
    std::string firstFailure;
};

bool parseArguments(int argc, char** argv, Settings& s) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--no-compile") {
            s.compile = false;
        } else if (value == nullptr) {
            return false;
        } else if (arg == "--count") {
            s.count = std::strtoull(value, nullptr, 10);
            ++i;
        } else if (arg == "--seed") {
            s.seed = std::strtoull(value, nullptr, 0);
            ++i;
        } else if (arg == "--jobs") {
            s.jobs = unsigned(std::strtoul(value, nullptr, 10));
            ++i;
        } else if (arg == "--dxc") {
            s.dxc = value;
            ++i;
        } else if (arg == "--keep") {
            s.keep = value;
            ++i;
        } else {
            return false;
        }
    }
    return s.count > 0;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sums the step times of results.tsv (columns 7-9: translate_ms, dxil_ms, spirv_ms).
Totals readResults(const fs::path& path) {
    Totals t;
    std::istringstream lines(readText(path));
    std::string line;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> f;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '\t'))
            f.push_back(cell);
        if (f.size() < 10)
            continue;
        ++t.rows;
        if (f[2] == "ok")
            ++t.ok;
        else if (t.firstFailure.empty())
            t.firstFailure = f[0] + ": " + f[2] + ": " + (f.size() > 10 ? f[10] : "");
        t.isSigned += f[6] == "1";
        t.translateMs += std::strtod(f[7].c_str(), nullptr);
        t.dxilMs += std::strtod(f[8].c_str(), nullptr);
        t.spirvMs += std::strtod(f[9].c_str(), nullptr);
    }
    return t;
}

std::string readStream(std::FILE* file) {
    std::string text;
    std::rewind(file);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

// The pool's wall time from the summary line "Run time %.2f s (wall), ...".
double poolSeconds(const std::string& summary) {
    size_t at = summary.find("Run time ");
    return at == std::string::npos ? 0.0 : std::strtod(summary.c_str() + at + 9, nullptr);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;  // kilobytes on Linux
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    if (!parseArguments(argc, argv, s)) {
        std::fputs(
            "usage: run_bench [--count N] [--seed S] [--jobs J] [--dxc DIR] [--no-compile] "
            "[--keep DIR]\n",
            stderr);
        return 2;
    }
    if (s.jobs == 0)
        s.jobs = zushaders::platform::processAffinityCount();
    if (s.jobs == 0)
        s.jobs = 1;
    if (s.dxc.empty())
        s.dxc = zushaders::findCompilerPlace("WBSHADERS_TEST_DXC");
    if (s.compile && zushaders::compilerLibraryInFolder(s.dxc).empty()) {
        std::printf("no compiler library in %s: translation only\n", s.dxc.c_str());
        s.compile = false;
    }

    std::error_code ec;
    fs::path root = s.keep.empty() ? fs::temp_directory_path() /
                                         ("wbshaders-run-bench-" + std::to_string(::getpid()))
                                   : fs::path(s.keep);
    fs::path input = root / "fxo";
    fs::path output = root / "out";
    fs::remove_all(output, ec);
    fs::create_directories(input, ec);
    if (ec) {
        std::fprintf(stderr, "run_bench: cannot create %s: %s\n", input.c_str(),
                     ec.message().c_str());
        return 1;
    }

    auto generationStart = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < s.count; ++i) {
        fxgen::GeneratedShader shader = fxgen::generateShader(s.seed, i);
        if (!shader.ok) {
            std::fprintf(stderr, "run_bench: %s: %s\n", shader.name.c_str(), shader.error.c_str());
            return 1;
        }
        std::ofstream(input / (shader.name + ".fxo"), std::ios::binary)
            .write(reinterpret_cast<const char*>(shader.bytes.data()),
                   std::streamsize(shader.bytes.size()));
    }
    double generationSeconds = secondsSince(generationStart);
    long peakBeforeRun = peakMegabytes();

    // Every run compiles afresh: a cache would time the disk, not the compiler.
    std::vector<std::string> args = {
        "wbshaders",     "run",    input.string(),         "--out",
        output.string(), "--jobs", std::to_string(s.jobs), "--no-cache"};
    if (s.compile) {
        args.push_back("--dxc");
        args.push_back(s.dxc);
    } else {
        args.push_back("--no-dxil");
        args.push_back("--no-spirv");
    }
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    auto runStart = std::chrono::steady_clock::now();
    int exitCode = wbshaders::runMain(args, out, err);
    double commandSeconds = secondsSince(runStart);
    std::string summary = readStream(out);
    std::string errors = readStream(err);
    Totals t = readResults(output / "results.tsv");
    double pool = poolSeconds(summary);
    if (pool <= 0)
        pool = commandSeconds;

    std::printf("%s", summary.c_str());
    if (exitCode != 0)
        std::printf("run exit code %d: %s", exitCode, errors.c_str());
    double stepMs = t.translateMs + t.dxilMs + t.spirvMs;
    std::printf("\ncorpus: %llu containers (seed %llu), generated in %.2f s\n",
                static_cast<unsigned long long>(s.count), static_cast<unsigned long long>(s.seed),
                generationSeconds);
    std::printf("rows ok: %zu of %zu%s%s\n", t.ok, t.rows,
                t.firstFailure.empty() ? "" : "; first failure ", t.firstFailure.c_str());
    std::printf("run: %.2f s pool wall, %.2f s whole command, %u threads, %s\n", pool,
                commandSeconds, s.jobs, s.compile ? "DXIL and SPIR-V" : "no compilation");
    std::printf("containers per second: %.1f\n", double(t.rows) / pool);
    if (s.compile) {
        std::printf("signed DXIL objects: %zu\n", t.isSigned);
        std::printf("parallel efficiency: %.3f (step time %.1f s / (%.2f s x %u threads))\n",
                    stepMs / 1000.0 / (pool * s.jobs), stepMs / 1000.0, pool, s.jobs);
        std::printf("translation share of step time: %.3f%% (%.2f s of %.1f s)\n",
                    100.0 * t.translateMs / stepMs, t.translateMs / 1000.0, stepMs / 1000.0);
    } else {
        std::printf(
            "translated containers per second per thread: %.1f (wall); %.1f (translation "
            "time alone)\n",
            double(t.rows) / pool / s.jobs,
            t.translateMs > 0 ? double(t.rows) / (t.translateMs / 1000.0) : 0.0);
    }
    long peak = peakMegabytes();
    std::printf("peak memory (maxrss): %ld MB (%ld MB before the run)\n", peak, peakBeforeRun);

    if (s.keep.empty())
        fs::remove_all(root, ec);
    return exitCode == 0 && t.ok == t.rows && t.rows == s.count ? 0 : 1;
}
