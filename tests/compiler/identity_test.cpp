// The compiler's identity: builds that call themselves the same still differ by their bytes and
// by the validator library they sign with, and a library file that changes is hashed again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "compiler_test_support.h"
#include "zushaders/compiler.h"
#include "zushaders/translator.h"

namespace {

using zutest::inFreshProcess;
using zutest::kStandinLibrary;
using zutest::Scratch;

void appendByte(const std::string& path) {
    std::ofstream(path, std::ios::binary | std::ios::app) << '\x01';
}

struct Loaded {
    std::string description;
    std::string identity;
    std::string key;
};

// Loads the library in a child process, with the validator library when one is named, and tells
// what the child saw.
Loaded loadInChild(const Scratch& scratch, const std::string& library,
                   const std::string& validator) {
    const std::string report = (scratch.path() / "report").string();
    inFreshProcess([&] {
        if (validator.empty())
            unsetenv("ZU_STANDIN_VALIDATOR_LIBRARY");
        else
            setenv("ZU_STANDIN_VALIDATOR_LIBRARY", validator.c_str(), 1);
        std::string error;
        ASSERT_TRUE(zushaders::loadCompilerLibrary(library, &error)) << error;
        std::ofstream(report) << zushaders::compilerDescription() << "\n"
                              << zushaders::compilerIdentity() << "\n"
                              << zushaders::toolchainKey() << "\n";
    });
    std::ifstream in(report);
    Loaded loaded;
    std::getline(in, loaded.description);
    std::getline(in, loaded.identity);
    std::getline(in, loaded.key);
    return loaded;
}

TEST(CompilerIdentity, BuildsThatDescribeThemselvesAlikeDifferByTheirBytes) {
    Scratch scratch;
    const std::string plain = scratch.place(kStandinLibrary, "plain/libdxcompiler.so");
    const std::string changed = scratch.place(kStandinLibrary, "changed/libdxcompiler.so");
    appendByte(changed);
    const std::string validator = scratch.place(ZU_DXIL_STANDIN_LIBRARY, "v1/libdxil.so");
    const std::string otherValidator = scratch.place(ZU_DXIL_STANDIN_LIBRARY, "v2/libdxil.so");
    appendByte(otherValidator);
    const struct {
        const char* name;
        std::string library;
        std::string validator;
    } cases[] = {
        {"plain", plain, ""},
        {"one byte more", changed, ""},
        {"with a validator library", plain, validator},
        {"with another validator library", plain, otherValidator},
    };
    std::set<std::string> identities;
    std::set<std::string> keys;
    std::string description;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded loaded = loadInChild(scratch, c.library, c.validator);
        ASSERT_FALSE(loaded.description.empty());
        if (description.empty())
            description = loaded.description;
        EXPECT_EQ(loaded.description, description);
        EXPECT_EQ(loaded.identity.rfind(description + "; library ", 0), 0u) << loaded.identity;
        identities.insert(loaded.identity);
        keys.insert(loaded.key);
    }
    EXPECT_EQ(identities.size(), std::size(cases));
    EXPECT_EQ(keys.size(), std::size(cases));
    // The same bytes elsewhere are the same build.
    const std::string copy = scratch.place(kStandinLibrary, "copy/libdxcompiler.so");
    EXPECT_EQ(loadInChild(scratch, copy, "").identity, loadInChild(scratch, plain, "").identity);
}

TEST(CompilerIdentity, ALibraryFileThatChangesIsHashedAgain) {
    Scratch scratch;
    const std::string library = scratch.place(kStandinLibrary, "lib/libdxcompiler.so");
    inFreshProcess([&] {
        EXPECT_EQ(zushaders::compilerIdentity(), "");
        std::string error;
        ASSERT_TRUE(zushaders::loadCompilerLibrary(library, &error)) << error;
        const std::string first = zushaders::compilerIdentity();
        EXPECT_EQ(zushaders::compilerIdentity(), first);
        appendByte(library);
        EXPECT_NE(zushaders::compilerIdentity(), first);
    });
}

}  // namespace
