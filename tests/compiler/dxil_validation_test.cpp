#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler_test_support.h"
#include "zushaders/compiler.h"

namespace {

using zutest::inFreshProcess;
using zutest::kStandinLibrary;
using zutest::Scratch;
using zutest::Standin;

std::vector<uint8_t> bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(IsSignedDxil, ReadsTheDigestAfterTheMagic) {
    const std::string zeroDigest(16, '\0');
    std::string lastByteSet = zeroDigest;
    lastByteSet[15] = '\x01';
    struct Case {
        std::string object;
        bool signedDxil;
    };
    const Case cases[] = {
        {"", false},
        {"DXBC" + std::string(15, '\x7f'), false},  // 19 bytes
        {"DXBC" + zeroDigest, false},
        {"DXBC" + zeroDigest + "rest of the container", false},
        {"DXBC" + lastByteSet, true},
        {"DXBC\x01" + std::string(15, '\0'), true},
        {"dxbc" + lastByteSet, false},
        {"DXBc" + lastByteSet, false},
        {"\x03\x02\x23\x07" + std::string(16, '\x11'), false},  // a SPIR-V module
    };
    for (const Case& c : cases)
        EXPECT_EQ(zushaders::isSignedDxil(bytes(c.object)), c.signedDxil)
            << testing::PrintToString(c.object);
}

TEST(ValidateDxil, WithoutALoadedLibraryThereIsNoValidator) {
    zushaders::ShaderCompiler compiler;
    std::string error;
    EXPECT_FALSE(zushaders::validateDxil(compiler, bytes("DXBC"), &error));
    EXPECT_EQ(error, "no DXIL validator");
    EXPECT_FALSE(zushaders::validateDxil(compiler, bytes("DXBC"), nullptr));
}

TEST(ValidateDxil, VerdictAndMessagesFollowTheValidator) {
    struct Case {
        const char* mode;
        bool valid;
        std::string error;  // "keep": the caller's text stays as it was
    };
    const Case cases[] = {
        {"", true, "keep"},
        {"reject", false, "stand-in: the container is not valid"},
        {"reject-silent", false, "keep"},
        {"validate-fails", false, "validator call failed"},
        {"validate-no-result", false, "validator call failed"},
        {"blob-fails", false, "cannot make a blob"},
        {"no-validator", false, "no DXIL validator"},
        {"no-utils", false, "no DXIL validator"},
    };
    Scratch scratch;
    inFreshProcess([&] {
        Standin standin(scratch);
        ASSERT_TRUE(zushaders::loadCompilerLibrary(kStandinLibrary, nullptr));
        const std::vector<uint8_t> object = bytes("DXBC" + std::string(16, '\x5a') + "body");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.mode);
            Standin::mode(c.mode);
            zushaders::ShaderCompiler compiler;
            std::string error = "keep";
            EXPECT_EQ(zushaders::validateDxil(compiler, object, &error), c.valid);
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(zushaders::validateDxil(compiler, object, nullptr), c.valid);
        }
        Standin::mode("");
        standin.takeLog();
        {
            zushaders::ShaderCompiler compiler;
            EXPECT_TRUE(zushaders::validateDxil(compiler, object, nullptr));
        }
        const std::vector<std::string> log = standin.takeLog();
        ASSERT_EQ(log.size(), 8u);
        EXPECT_EQ(log[3], "blob codepage=0 size=24");
        EXPECT_EQ(log[4], "validate flags=0 size=24");
    });
}

}  // namespace
