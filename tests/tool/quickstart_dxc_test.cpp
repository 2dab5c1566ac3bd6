// How the tool finds a DXC when no --dxc is given, through the quick start's helper: each place in
// its turn, where the library may sit inside a folder, and going on past a place that fails. Run
// in a clean environment with the stand-in compiler linked into scratch folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tool_capture.h"

#if defined(ZU_STANDIN_LIBRARY) && defined(ZU_WBSHADERS_PROGRAM)

namespace wbshaders {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::writeBytes;

struct Case {
    const char* name;
    std::vector<const char*> libraries;    // links to the stand-in, inside the scratch folder
    std::vector<const char*> programs;     // empty executable files
    std::vector<const char*> junk;         // files that are no library
    std::vector<std::string> environment;  // NAME=value, @ standing for the scratch folder
    std::string expected;                  // the first line of the answer, @ again for the folder
    std::vector<std::string> tried = {};   // lines of the places tried, when none was found
};

std::string withFolder(std::string text, const fs::path& folder) {
    for (size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, folder.string());
    return text;
}

TEST(QuickstartDxc, TheToolsSearchTakesEachPlaceInItsTurn) {
    const Case cases[] = {
        {"named folder",
         {"named/lib/libdxcompiler.so", "opt/lib/libdxcompiler.so"},
         {},
         {},
         {"WBSHADERS_DXC=@/named"},
         "DXC: @/named/lib/libdxcompiler.so (from WBSHADERS_DXC)"},
        {"named library file",
         {"lib.so"},
         {},
         {},
         {"WBSHADERS_DXC=@/lib.so"},
         "DXC: @/lib.so (from WBSHADERS_DXC)"},
        {"a named folder without a library gives way to the default folder, bin/x64",
         {"opt/bin/x64/libdxcompiler.so", "sdk/lib/libdxcompiler.so"},
         {},
         {},
         {"WBSHADERS_DXC=@/none", "VULKAN_SDK=@/sdk"},
         "DXC: @/opt/bin/x64/libdxcompiler.so (from @/opt)"},
        {"a library that does not load gives way to the next place",
         {"sdk/lib/libdxcompiler.so"},
         {},
         {"opt/lib/libdxcompiler.so"},
         {"VULKAN_SDK=@/sdk"},
         "DXC: @/sdk/lib/libdxcompiler.so (from the Vulkan SDK (VULKAN_SDK))"},
        {"dxc on PATH, library in ../lib",
         {"rel/lib/libdxcompiler.so"},
         {"rel/bin/dxc"},
         {},
         {"PATH=@/rel/bin:/usr/bin:/bin"},
         "DXC: @/rel/lib/libdxcompiler.so (from the dxc on PATH (@/rel/bin/dxc))"},
        {"dxc on PATH, library beside it",
         {"flat/libdxcompiler.so"},
         {"flat/dxc"},
         {},
         {"PATH=@/flat:/usr/bin:/bin"},
         "DXC: @/flat/libdxcompiler.so (from the dxc on PATH (@/flat/dxc))"},
        {"nothing anywhere",
         {},
         {"lone/dxc"},
         {},
         {"PATH=@/lone:/usr/bin:/bin"},
         "none: DXC: no DXC found (see \"Getting DXC\" in README.md); tried:",
         {"  @/opt: does not exist",
          "  the dxc on PATH (@/lone/dxc): @/lone holds no libdxcompiler.so"}},
    };
    const std::string script = "source '" + std::string(ZU_SOURCE_DIR) +
                               "/scripts/common.sh' && "
                               "if zu_find_dxc '" ZU_WBSHADERS_PROGRAM
                               "'; then echo \"$dxc_line\"; else echo \"none: $dxc_line\"; fi";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        for (const char* file : c.libraries) {
            fs::create_directories((dir.path() / file).parent_path());
            fs::create_symlink(ZU_STANDIN_LIBRARY, dir.path() / file);
        }
        for (const char* file : c.junk) {
            fs::create_directories((dir.path() / file).parent_path());
            writeBytes(dir.path() / file, "not a library");
        }
        for (const char* program : c.programs) {
            fs::create_directories((dir.path() / program).parent_path());
            writeBytes(dir.path() / program, "");
            fs::permissions(dir.path() / program, fs::perms::owner_all);
        }
        std::vector<std::string> command = {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin",
                                            "ZU_DEFAULT_DXC=" + (dir.path() / "opt").string()};
        for (const std::string& setting : c.environment)
            command.push_back(withFolder(setting, dir.path()));
        for (const char* word : {"bash", "-c"})
            command.push_back(word);
        command.push_back(script);
        const zushaders::platform::ProgramResult run = zushaders::platform::runProgram(command);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.substr(0, run.output.find('\n')), withFolder(c.expected, dir.path()))
            << run.output;
        for (const std::string& line : c.tried)
            EXPECT_NE(run.output.find("\n" + withFolder(line, dir.path()) + "\n"),
                      std::string::npos)
                << run.output;
    }
}

// A library named by its bare file name is the file in the current folder, not one the system's
// library search finds elsewhere.
TEST(QuickstartDxc, ABareFileNameNamesTheFileInTheCurrentFolder) {
    ScratchDir dir;
    fs::create_symlink(ZU_STANDIN_LIBRARY, dir.path() / "libdxcompiler.so");
    const zushaders::platform::ProgramResult run = zushaders::platform::runProgram(
        {"/bin/sh", "-c",
         "cd '" + dir.path().string() +
             "' && '" ZU_WBSHADERS_PROGRAM "' --version --dxc libdxcompiler.so"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("\nDXC: ./libdxcompiler.so (from --dxc)\n"), std::string::npos)
        << run.output;
}

}  // namespace
}  // namespace wbshaders

#endif
