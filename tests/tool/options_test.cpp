// What the run, pack and compile parsers make of valid argument lists.
#include "options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "workers.h"

namespace wbshaders {
namespace {

std::vector<std::string> commandLine(std::vector<std::string> args) {
    args.insert(args.begin(), "wbshaders");
    return args;
}

RunOptions parseRun(const std::vector<std::string>& args, unsigned defaultJobs = 6) {
    RunOptions options;
    std::FILE* err = std::tmpfile();
    EXPECT_TRUE(parseRunOptions(commandLine(args), defaultJobs, options, err));
    EXPECT_EQ(std::ftell(err), 0) << "a valid argument list prints nothing";
    std::fclose(err);
    return options;
}

PackOptions parsePack(const std::vector<std::string>& args, unsigned defaultJobs = 6) {
    PackOptions options;
    std::FILE* err = std::tmpfile();
    EXPECT_TRUE(parsePackOptions(commandLine(args), defaultJobs, options, err));
    EXPECT_EQ(std::ftell(err), 0) << "a valid argument list prints nothing";
    std::fclose(err);
    return options;
}

TEST(RunOptions, DefaultsApplyWithOnlyTheFolder) {
    RunOptions options = parseRun({"run", "shaders"}, 6);
    EXPECT_EQ(options.inputFolder, "shaders");
    EXPECT_EQ(options.compilerFolder, "");
    EXPECT_EQ(options.outputFolder, "wbshaders-out");
    EXPECT_EQ(options.filter, "");
    EXPECT_EQ(options.workerCount, 6u);
    EXPECT_FALSE(options.writeHlsl);
    EXPECT_TRUE(options.compileDxil);
    EXPECT_TRUE(options.compileSpirv);
}

TEST(RunOptions, EveryOptionIsReadAndTheLastValueWins) {
    RunOptions options = parseRun({"run", "in", "--out", "first", "--dxc", "/opt/dxc", "--hlsl",
                                   "--no-dxil", "--no-spirv", "--jobs", "3", "--out", "second",
                                   "--filter", "sky", "--filter", "water", "--jobs", "5"});
    EXPECT_EQ(options.compilerFolder, "/opt/dxc");
    EXPECT_EQ(options.outputFolder, "second");
    EXPECT_EQ(options.filter, "water");
    EXPECT_EQ(options.workerCount, std::min(5u, maxWorkerCount()));
    EXPECT_TRUE(options.writeHlsl);
    EXPECT_FALSE(options.compileDxil);
    EXPECT_FALSE(options.compileSpirv);
}

TEST(RunOptions, AValueIsTakenWhateverItLooksLike) {
    RunOptions options =
        parseRun({"run", "--hlsl", "--filter", "-ps", "--dxc", "--out", "--out", "--no-dxil"});
    EXPECT_EQ(options.inputFolder, "--hlsl");
    EXPECT_FALSE(options.writeHlsl);
    EXPECT_EQ(options.filter, "-ps");
    EXPECT_EQ(options.compilerFolder, "--out");
    EXPECT_EQ(options.outputFolder, "--no-dxil");
    EXPECT_TRUE(options.compileDxil);
}

TEST(PackOptions, TargetsDefaultAndLastValue) {
    PackOptions defaults = parsePack({"pack", "in", "--out", "a.pack"}, 4);
    EXPECT_EQ(defaults.inputFolder, "in");
    EXPECT_EQ(defaults.compilerFolder, "");
    EXPECT_EQ(defaults.outputFile, "a.pack");
    EXPECT_EQ(defaults.target, CompileTarget::Spirv);
    EXPECT_EQ(defaults.workerCount, 4u);

    const std::vector<std::pair<std::string, CompileTarget>> targets = {
        {"dxil", CompileTarget::Dxil},
        {"spirv", CompileTarget::Spirv},
        {"spv", CompileTarget::Spirv},
    };
    for (const auto& [word, target] : targets) {
        SCOPED_TRACE(word);
        EXPECT_EQ(parsePack({"pack", "in", "--target", word, "--out", "p"}).target, target);
    }

    PackOptions twice = parsePack({"pack", "in", "--out", "first.pack", "--target", "dxil", "--dxc",
                                   "d", "--out", "second.pack", "--jobs", "0", "--target", "spv"});
    EXPECT_EQ(twice.outputFile, "second.pack");
    EXPECT_EQ(twice.target, CompileTarget::Spirv);
    EXPECT_EQ(twice.compilerFolder, "d");
    EXPECT_EQ(twice.workerCount, 1u);
}

// Of --cache and --no-cache the last one given wins; options of no fixed grammar may also come
// before the folder.
TEST(BatchOptions, CacheProgressAndPackVersion) {
    struct Case {
        std::vector<std::string> args;  // after "run"; the folder is "in"
        bool cacheOn;
        std::string cacheFolder;
        ProgressMode progress;
    };
    const Case cases[] = {
        {{"in"}, true, "", ProgressMode::Auto},
        {{"in", "--cache", "c", "--no-cache"}, false, "c", ProgressMode::Auto},
        {{"in", "--no-cache", "--cache", "c"}, true, "c", ProgressMode::Auto},
        {{"--no-cache", "in", "--cache", "c"}, true, "c", ProgressMode::Auto},
        {{"--quiet", "--cache", "c", "in"}, true, "c", ProgressMode::Never},
        {{"in", "--progress=always"}, true, "", ProgressMode::Always},
        {{"in", "--quiet", "--progress", "auto"}, true, "", ProgressMode::Auto},
        {{"--progress=never", "in"}, true, "", ProgressMode::Never},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "run");
        SCOPED_TRACE(args[1] + " " + args.back());
        const RunOptions options = parseRun(args);
        EXPECT_EQ(options.inputFolder, "in");
        EXPECT_EQ(options.cache.enabled, c.cacheOn);
        EXPECT_EQ(options.cache.folder, c.cacheFolder);
        EXPECT_EQ(options.progress, c.progress);
    }
    EXPECT_EQ(parsePack({"pack", "in", "--out", "p"}).packVersion, 2u);
    EXPECT_EQ(parsePack({"pack", "--pack-version", "1", "in", "--out", "p"}).packVersion, 1u);
    EXPECT_EQ(parsePack({"pack", "in", "--pack-version", "1", "--pack-version", "2", "--out", "p"})
                  .packVersion,
              2u);
}

TEST(JobsOption, ReadsLikeAtoiAndClampsBelowTwo) {
    const std::vector<std::pair<std::string, unsigned>> cases = {
        {"0", 1},
        {"1", 1},
        {"-3", 1},
        {"abc", 1},
        {"", 1},
        {"2", 2},
        {"16", 16},
        {"+7", 7},
        {"007", 7},
        {" \t\n\v\f\r9", 9},
        {"12abc", 12},
        {"3.9", 3},
        {"0x10", 1},
        {"- 5", 1},
        {"--4", 1},
        {" -8", 1},
        {"2147483647", maxWorkerCount()},
        {"99999999999999999999", maxWorkerCount()},
    };
    for (auto [text, jobs] : cases) {
        jobs = std::min(jobs, maxWorkerCount());  // a small machine caps even the small counts
        SCOPED_TRACE("--jobs '" + text + "'");
        EXPECT_EQ(parseRun({"run", "in", "--jobs", text}, 12).workerCount, jobs);
        EXPECT_EQ(parsePack({"pack", "in", "--out", "p", "--jobs", text}, 12).workerCount, jobs);
    }
}

TEST(JobsOption, LeadingIntegerSaturatesAtTheIntRange) {
    EXPECT_EQ(readLeadingInteger("-2147483648"), INT_MIN);
    EXPECT_EQ(readLeadingInteger("-2147483649"), INT_MIN);
    EXPECT_EQ(readLeadingInteger("-99999999999999999999999"), INT_MIN);
    EXPECT_EQ(readLeadingInteger("2147483648"), INT_MAX);
    EXPECT_EQ(readLeadingInteger("-17x"), -17);
    EXPECT_EQ(readLeadingInteger("+"), 0);
}

TEST(CompileOptions, StageTargetAndCompilerFolder) {
    struct Case {
        std::vector<std::string> args;
        zushaders::ShaderStage stage;
        CompileTarget target;
        std::string compilerFolder;
    };
    using zushaders::ShaderStage;
    const std::vector<Case> cases = {
        {{"compile", "a.hlsl", "vs"}, ShaderStage::Vertex, CompileTarget::Dxil, ""},
        // Only the exact word "vs" selects the vertex stage.
        {{"compile", "a.hlsl", "VS"}, ShaderStage::Pixel, CompileTarget::Dxil, ""},
        {{"compile", "a.hlsl", "ps"}, ShaderStage::Pixel, CompileTarget::Dxil, ""},
        {{"compile", "a.hlsl", "vertex"}, ShaderStage::Pixel, CompileTarget::Dxil, ""},
        {{"compile", "a.hlsl", ""}, ShaderStage::Pixel, CompileTarget::Dxil, ""},
        {{"compile", "a.hlsl", "vs", "--spirv"}, ShaderStage::Vertex, CompileTarget::Spirv, ""},
        {{"compile", "a.hlsl", "ps", "--dxc", "/opt/dxc", "--spirv"},
         ShaderStage::Pixel,
         CompileTarget::Spirv,
         "/opt/dxc"},
        // --dxc as the last argument is ignored; its value is consumed whatever it looks like.
        {{"compile", "a.hlsl", "vs", "--dxc"}, ShaderStage::Vertex, CompileTarget::Dxil, ""},
        {{"compile", "a.hlsl", "vs", "--dxc", "--spirv"},
         ShaderStage::Vertex,
         CompileTarget::Dxil,
         "--spirv"},
        {{"compile", "a.hlsl", "vs", "--dxc", "a", "--dxc", "b"},
         ShaderStage::Vertex,
         CompileTarget::Dxil,
         "b"},
        // Anything else is ignored silently, with or without dashes.
        {{"compile", "a.hlsl", "vs", "--spirv-1.5", "--SPIRV", "-o", "x"},
         ShaderStage::Vertex,
         CompileTarget::Dxil,
         ""},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& a : c.args)
            trace += " '" + a + "'";
        SCOPED_TRACE(trace);
        CompileOptions options;
        ASSERT_TRUE(parseCompileOptions(commandLine(c.args), options));
        EXPECT_EQ(options.sourceFile, "a.hlsl");
        EXPECT_EQ(options.stage, c.stage);
        EXPECT_EQ(options.target, c.target);
        EXPECT_EQ(options.compilerFolder, c.compilerFolder);
    }
}

}  // namespace
}  // namespace wbshaders
