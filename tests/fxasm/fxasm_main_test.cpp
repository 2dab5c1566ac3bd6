// The fxasm command: exit status, the error line on standard error, the written file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fxasm.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

// Runs the built command as a separate process. Each test gets its own folder, made in SetUp and
// removed in TearDown.
class FxasmCommand : public ::testing::Test {
protected:
    void SetUp() override {
        tool_ = fs::path(ZU_BINARY_DIR) / "tools" / "fxasm" / "fxasm";
        // A skip here leaves dir_ empty, and TearDown still runs; removing an empty path does
        // nothing.
        if (!fs::exists(tool_))
            GTEST_SKIP() << "the fxasm command is not built at " << tool_;
        // The test name in the path keeps tests apart when they run at the same time.
        dir_ =
            fs::temp_directory_path() /
            ("fxasm-command-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload does not throw, so a failed cleanup cannot fail the test.
        fs::remove_all(dir_, ec);
    }
    fs::path write(const std::string& name, const std::string& text) {
        fs::path path = dir_ / name;
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the command runs.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    zushaders::platform::ProgramResult run(std::vector<std::string> args) {
        // The program path goes first, ahead of the arguments.
        args.insert(args.begin(), tool_.string());
        return zushaders::platform::runProgram(args);
    }
    fs::path tool_, dir_;
};

TEST_F(FxasmCommand, WritesTheAssembledBytes) {
    const std::string text = "shader pixel\ncode\nexece addr=1 seq=a\nraw 1 2 3\n";
    fs::path in = write("ok.fxasm", text);
    fs::path out = dir_ / "ok.fxo";
    auto result = run({in.string(), "-o", out.string()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // Success must be silent.
    EXPECT_EQ(result.output, "");
    std::ifstream file(out, std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, fxasm::assemble(text).bytes);
}

TEST_F(FxasmCommand, ReportsErrorsAndBadUsage) {
    fs::path bad = write("bad.fxasm", "shader pixel\nliterl c0 1 2 3 4\n");
    fs::path out = dir_ / "bad.fxo";
    auto failed = run({bad.string(), "-o", out.string()});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.output,
              "fxasm: line 2: unknown statement 'literl' (did you mean 'literal'?)\n");
    // A failed run must not leave an output file behind.
    EXPECT_FALSE(fs::exists(out));

    auto missing = run({(dir_ / "absent.fxasm").string(), "-o", out.string()});
    EXPECT_EQ(missing.exitCode, 1);
    // Only the start is compared, because the rest may vary with the path and the system.
    EXPECT_EQ(missing.output.rfind("fxasm: cannot read ", 0), 0u) << missing.output;

    // Bad usage exits with 2, unlike the 1 for a bad or missing input. The file passed here has an
    // error in it, yet the usage line is the whole output, so the arguments are checked before the
    // input is assembled.
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{},
                                               {bad.string()},
                                               {bad.string(), "-o"},
                                               {"-o", out.string()},
                                               {bad.string(), bad.string(), "-o", out.string()},
                                               {bad.string(), "-x", out.string()}}) {
        auto usage = run(args);
        EXPECT_EQ(usage.exitCode, 2) << usage.output;
        EXPECT_EQ(usage.output, "usage: fxasm IN.fxasm -o OUT.fxo\n");
    }
}

}  // namespace
