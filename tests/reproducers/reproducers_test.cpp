// Each folder here reduces a fault of another project (vkd3d, DXC) that our shaders meet to a
// reproducer for its developers, with a README. These tests run each one and expect the outcome
// known today, so a fixed release shows up as a failure that says to retire the reproducer.
// vkd3d runs in the Debian sid chroot (WBSHADERS_SID_CHROOT, else /opt/wbshaders-sid); without
// it, or without the real compiler, the tests skip by name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "golden.h"
#include "platform/platform.h"
#include "real_dxc.h"
#include "vkhost/spirv_float_modes.h"

namespace {

namespace fs = std::filesystem;

fs::path sidChroot() {
    const char* named = std::getenv("WBSHADERS_SID_CHROOT");
    return named != nullptr && *named != '\0' ? fs::path(named) : fs::path("/opt/wbshaders-sid");
}

// Why the chroot cannot run a reproducer, or empty when it can.
std::string chrootSkipReason() {
    const fs::path root = sidChroot();
    std::error_code ec;
    if (!fs::is_regular_file(root / "usr/include/vkd3d/vkd3d_shader.h", ec) ||
        !fs::exists(root / "usr/bin/cc", ec))
        return "no Debian sid chroot with vkd3d (libvkd3d-dev) and a C compiler at " +
               root.string();
    const zushaders::platform::ProgramResult probe =
        zushaders::platform::runProgram({"/usr/sbin/chroot", root.string(), "true"});
    if (probe.exitCode != 0)
        return "cannot enter the chroot " + root.string() + ": " + probe.output;
    return {};
}

#define ZU_REQUIRE_SID_CHROOT()                          \
    do {                                                 \
        const std::string zuReason = chrootSkipReason(); \
        if (!zuReason.empty())                           \
            GTEST_SKIP() << zuReason;                    \
    } while (false)

std::string reproducerFile(const std::string& folder, const std::string& name) {
    std::string text;
    EXPECT_TRUE(zutest::readTextFile(
        std::string(ZU_SOURCE_DIR) + "/tests/reproducers/" + folder + "/" + name, text))
        << folder << "/" << name;
    return text;
}

// Writes the files into a fresh folder under the chroot's /tmp, runs the shell command there
// inside the chroot, and removes exactly the files it wrote and what the command was told to
// make (`made`).
zushaders::platform::ProgramResult runInChroot(const std::map<std::string, std::string>& files,
                                               const std::vector<std::string>& made,
                                               const std::string& command) {
    const std::string inside = "/tmp/wbshaders-reproducer-" + std::to_string(::getpid());
    const fs::path outside = sidChroot() / inside.substr(1);
    fs::create_directory(outside);
    for (const auto& [name, bytes] : files) {
        std::ofstream out(outside / name, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    zushaders::platform::ProgramResult run =
        zushaders::platform::runProgram({"/usr/sbin/chroot", sidChroot().string(), "/bin/sh", "-c",
                                         "cd " + inside + " && " + command});
    std::error_code ec;
    for (const auto& [name, bytes] : files)
        fs::remove(outside / name, ec);
    for (const std::string& name : made)
        fs::remove(outside / name, ec);
    fs::remove(outside, ec);
    return run;
}

std::vector<uint32_t> wordsOf(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// vkd3d-shader translates DXIL compiled with IEEE strictness without SignedZeroInfNanPreserve,
// where DXC's own SPIR-V of the same HLSL declares it.
TEST(Reproducers, Vkd3dDropsTheFloatPreservationMode) {
    ZU_REQUIRE_REAL_DXC();
    ZU_REQUIRE_SID_CHROOT();
    const std::string folder = "vkd3d_float_preserve";
    const std::string hlsl = reproducerFile(folder, "shader.hlsl");
    const zutest::TargetResult dxil = zutest::compileWithRealDxc(
        hlsl, zushaders::ShaderStage::Pixel, zutest::DxcTarget::Dxil, "vkd3d_float_preserve");
    ASSERT_TRUE(dxil.ok) << dxil.messages;
    const zutest::TargetResult spirv = zutest::compileWithRealDxc(
        hlsl, zushaders::ShaderStage::Pixel, zutest::DxcTarget::Spirv, "vkd3d_float_preserve");
    ASSERT_TRUE(spirv.ok) << spirv.messages;
    EXPECT_TRUE(zushaders::vkhost::hasFloatPreservation(wordsOf(spirv.object)));

    const zushaders::platform::ProgramResult run =
        runInChroot({{"modes.c", reproducerFile(folder, "modes.c")},
                     {"shader.dxil", std::string(dxil.object.begin(), dxil.object.end())}},
                    {"modes"},
                    "cc -Wall -o modes modes.c $(pkg-config --cflags --libs libvkd3d-shader) && "
                    "./modes shader.dxil");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("ExecutionMode OriginUpperLeft"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("SignedZeroInfNanPreserve"), std::string::npos)
        << "vkd3d now declares the mode: retire tests/reproducers/" << folder
        << " and the DXIL triage of float folds\n"
        << run.output;
}

}  // namespace
