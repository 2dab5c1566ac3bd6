// Each folder here reduces a fault of another project (vkd3d, DXC) that our shaders meet to a
// reproducer for its developers, with a README. These tests run each one and expect the outcome
// known today, so a fixed release shows up as a failure that says to retire the reproducer.
// vkd3d runs in the Debian sid chroot (WBSHADERS_SID_CHROOT, else /opt/wbshaders-sid), or on
// this system when the tests run inside it; without it, or without the real compiler, the tests
// skip by name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>

#include "golden.h"
#include "platform/platform.h"
#include "real_dxc.h"
#include "vkhost/host.h"
#include "vkhost/spirv_float_modes.h"

namespace {

namespace fs = std::filesystem;

// The root that has vkd3d: WBSHADERS_SID_CHROOT, else /opt/wbshaders-sid, else this system
// itself when it has vkd3d's headers (the tests built and run inside the chroot).
fs::path sidChroot() {
    const char* named = std::getenv("WBSHADERS_SID_CHROOT");
    if (named != nullptr && *named != '\0')
        return named;
    std::error_code ec;
    if (!fs::exists("/opt/wbshaders-sid", ec) &&
        fs::is_regular_file("/usr/include/vkd3d/vkd3d_shader.h", ec))
        return "/";
    return "/opt/wbshaders-sid";
}

// The command line that runs argv under the root: directly when the root is this system.
std::vector<std::string> underRoot(std::vector<std::string> argv) {
    const fs::path root = sidChroot();
    if (root == "/")
        return argv;
    argv.insert(argv.begin(), {"/usr/sbin/chroot", root.string()});
    return argv;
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
        zushaders::platform::runProgram(underRoot({"/bin/true"}));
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

// A Vulkan host of the test's own (vkd3d's SPIR-V and DXC's are drawn on the same device), or
// the test skips with the reason.
#define ZU_REQUIRE_OWN_VULKAN_HOST(host)                                                           \
    std::string zuVulkanWhy;                                                                       \
    std::unique_ptr<zushaders::vkhost::Host> host = zushaders::vkhost::Host::create(&zuVulkanWhy); \
    if (host == nullptr) {                                                                         \
        GTEST_SKIP() << zuVulkanWhy;                                                               \
    }

std::string reproducerFile(const std::string& folder, const std::string& name) {
    std::string text;
    EXPECT_TRUE(zutest::readTextFile(
        std::string(ZU_SOURCE_DIR) + "/tests/reproducers/" + folder + "/" + name, text))
        << folder << "/" << name;
    return text;
}

// Writes the files into a fresh folder under the chroot's /tmp, runs the shell command there
// inside the chroot, reads back the files the command was told to make (`made`, into
// `madeBytes` when given), and removes exactly the files it wrote and those.
zushaders::platform::ProgramResult runInChroot(
    const std::map<std::string, std::string>& files, const std::vector<std::string>& made,
    const std::string& command, std::map<std::string, std::string>* madeBytes = nullptr) {
    const std::string inside = "/tmp/wbshaders-reproducer-" + std::to_string(::getpid());
    const fs::path outside = sidChroot() / inside.substr(1);
    fs::create_directory(outside);
    for (const auto& [name, bytes] : files) {
        std::ofstream out(outside / name, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    zushaders::platform::ProgramResult run = zushaders::platform::runProgram(
        underRoot({"/bin/sh", "-c", "cd " + inside + " && " + command}));
    std::error_code ec;
    if (madeBytes != nullptr)
        for (const std::string& name : made)
            zutest::readTextFile((outside / name).string(), (*madeBytes)[name]);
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
    const zutest::BothTargetsResult both =
        zutest::compileForBothTargets(hlsl, zushaders::ShaderStage::Pixel, "vkd3d_float_preserve");
    ASSERT_TRUE(both.ok()) << both.dxil.messages << both.spirv.messages;
    const zutest::TargetResult& dxil = both.dxil;
    const zutest::TargetResult& spirv = both.spirv;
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

// The vkd3d-shader translation of a DXIL object (the float-preservation reproducer's tool
// writes it), or empty with a test failure.
std::vector<uint32_t> vkd3dSpirv(const std::vector<uint8_t>& dxil, std::string* messages) {
    std::map<std::string, std::string> made;
    const zushaders::platform::ProgramResult run =
        runInChroot({{"modes.c", reproducerFile("vkd3d_float_preserve", "modes.c")},
                     {"shader.dxil", std::string(dxil.begin(), dxil.end())}},
                    {"modes", "shader.spv"},
                    "cc -Wall -o modes modes.c $(pkg-config --cflags --libs libvkd3d-shader) && "
                    "./modes shader.dxil shader.spv",
                    &made);
    *messages = run.output;
    const std::string& bytes = made["shader.spv"];
    if (run.exitCode != 0 || bytes.empty())
        return {};
    return wordsOf(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// Pixel (0, 0) of a 2x2 draw of a pixel shader whose TEXCOORD0 is `v` everywhere.
std::optional<zushaders::execution::Float4> drawnPixel(zushaders::vkhost::Host& host,
                                                       const std::vector<uint32_t>& pixel,
                                                       const zushaders::execution::Float4& v,
                                                       std::string* error) {
    zushaders::execution::Float4 topLeft[20] = {v}, dx[20] = {}, dy[20] = {};
    zushaders::vkhost::DrawShaders shaders;
    shaders.pixel = pixel;
    shaders.replayVertices = zushaders::vkhost::fullScreenTriangle(2, 2, topLeft, dx, dy);
    zushaders::execution::DrawInputs inputs;
    inputs.width = inputs.height = 2;
    zushaders::execution::DrawOutputs out;
    if (!host.draw(shaders, inputs, out, error))
        return std::nullopt;
    const std::vector<float>& t = out.colorTargets[0];
    return zushaders::execution::Float4{t[0], t[1], t[2], t[3]};
}

// Without SignedZeroInfNanPreserve the device may fold a console multiply of an infinite log2:
// DXC's own SPIR-V is right with the mode and comes out as vkd3d's without it, so the mode is the
// cause. Whether the device folds depends on it (Mesa 26 lavapipe does, Mesa 25 does not).
TEST(Reproducers, Vkd3dLosesAnInfiniteProductWithoutTheMode) {
    ZU_REQUIRE_REAL_DXC();
    ZU_REQUIRE_SID_CHROOT();
    ZU_REQUIRE_OWN_VULKAN_HOST(host);
    using zushaders::execution::Float4;
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* file;
        Float4 input;
        Float4 right;
    };
    const Case cases[] = {
        {"infinite_product.hlsl", {0.0f, -2.75f, 0.0f, 0.0f}, {inf, -inf, 0.0f, -2.75f}},
        {"infinite_dot.hlsl", {0.25f, 0.5f, 0.0f, 0.0f}, {inf, -0.25f, inf, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string hlsl = reproducerFile("vkd3d_float_preserve", c.file);
        const zutest::BothTargetsResult both =
            zutest::compileForBothTargets(hlsl, zushaders::ShaderStage::Pixel, c.file);
        ASSERT_TRUE(both.ok()) << both.dxil.messages << both.spirv.messages;
        std::string messages;
        const std::vector<uint32_t> translated = vkd3dSpirv(both.dxil.object, &messages);
        ASSERT_FALSE(translated.empty()) << messages;
        const std::vector<uint32_t> own = wordsOf(both.spirv.object);
        std::vector<uint32_t> stripped;
        ASSERT_TRUE(zushaders::vkhost::removeFloatPreservation(own, stripped, &messages))
            << messages;

        std::string error;
        const std::optional<Float4> right = drawnPixel(*host, own, c.input, &error);
        ASSERT_TRUE(right.has_value()) << error;
        EXPECT_EQ(*right, c.right);
        const std::optional<Float4> withoutMode = drawnPixel(*host, stripped, c.input, &error);
        ASSERT_TRUE(withoutMode.has_value()) << error;
        const std::optional<Float4> viaVkd3d = drawnPixel(*host, translated, c.input, &error);
        ASSERT_TRUE(viaVkd3d.has_value()) << error;
        EXPECT_EQ(*viaVkd3d, *withoutMode)
            << (*viaVkd3d == *right ? "vkd3d's SPIR-V keeps the infinity now: update "
                                      "tests/reproducers/vkd3d_float_preserve"
                                    : "");
    }
}

// vkd3d-shader turns the phis at a loop header into copies done one after another at the end of
// the latch, before the latch's exit test: a phi that reads another phi of its block gets the
// new value (the swap problem), and a phi value used after the loop gets the next iteration's
// (the lost copy). DXC's own SPIR-V of the same HLSL gives the right values on the same device.
TEST(Reproducers, Vkd3dCopiesLoopPhisOneAfterAnother) {
    ZU_REQUIRE_REAL_DXC();
    ZU_REQUIRE_SID_CHROOT();
    ZU_REQUIRE_OWN_VULKAN_HOST(host);
    using zushaders::execution::Float4;
    struct Case {
        const char* file;
        Float4 right;
        Float4 vkd3d;  // the outcome known today
    };
    const Case cases[] = {
        {"swap.hlsl", {3.0f, 2.0f, 0.0f, 1.0f}, {2.0f, 2.0f, 0.0f, 1.0f}},
        {"live_out.hlsl", {7.0f, 2.0f, 0.0f, 1.0f}, {7.0f, 7.0f, 0.0f, 1.0f}},
    };
    const Float4 v = {2.0f, 3.0f, 0.0f, 1.0f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string hlsl = reproducerFile("vkd3d_phi_copies", c.file);
        const zutest::BothTargetsResult both =
            zutest::compileForBothTargets(hlsl, zushaders::ShaderStage::Pixel, c.file);
        ASSERT_TRUE(both.ok()) << both.dxil.messages << both.spirv.messages;
        const zutest::TargetResult& dxil = both.dxil;
        const zutest::TargetResult& spirv = both.spirv;
        std::string messages;
        const std::vector<uint32_t> translated = vkd3dSpirv(dxil.object, &messages);
        ASSERT_FALSE(translated.empty()) << messages;

        std::string error;
        const std::optional<Float4> own = drawnPixel(*host, wordsOf(spirv.object), v, &error);
        ASSERT_TRUE(own.has_value()) << error;
        EXPECT_EQ(*own, c.right);
        const std::optional<Float4> viaVkd3d = drawnPixel(*host, translated, v, &error);
        ASSERT_TRUE(viaVkd3d.has_value()) << error;
        EXPECT_EQ(*viaVkd3d, c.vkd3d)
            << (*viaVkd3d == c.right ? "vkd3d now copies loop phis correctly: retire "
                                       "tests/reproducers/vkd3d_phi_copies"
                                     : "");
    }
}

// vkd3d-shader refuses valid, signed DXIL in which a loop-header phi reads itself on the back
// edge, as DXC writes at -O0.
TEST(Reproducers, Vkd3dRefusesAPhiThatReadsItself) {
    ZU_REQUIRE_REAL_DXC();
    ZU_REQUIRE_SID_CHROOT();
    const fs::path scratch =
        fs::temp_directory_path() / ("wbshaders-self-reference-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    const fs::path source = scratch / "shader.hlsl";
    const fs::path object = scratch / "shader.dxil";
    {
        std::ofstream out(source);
        out << reproducerFile("vkd3d_phi_self_reference", "shader.hlsl");
    }
    std::vector<std::string> argv = {zutest::realDxcDir() + "/bin/dxc"};
    for (std::string& a :
         zutest::dxcArguments(zushaders::ShaderStage::Pixel, zutest::DxcTarget::Dxil))
        argv.push_back(a == "-O3" ? "-O0" : a);
    argv.insert(argv.end(), {source.string(), "-Fo", object.string()});
    const zushaders::platform::ProgramResult compiled = zushaders::platform::runProgram(argv);
    std::string dxil;
    const bool read = zutest::readTextFile(object.string(), dxil);
    fs::remove_all(scratch);
    ASSERT_EQ(compiled.exitCode, 0) << compiled.output;
    ASSERT_TRUE(read && !dxil.empty());

    std::string messages;
    const std::vector<uint32_t> translated =
        vkd3dSpirv(std::vector<uint8_t>(dxil.begin(), dxil.end()), &messages);
    EXPECT_TRUE(translated.empty()) << "vkd3d now takes the phi: retire "
                                       "tests/reproducers/vkd3d_phi_self_reference";
    EXPECT_NE(messages.find("E8012: Invalid value self-reference"), std::string::npos) << messages;
}

// The deepest nesting of structured constructs (selection and loop merges) in a SPIR-V module.
size_t constructNesting(const std::vector<uint32_t>& words) {
    constexpr uint32_t kOpLoopMerge = 246, kOpSelectionMerge = 247, kOpLabel = 248;
    std::vector<uint32_t> open;  // the merge blocks of the constructs around
    size_t deepest = 0;
    for (size_t at = 5; at < words.size();) {
        const uint32_t count = words[at] >> 16;
        const uint32_t opcode = words[at] & 0xFFFFu;
        if (count < 2 || count > words.size() - at)
            break;
        if (opcode == kOpLabel) {
            const auto merge = std::find(open.begin(), open.end(), words[at + 1]);
            open.erase(merge == open.end() ? open.end() : merge, open.end());
        } else if (opcode == kOpLoopMerge || opcode == kOpSelectionMerge) {
            open.push_back(words[at + 1]);
            deepest = std::max(deepest, open.size());
        }
        at += count;
    }
    return deepest;
}

// vkd3d-shader writes a switch inside a loop as one nested selection per case, where DXC's own
// SPIR-V keeps a switch: at 90 cases lavapipe overflows its stack (Mesa 25) or never finishes
// the draw (Mesa 26) on vkd3d's module.
TEST(Reproducers, Vkd3dNestsOneSelectionPerSwitchCase) {
    ZU_REQUIRE_REAL_DXC();
    ZU_REQUIRE_SID_CHROOT();
    const std::string hlsl = reproducerFile("vkd3d_switch_nesting", "shader.hlsl");
    const zutest::BothTargetsResult both =
        zutest::compileForBothTargets(hlsl, zushaders::ShaderStage::Pixel, "vkd3d_switch_nesting");
    ASSERT_TRUE(both.ok()) << both.dxil.messages << both.spirv.messages;
    const zutest::TargetResult& dxil = both.dxil;
    const zutest::TargetResult& spirv = both.spirv;
    std::string messages;
    const std::vector<uint32_t> translated = vkd3dSpirv(dxil.object, &messages);
    ASSERT_FALSE(translated.empty()) << messages;
    EXPECT_LE(constructNesting(wordsOf(spirv.object)), 4u);
    EXPECT_GE(constructNesting(translated), 90u)
        << "vkd3d no longer nests a selection per case: retire "
           "tests/reproducers/vkd3d_switch_nesting";
}

}  // namespace
