#include "real_dxc.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/platform.h"
#include "zushaders/compiler.h"

namespace zutest {

namespace fs = std::filesystem;

namespace {

std::string safeFileStem(std::string_view name) {
    std::string stem;
    for (char c : name) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
        stem.push_back(keep ? c : '_');
    }
    if (stem.empty())
        stem = "shader";
    if (stem.size() > 80)
        stem.resize(80);
    return stem;
}

// A path prefix no other thread or process uses: pid, thread number and a counter.
fs::path uniqueTempBase(std::string_view name) {
    static std::atomic<uint64_t> counter{0};
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec)
        dir = "/tmp";
    std::string file = "wbshaders-test-" + std::to_string(getpid()) + "-" +
                       std::to_string(zushaders::platform::currentThreadNumber()) + "-" +
                       std::to_string(counter.fetch_add(1)) + "-" + safeFileStem(name);
    return dir / file;
}

bool writeFile(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

bool readFile(const fs::path& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void removeQuietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

std::string describeRun(const zushaders::platform::ProgramResult& run, const std::string& program) {
    if (!run.started)
        return "could not start " + program + "\n";
    std::string text = run.output;
    if (run.exitCode != 0) {
        if (!text.empty() && text.back() != '\n')
            text.push_back('\n');
        text += program + " exited with " + std::to_string(run.exitCode) + "\n";
    }
    return text;
}

}  // namespace

std::string realDxcDir() {
    static const std::string folder = [] {
        const std::string found = zushaders::findCompilerPlace("WBSHADERS_TEST_DXC");
        return found.empty() ? std::string(zushaders::kDefaultCompilerFolder) : found;
    }();
    return folder;
}

bool realDxcAvailable() {
    std::error_code ec;
    return fs::is_regular_file(fs::path(realDxcDir()) / "bin" / "dxc", ec);
}

std::string noRealDxcMessage() {
    return "no real DXC at " + realDxcDir();
}

std::vector<std::string> dxcArguments(zushaders::ShaderStage stage, DxcTarget target) {
    return zushaders::compileArguments(stage, target);
}

TargetResult compileWithRealDxc(std::string_view hlsl, zushaders::ShaderStage stage,
                                DxcTarget target, std::string_view name) {
    TargetResult result;
    result.step = target == DxcTarget::Spirv ? "spirv" : "dxil";
    if (!realDxcAvailable()) {
        result.messages = noRealDxcMessage();
        return result;
    }

    fs::path base = uniqueTempBase(name);
    fs::path source = base;
    source += ".hlsl";
    fs::path object = base;
    object += target == DxcTarget::Spirv ? ".spv" : ".dxil";
    if (!writeFile(source, hlsl)) {
        result.messages = "cannot write " + source.string();
        removeQuietly(source);
        return result;
    }

    std::string dxc = (fs::path(realDxcDir()) / "bin" / "dxc").string();
    std::vector<std::string> argv = {dxc};
    for (std::string& a : dxcArguments(stage, target))
        argv.push_back(std::move(a));
    argv.push_back(source.string());
    argv.push_back("-Fo");
    argv.push_back(object.string());

    zushaders::platform::ProgramResult run = zushaders::platform::runProgram(argv);
    result.messages = describeRun(run, "dxc");
    bool compiled = run.started && run.exitCode == 0 && readFile(object, result.object) &&
                    !result.object.empty();
    result.objectSize = result.object.size();
    if (!compiled) {
        if (run.started && run.exitCode == 0)
            result.messages += "no object produced\n";
        result.messages += "HLSL kept at " + source.string() + "\n";
        result.keptSource = source.string();
        removeQuietly(object);
        return result;
    }

    if (target == DxcTarget::Spirv) {
        result.step = "spirv-val";
        zushaders::platform::ProgramResult val = zushaders::platform::runProgram(
            {kSpirvValPath, "--target-env", "vulkan1.2", object.string()});
        result.messages += describeRun(val, "spirv-val");
        if (!val.started || val.exitCode != 0) {
            result.messages +=
                "HLSL kept at " + source.string() + ", SPIR-V at " + object.string() + "\n";
            result.keptSource = source.string();
            return result;
        }
    }

    result.ok = true;
    removeQuietly(source);
    removeQuietly(object);
    return result;
}

void removeKeptFiles(const TargetResult& result) {
    if (result.keptSource.empty())
        return;
    fs::path source = result.keptSource;
    removeQuietly(source);
    removeQuietly(fs::path(source).replace_extension(".spv"));
}

BothTargetsResult compileForBothTargets(std::string_view hlsl, zushaders::ShaderStage stage,
                                        std::string_view name) {
    BothTargetsResult both;
    both.dxil = compileWithRealDxc(hlsl, stage, DxcTarget::Dxil, name);
    both.spirv = compileWithRealDxc(hlsl, stage, DxcTarget::Spirv, name);
    return both;
}

bool hasOrderedNotEqual(const std::vector<uint8_t>& spirv) {
    constexpr uint32_t kOpFOrdNotEqual = 182;
    const size_t count = spirv.size() / 4;
    for (size_t at = 5; at < count;) {
        uint32_t word;
        std::memcpy(&word, spirv.data() + at * 4, 4);
        if ((word & 0xFFFFu) == kOpFOrdNotEqual)
            return true;
        if ((word >> 16) == 0)
            return false;
        at += word >> 16;
    }
    return false;
}

::testing::AssertionResult compilesForBothTargets(std::string_view hlsl,
                                                  zushaders::ShaderStage stage,
                                                  std::string_view name) {
    BothTargetsResult both = compileForBothTargets(hlsl, stage, name);
    if (both.ok()) {
        if (hasOrderedNotEqual(both.spirv.object))
            return ::testing::AssertionFailure()
                   << name << ": the SPIR-V has an OpFOrdNotEqual: a float != is unordered in "
                   << "DXIL and ordered in SPIR-V, so the targets differ on NaN";
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    for (const TargetResult* r : {&both.dxil, &both.spirv}) {
        if (r->ok)
            continue;
        failure << name << ": " << r->step << " failed\n" << r->messages;
    }
    return failure;
}

void expectCompilesForBothTargets(std::string_view hlsl, zushaders::ShaderStage stage,
                                  std::string_view name) {
    EXPECT_TRUE(compilesForBothTargets(hlsl, stage, name));
}

}  // namespace zutest
