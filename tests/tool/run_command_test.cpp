// The run command end to end: folders created, report files, banner and summary, the same
// reports for any worker count, file-system errors, and the real compiler where present.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include <sys/wait.h>

#include "child_process.h"
#include "file_io.h"
#include "hostile_inputs.h"
#include "platform/platform.h"
#include "real_dxc.h"
#include "run_test_support.h"
#include "zushaders/compiler.h"
#include "zushaders/container.h"
#include "zushaders/translator.h"

namespace wbshaders {
namespace {

namespace fs = std::filesystem;
using testing::folderEntries;
using testing::readText;
using testing::rowsOf;
using testing::runTool;
using testing::ScratchDir;
using testing::splitOn;
using testing::ToolOutput;
using testing::writeBytes;
using testing::writeContainer;

constexpr const char* kHeader =
    "name\tkind\tstage\thlsl\tdxil\tspirv\tsigned\ttranslate_ms\tdxil_ms\tspirv_ms\terror\t"
    "warnings\r\n";

// Copies the sample containers of the build into a new folder; returns how many.
size_t copySamples(const fs::path& folder) {
    fs::create_directories(folder);
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(ZU_BINARY_DIR) / "examples")) {
        if (entry.path().extension() == ".fxo") {
            fs::copy_file(entry.path(), folder / entry.path().filename());
            ++count;
        }
    }
    return count;
}

// Every file name under the folder, recursively, relative to it.
std::vector<std::string> allNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(entry.path(), folder).string());
    return names;
}

TEST(RunCommand, EmptyFolderWithoutCompilerWritesEmptyReportsAndZeroSummary) {
    ScratchDir dir;
    fs::create_directory(dir.path() / "in");
    writeBytes(dir.path() / "in" / "notes.txt", "x");
    const fs::path out = dir.path() / "deep" / "out";
    ToolOutput result = runTool({"run", (dir.path() / "in").string(), "--out", out.string(),
                                 "--no-dxil", "--no-spirv", "--jobs", "3"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(std::regex_match(
        result.out,
        std::regex("wbshaders: 0 containers, 3 threads, DXC \n"
                   "compile cache off\n"
                   "Run time [0-9]+\\.[0-9]{2} s \\(wall\\), 3 threads; total per step: "
                   "translate 0\\.0 s, DXIL 0\\.0 s, SPIR-V 0\\.0 s\n"
                   "compiled 0 of 0 \\(0 shared, 0 from cache\\)\n"
                   "Sizes: HLSL 0, DXIL 0 \\(0 signed\\), SPIR-V 0 bytes; shaders with "
                   "warnings 0\n")))
        << result.out;
    EXPECT_EQ(folderEntries(out),
              (std::vector<std::string>{"failed", "interface.jsonl", "results.tsv"}));
    EXPECT_EQ(readText(out / "results.tsv"), kHeader);
    EXPECT_EQ(readText(out / "interface.jsonl"), "");
}

TEST(RunCommand, SameReportsForOneWorkerAndMany) {
    ScratchDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directory(in);
    writeContainer(in / "pixel.fxo", testing::kPixelSource);
    writeContainer(in / "vertex.fxo", testing::kVertexSource);
    writeContainer(in / "untranslatable.fxo", testing::kUntranslatableSource);
    writeBytes(in / "garbage.fxo", "garbage");
    for (int i = 0; i < 40; ++i)
        writeContainer(in / ("many" + std::to_string(100 + i) + ".fxo"),
                       i % 2 ? testing::kPixelSource : testing::kVertexSource);

    std::string interfaces[2];
    std::vector<std::vector<std::string>> rows[2];
    const char* jobs[2] = {"1", "8"};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(jobs[run]);
        const fs::path out = dir.path() / (std::string("out") + jobs[run]);
        ToolOutput result = runTool({"run", in.string(), "--out", out.string(), "--no-spirv",
                                     "--no-dxil", "--hlsl", "--jobs", jobs[run]});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(
            result.out.rfind(
                "wbshaders: 44 containers, " + std::string(jobs[run]) + " threads, DXC \n", 0),
            0u)
            << result.out;
        EXPECT_NE(result.out.find("\n   parse         1\n  PS ok          21\n  PS translate   1\n"
                                  "  VS ok          21\nSizes: HLSL "),
                  std::string::npos)
            << result.out;
        EXPECT_NE(
            result.out.find("shaders with warnings 0\n      1  translate: " +
                            std::string(testing::kUntranslatableError) + "\n      1  parse: "),
            std::string::npos)
            << result.out;
        EXPECT_EQ(folderEntries(out),
                  (std::vector<std::string>{"failed", "hlsl", "interface.jsonl", "results.tsv"}));
        EXPECT_EQ(folderEntries(out / "hlsl").size(), 42u);
        interfaces[run] = readText(out / "interface.jsonl");
        rows[run] = rowsOf(out / "results.tsv");
        for (std::vector<std::string>& row : rows[run])
            row.erase(row.begin() + 7, row.begin() + 10);  // the times differ from run to run
    }
    EXPECT_EQ(interfaces[0], interfaces[1]);
    EXPECT_EQ(rows[0], rows[1]);
    ASSERT_EQ(rows[0].size(), 44u);
    EXPECT_EQ(rows[0][0][0], "garbage");
    EXPECT_EQ(rows[0][0][2], "parse");
    EXPECT_EQ(rows[0][43][0], "vertex");
    EXPECT_EQ(splitOn(interfaces[0], "\r\n").size(), 43u);  // 42 lines and the empty end
}

TEST(RunCommand, FileSystemErrorsNameTheOperationAndThePath) {
    ScratchDir dir;
    writeBytes(dir.path() / "file", "x");
    fs::create_directory(dir.path() / "in");
    const std::string absent = (dir.path() / "absent").string();
    const std::string blocked = (dir.path() / "file" / "out").string();
    const std::string dangling = (dir.path() / "dangling").string();
    fs::create_symlink(dir.path() / "nowhere", dangling);
    struct Case {
        std::string input, out, message;
    };
    const std::string in = (dir.path() / "in").string();
    const Case cases[] = {
        {absent, (dir.path() / "out1").string(), "cannot list folder " + absent + ": "},
        {in, blocked,
         "cannot create folder " + (fs::path(blocked) / "failed").string() + ": " +
             (dir.path() / "file").string() + " is not a folder\n"},
        {in, dangling,
         "cannot create folder " + dangling + "/failed: " + dangling +
             " is a link to the missing " + (dir.path() / "nowhere").string() + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ToolOutput result =
            runTool({"run", c.input, "--out", c.out, "--no-dxil", "--no-spirv", "--jobs", "2"});
        EXPECT_EQ(result.exitCode, 1);
        if (c.message.back() == '\n')
            EXPECT_EQ(result.err, c.message);
        else
            EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

// Files that cannot be written: the product's row says "write" with the path and the reason,
// standard error names it, no partial file stays; a report that cannot be written fails the
// command after the summary. A name one byte too long for a product file is such a case too.
// (A full disk fails the same writer; its own tests show that.)
TEST(RunCommand, FilesThatCannotBeWrittenAreNamedInTheirRowAndReportsFailTheCommand) {
    const std::string longName(251, 'n');  // NAME.fxo fits in 255 bytes, NAME.hlsl does not
    struct Case {
        const char* what;
        std::string blockedFile;  // under the output folder: a folder is put there
        int exitCode;
        std::string row;     // the container whose row says "write", or empty
        const char* reason;  // in the message on standard error
    };
    const Case cases[] = {
        {"a folder in the way", "hlsl/pixel.hlsl", 0, "pixel", "Is a directory"},
        {"name too long", "", 0, longName, "File name too long"},
        {"table in the way", "results.tsv", 1, "", "Is a directory"},
        {"interface file in the way", "interface.jsonl", 1, "", "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const fs::path in = dir.path() / "in";
        const fs::path out = dir.path() / "out";
        fs::create_directories(in);
        fs::create_directories(out / "hlsl");
        writeContainer(in / "pixel.fxo", testing::kPixelSource);
        writeContainer(in / "vertex.fxo", testing::kVertexSource);
        if (c.row == longName)
            writeContainer(in / (longName + ".fxo"), testing::kPixelSource);
        const fs::path blocked = out / c.blockedFile;
        if (!c.blockedFile.empty())
            fs::create_directory(blocked);
        const fs::path failedPath =
            c.blockedFile.empty() ? out / "hlsl" / (longName + ".hlsl") : blocked;

        ToolOutput result = runTool({"run", in.string(), "--out", out.string(), "--hlsl",
                                     "--no-dxil", "--no-spirv", "--jobs", "3", "--quiet"});
        EXPECT_EQ(result.exitCode, c.exitCode);
        const std::string message = "cannot write " + failedPath.string() + ": " + c.reason;
        EXPECT_EQ(result.err, message + "\n");
        EXPECT_NE(result.out.find("Sizes: "), std::string::npos) << "the summary is printed";
        // No partial file and no temporary: a folder in the way stays a folder.
        std::error_code ignored;
        EXPECT_EQ(fs::is_directory(failedPath, ignored), !c.blockedFile.empty());
        for (const char* folder : {"", "hlsl"})
            for (const std::string& name : testing::folderEntries(out / folder))
                EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        if (c.exitCode != 0)
            continue;
        EXPECT_EQ(readText(out / "hlsl" / "vertex.hlsl").empty(), false);
        for (const std::vector<std::string>& row : rowsOf(out / "results.tsv")) {
            const bool blockedRow = row[0] == c.row;
            EXPECT_EQ(row[2], blockedRow ? "write" : "ok") << row[0];
            EXPECT_EQ(row[10], blockedRow ? message : "") << row[0];
        }
    }
}

// A folder "in" with the pixel container and a folder "out" with its "hlsl" folder.
std::pair<fs::path, fs::path> pixelRunFolders(const ScratchDir& dir) {
    const fs::path in = dir.path() / "in";
    const fs::path out = dir.path() / "out";
    fs::create_directories(in);
    fs::create_directories(out / "hlsl");
    writeContainer(in / "pixel.fxo", testing::kPixelSource);
    return {in, out};
}

// Links planted at the names run writes (to a private file of someone else's, to a device, or to
// nothing) are replaced by the new files; what they lead to is never written or created.
TEST(RunCommand, LinksAtTheOutputNamesAreReplacedNotFollowed) {
    ScratchDir dir;
    const auto [in, out] = pixelRunFolders(dir);
    const fs::path precious = dir.path() / "precious";
    writeBytes(precious, "keep me");
    fs::permissions(precious, fs::perms(0600));
    const fs::path nowhere = dir.path() / "nowhere";
    const struct {
        const char* name;
        fs::path target;
    } links[] = {
        {"hlsl/pixel.hlsl", precious},
        {"results.tsv", nowhere},
        {"interface.jsonl", "/dev/full"},
    };
    for (const auto& link : links)
        fs::create_symlink(link.target, out / link.name);
    ToolOutput result = runTool({"run", in.string(), "--out", out.string(), "--hlsl", "--no-dxil",
                                 "--no-spirv", "--jobs", "1", "--quiet"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readText(precious), "keep me");
    EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
    for (const auto& link : links) {
        SCOPED_TRACE(link.name);
        EXPECT_EQ(fs::symlink_status(out / link.name).type(), fs::file_type::regular);
    }
    EXPECT_EQ(readText(out / "hlsl" / "pixel.hlsl").rfind("// ", 0), 0u);
    EXPECT_EQ(rowsOf(out / "results.tsv").size(), 1u);
}

// A run that was killed leaves its temporaries; the next run into the folder removes those of
// writers that are gone, never a live writer's.
TEST(RunCommand, TemporariesOfKilledRunsAreRemovedByTheNextRun) {
    ScratchDir dir;
    const auto [in, out] = pixelRunFolders(dir);
    const pid_t dead = zutest::endedProcessId();
    ASSERT_GT(dead, 0);
    const std::string deadTail = "." + std::to_string(dead) + ".0123456789abcdef.tmp";
    const std::string liveTail = "." + std::to_string(getpid()) + ".0123456789abcdef.tmp";
    for (const std::string& name :
         {"results.tsv" + deadTail, "hlsl/pixel.hlsl" + deadTail, "results.tsv" + liveTail})
        writeBytes(out / name, "partial");
    ToolOutput result =
        runTool({"run", in.string(), "--out", out.string(), "--hlsl", "--no-dxil", "--no-spirv"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> temporaries;
    for (const std::string& name : allNames(out))
        if (name.find(".tmp") != std::string::npos)
            temporaries.push_back(name);
    EXPECT_EQ(temporaries, std::vector<std::string>{"results.tsv" + liveTail});
}

TEST(RunCommand, EntriesThatCannotBeReadFailAloneAndTheOthersGoOn) {
    ScratchDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directory(in);
    writeContainer(in / "good.fxo", testing::kPixelSource);
    std::map<std::string, std::string> expected;  // name -> error; folders and pipes are not listed
    for (const testing::HostileInput& input : testing::makeHostileInputs(in, ".fxo")) {
        if (fs::is_symlink(input.path) || fs::is_regular_file(input.path))
            expected[input.path.stem().string()] = input.error;
    }
    ASSERT_EQ(expected.size(), 2u);
    const fs::path out = dir.path() / "out";
    ToolOutput result = runTool(
        {"run", in.string(), "--out", out.string(), "--no-dxil", "--no-spirv", "--jobs", "2"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::vector<std::string>> rows = rowsOf(out / "results.tsv");
    ASSERT_EQ(rows.size(), 3u);
    for (const std::vector<std::string>& row : rows) {
        SCOPED_TRACE(row[0]);
        if (row[0] == "good") {
            EXPECT_EQ(row[2], "ok");
            continue;
        }
        ASSERT_TRUE(expected.count(row[0]));
        EXPECT_EQ(row[2], "parse");
        EXPECT_EQ(row[10], expected[row[0]]);
    }
}

// A file name with a tab and a line feed and a constant name that is not UTF-8 and holds a
// line feed: each report keeps one line per container, and the names come back escaped.
TEST(RunCommand, NamesThatWouldBreakTheReportsAreEscaped) {
    ScratchDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directory(in);
    std::string bytes = testing::assembled(testing::kPixelSource);
    const size_t tint = bytes.find(std::string("Tint\0", 5));
    ASSERT_NE(tint, std::string::npos);
    bytes.replace(tint, 4, "\xff\n\t\"");
    writeBytes(in / "tab\tand\nlf.fxo", bytes);
    const fs::path out = dir.path() / "out";
    ToolOutput result =
        runTool({"run", in.string(), "--out", out.string(), "--no-dxil", "--no-spirv"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::vector<std::string>> rows = rowsOf(out / "results.tsv");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "tab\\tand\\nlf");
    EXPECT_EQ(rows[0][2], "ok");
    const std::vector<std::string> lines = splitOn(readText(out / "interface.jsonl"), "\r\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("{\"name\":\"tab and lf\"", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("{\"name\":\"\\u00FF  \\\"\",\"set\":\"float4\""), std::string::npos)
        << lines[0];
}

TEST(RunCommand, WorkerThreadsThatCannotStartLoseNoWork) {
    ScratchDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directory(in);
    for (const char* name : {"a", "b", "c"})
        writeContainer(in / (std::string(name) + ".fxo"), testing::kPixelSource);
    const fs::path out = dir.path() / "out";
    zushaders::platform::failThreadStartsAfter(1);
    ToolOutput result = runTool({"run", in.string(), "--out", out.string(), "--no-dxil",
                                 "--no-spirv", "--jobs", "4", "--quiet"});
    zushaders::platform::failThreadStartsAfter(-1);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err,
              "worker threads: 1 of 4 started (Resource temporarily unavailable); the batch goes "
              "on with them\n");
    EXPECT_NE(result.out.find("(wall), 1 threads;"), std::string::npos) << result.out;
    const std::vector<std::vector<std::string>> rows = rowsOf(out / "results.tsv");
    ASSERT_EQ(rows.size(), 3u);
    for (const std::vector<std::string>& row : rows)
        EXPECT_EQ(row[2], "ok") << row[0];
    EXPECT_EQ(splitOn(readText(out / "interface.jsonl"), "\r\n").size(), 4u);
}

TEST(RunCommand, CompilerThatCannotBeLoadedStopsBeforeAnythingIsCreated) {
    if (zushaders::isCompilerLibraryLoaded())
        GTEST_SKIP() << "a compiler is already loaded in this process";
    ScratchDir dir;
    fs::create_directory(dir.path() / "in");
    for (const char* off : {"--no-dxil", "--no-spirv"}) {
        SCOPED_TRACE(off);
        ToolOutput result =
            runTool({"run", (dir.path() / "in").string(), "--out", (dir.path() / "out").string(),
                     "--dxc", (dir.path() / "no-dxc").string(), off});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err.rfind("DXC: ", 0), 0u) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(fs::exists(dir.path() / "out"));
    }
}

#if defined(ZU_STANDIN_LIBRARY) && defined(ZU_WBSHADERS_PROGRAM)
// Runs the tool program on the stand-in compiler with the stand-in's switches in its environment;
// the library is loaded in that process, never in the test's own.
ToolOutput runWithStandin(const std::vector<std::string>& args, const char* mode,
                          const char* messages, const fs::path& scratch) {
    setenv("ZU_STANDIN_MODE", mode, 1);
    if (messages != nullptr)
        setenv("ZU_STANDIN_MESSAGES", messages, 1);
    std::string command = std::string("'") + ZU_WBSHADERS_PROGRAM + "'";
    for (const std::string& arg : args)
        command += " '" + arg + "'";
    command += " --dxc '" + std::string(ZU_STANDIN_LIBRARY) + "' >'" +
               (scratch / "stdout").string() + "' 2>'" + (scratch / "stderr").string() + "'";
    const int status = std::system(command.c_str());
    unsetenv("ZU_STANDIN_MODE");
    unsetenv("ZU_STANDIN_MESSAGES");
    ToolOutput result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readText(scratch / "stdout");
    result.err = readText(scratch / "stderr");
    return result;
}

// runWithStandin with SIGINT and SIGTERM at their defaults in the tool's process, whatever this
// test program was started with (a background job ignores SIGINT, and the tool keeps that).
ToolOutput runWithDefaultSignals(const std::vector<std::string>& args, const fs::path& scratch) {
    std::vector<std::string> argv = {ZU_WBSHADERS_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--dxc", ZU_STANDIN_LIBRARY});
    const std::string out = (scratch / "stdout").string();
    const std::string err = (scratch / "stderr").string();
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        if (std::freopen(out.c_str(), "w", stdout) == nullptr ||
            std::freopen(err.c_str(), "w", stderr) == nullptr)
            _exit(126);
        std::vector<char*> pointers;
        for (std::string& arg : argv)
            pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        execv(pointers[0], pointers.data());
        _exit(127);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0) {
    }
    ToolOutput result;
    result.exitCode = pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readText(out);
    result.err = readText(err);
    return result;
}

// SIGINT or SIGTERM in the middle of a batch (raised by the stand-in on its third compilation):
// no further container is started, no temporary stays, the previous reports or pack are kept
// whole, standard error says what was interrupted, and the exit code is 128 plus the signal.
TEST(BatchInterrupt, RunAndPackStopAndKeepThePreviousFiles) {
    ScratchDir dir;
    const fs::path in = dir.path() / "in";
    const size_t containers = copySamples(in);
    ASSERT_GE(containers, 5u);
    const struct {
        const char* command;
        int signal;
        const char* name;
    } cases[] = {
        {"run", SIGINT, "SIGINT"},
        {"run", SIGTERM, "SIGTERM"},
        {"pack", SIGINT, "SIGINT"},
        {"pack", SIGTERM, "SIGTERM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.name);
        const bool run = std::string(c.command) == "run";
        const fs::path out = dir.path() / (std::string(c.command) + c.name);
        const std::vector<std::string> args = {
            c.command, in.string(), "--out",     (run ? out : out / "game.pack").string(),
            "--jobs",  "1",         "--no-cache"};
        const ToolOutput first = runWithStandin(args, "", nullptr, dir.path());
        ASSERT_EQ(first.exitCode, 0) << first.err;
        std::map<std::string, std::string> kept;
        for (const char* name : {"results.tsv", "interface.jsonl", "game.pack"})
            if (fs::exists(out / name))
                kept[name] = readText(out / name);
        ASSERT_EQ(kept.size(), run ? 2u : 1u);

        setenv("ZU_STANDIN_RAISE", ("3," + std::to_string(c.signal)).c_str(), 1);
        const ToolOutput stopped = runWithDefaultSignals(args, dir.path());
        unsetenv("ZU_STANDIN_RAISE");
        EXPECT_EQ(stopped.exitCode, 128 + c.signal);
        const std::string left = run ? "results.tsv and interface.jsonl are left as they were"
                                     : (out / "game.pack").string() + " is left as it was";
        std::smatch match;
        ASSERT_TRUE(std::regex_search(stopped.err, match,
                                      std::regex(std::string("interrupted by ") + c.name +
                                                 ": ([0-9]+) of ([0-9]+) containers done; (.*)\n")))
            << stopped.err;
        EXPECT_LT(std::stoul(match[1]), containers);
        EXPECT_EQ(std::stoul(match[2]), containers);
        EXPECT_EQ(match[3].str(), left);
        for (const auto& [name, bytes] : kept)
            EXPECT_EQ(readText(out / name), bytes) << name;
        for (const std::string& name : allNames(out))
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
}

TEST(RunCommand, CompiledObjectsAreWrittenAndFailedCompilationsKeepTheirHlslAndMessages) {
    ScratchDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directory(in);
    writeContainer(in / "pixel.fxo", testing::kPixelSource);
    writeContainer(in / "vertex.fxo", testing::kVertexSource);
    writeBytes(in / "garbage.fxo", "garbage");
    const std::string pixel = testing::assembled(testing::kPixelSource);
    const std::string pixelHlsl =
        zushaders::translateShader(
            zushaders::parseShaderContainer(pixel.data(), pixel.size()).container, false)
            .hlsl;
    // The file line comes first; the line that names the error is what the table shows.
    const char* messages =
        "C:\\work\\pixel.hlsl(1,1): note: included from here\n"
        "\n"
        "shader.hlsl:3:4: error: boom\r\n"
        "shader.hlsl:5:1: error: second\n";

    {
        SCOPED_TRACE("compiles");
        const fs::path out = dir.path() / "ok";
        ToolOutput result =
            runWithStandin({"run", in.string(), "--out", out.string()}, "", nullptr, dir.path());
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(folderEntries(out / "failed"), std::vector<std::string>{});
        EXPECT_EQ(folderEntries(out / "dxil"),
                  (std::vector<std::string>{"pixel.dxil", "vertex.dxil"}));
        EXPECT_EQ(folderEntries(out / "spirv"),
                  (std::vector<std::string>{"pixel.spv", "vertex.spv"}));
        const std::vector<uint8_t> object = readWholeFile(out / "dxil" / "pixel.dxil");
        EXPECT_EQ(readWholeFile(out / "spirv" / "pixel.spv"), object);
        for (const std::vector<std::string>& row : rowsOf(out / "results.tsv")) {
            if (row[0] == "garbage")
                continue;
            EXPECT_EQ(row[2], "ok");
            EXPECT_EQ(row[4], std::to_string(object.size()));
            EXPECT_EQ(row[5], std::to_string(object.size()));
            EXPECT_EQ(row[6], zushaders::isSignedDxil(object) ? "1" : "0");
        }
    }
    {
        SCOPED_TRACE("fails");
        const fs::path out = dir.path() / "failed";
        ToolOutput result = runWithStandin({"run", in.string(), "--out", out.string()},
                                           "status-fails", messages, dir.path());
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(folderEntries(out / "failed"),
                  (std::vector<std::string>{"pixel.dxil.txt", "pixel.hlsl", "pixel.spirv.txt",
                                            "vertex.dxil.txt", "vertex.hlsl", "vertex.spirv.txt"}));
        EXPECT_EQ(readText(out / "failed" / "pixel.hlsl"), pixelHlsl);
        EXPECT_EQ(readText(out / "failed" / "pixel.dxil.txt"), messages);
        EXPECT_EQ(readText(out / "failed" / "vertex.spirv.txt"), messages);
        EXPECT_TRUE(folderEntries(out / "dxil").empty());
        EXPECT_TRUE(folderEntries(out / "spirv").empty());
        const auto rows = rowsOf(out / "results.tsv");
        ASSERT_EQ(rows.size(), 3u);
        for (size_t i = 1; i < 3; ++i) {
            EXPECT_EQ(rows[i][2], "dxil");
            EXPECT_EQ(rows[i][4] + rows[i][5] + rows[i][6], "000");
            EXPECT_EQ(rows[i][10], "shader.hlsl:3:4: error: boom");
        }
        EXPECT_NE(result.out.find("\n  PS dxil        1\n  VS dxil        1\n"), std::string::npos)
            << result.out;
        EXPECT_NE(
            result.out.find("\n      2  dxil: shader.hlsl:3:4: error: boom\n      1  parse: "),
            std::string::npos)
            << result.out;
    }
}

// DXIL compiles and SPIR-V does not: the DXIL object is written, the SPIR-V failure leaves the
// HLSL and the SPIR-V messages in the failed folder, and the row's stage is spirv.
TEST(RunCommand, ASpirvFailureAfterAGoodDxilKeepsTheDxilObject) {
    ScratchDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directory(in);
    writeContainer(in / "pixel.fxo", testing::kPixelSource);
    const char* messages = "shader.hlsl:1:1: note: here\nshader.hlsl:2:3: error: no spirv\n";
    const fs::path out = dir.path() / "out";
    ToolOutput result = runWithStandin({"run", in.string(), "--out", out.string()}, "spirv-fails",
                                       messages, dir.path());
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(folderEntries(out / "dxil"), std::vector<std::string>{"pixel.dxil"});
    EXPECT_TRUE(folderEntries(out / "spirv").empty());
    EXPECT_EQ(folderEntries(out / "failed"),
              (std::vector<std::string>{"pixel.hlsl", "pixel.spirv.txt"}));
    EXPECT_EQ(readText(out / "failed" / "pixel.spirv.txt"), messages);
    const std::vector<uint8_t> object = readWholeFile(out / "dxil" / "pixel.dxil");
    EXPECT_TRUE(zushaders::isSignedDxil(object));
    const auto rows = rowsOf(out / "results.tsv");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][2], "spirv");
    EXPECT_EQ(rows[0][4], std::to_string(object.size()));
    EXPECT_EQ(rows[0][5], "0");
    EXPECT_EQ(rows[0][6], "1");
    EXPECT_EQ(rows[0][10], "shader.hlsl:2:3: error: no spirv");
}
#endif

TEST(RunCommand, RealCompilerBuildsBothObjectsOfEverySample) {
    ZU_REQUIRE_REAL_DXC();
    ScratchDir dir;
    const fs::path in = dir.path() / "in";
    const size_t samples = copySamples(in);
    ASSERT_GT(samples, 0u) << "no sample containers in " << ZU_BINARY_DIR << "/examples";
    writeContainer(in / "untranslatable.fxo", testing::kUntranslatableSource);
    const fs::path out = dir.path() / "out";
    ToolOutput result = runTool(
        {"run", in.string(), "--dxc", zutest::realDxcDir(), "--out", out.string(), "--jobs", "4"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.rfind("wbshaders: " + std::to_string(samples + 1) +
                                   " containers, 4 threads, DXC dxcompiler ",
                               0),
              0u)
        << result.out;
    EXPECT_EQ(folderEntries(out), (std::vector<std::string>{"dxil", "failed", "interface.jsonl",
                                                            "results.tsv", "spirv"}));
    EXPECT_TRUE(folderEntries(out / "failed").empty());

    size_t compiled = 0;
    for (const std::vector<std::string>& row : rowsOf(out / "results.tsv")) {
        const std::string& name = row[0];
        SCOPED_TRACE(name);
        if (name == "untranslatable") {
            EXPECT_EQ(row[2], "translate");
            EXPECT_EQ(row[4] + row[5], "00");
            continue;
        }
        EXPECT_EQ(row[2], "ok") << row[10];
        std::vector<uint8_t> dxil = readWholeFile(out / "dxil" / (name + ".dxil"));
        std::vector<uint8_t> spirv = readWholeFile(out / "spirv" / (name + ".spv"));
        EXPECT_EQ(row[4], std::to_string(dxil.size()));
        EXPECT_EQ(row[5], std::to_string(spirv.size()));
        EXPECT_FALSE(dxil.empty());
        EXPECT_EQ(row[6], zushaders::isSignedDxil(dxil) ? "1" : "0");
        std::string validatorOutput;
        EXPECT_TRUE(zushaders::validateSpirv(zutest::kSpirvValPath, spirv, &validatorOutput))
            << validatorOutput;
        ++compiled;
    }
    EXPECT_EQ(compiled, samples);
}

}  // namespace
}  // namespace wbshaders
