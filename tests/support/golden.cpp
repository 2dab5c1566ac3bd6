#include "golden.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "fxasm.h"

namespace zutest {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSourceExtension = ".fxasm";
constexpr std::string_view kExpectedExtension = ".expected.hlsl";
constexpr std::string_view kErrorPrefix = "error: ";
constexpr std::string_view kStageDefine = "#define ZU_";

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Where the prelude starts: right after the stage define line.
size_t preludeOffset(std::string_view text) {
    const size_t define = text.find(kStageDefine);
    if (define == std::string_view::npos)
        return std::string_view::npos;
    const size_t lineEnd = text.find('\n', define);
    return lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd + 1;
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

enum class Edit : char { Keep = ' ', Remove = '-', Add = '+' };

// Line edits turning a into b: longest common subsequence on the part between the common
// head and tail. Very long differing middles fall back to remove-all/add-all.
std::vector<std::pair<Edit, std::string_view>> lineEdits(const std::vector<std::string_view>& a,
                                                         const std::vector<std::string_view>& b) {
    size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head])
        ++head;
    size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head &&
           a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    const size_t n = a.size() - head - tail;
    const size_t m = b.size() - head - tail;

    std::vector<std::pair<Edit, std::string_view>> edits;
    for (size_t i = 0; i < head; ++i)
        edits.emplace_back(Edit::Keep, a[i]);
    constexpr size_t kMaxTable = size_t{16} << 20;
    if (n * m <= kMaxTable) {
        // lcs[i][j]: common subsequence length of a[head+i..] and b[head+j..].
        std::vector<uint32_t> lcs((n + 1) * (m + 1), 0);
        auto at = [&](size_t i, size_t j) -> uint32_t& { return lcs[i * (m + 1) + j]; };
        for (size_t i = n; i-- > 0;)
            for (size_t j = m; j-- > 0;)
                at(i, j) = a[head + i] == b[head + j] ? at(i + 1, j + 1) + 1
                                                      : std::max(at(i + 1, j), at(i, j + 1));
        size_t i = 0, j = 0;
        while (i < n || j < m) {
            if (i < n && j < m && a[head + i] == b[head + j]) {
                edits.emplace_back(Edit::Keep, a[head + i]);
                ++i, ++j;
            } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
                edits.emplace_back(Edit::Remove, a[head + i++]);
            } else {
                edits.emplace_back(Edit::Add, b[head + j++]);
            }
        }
    } else {
        for (size_t i = 0; i < n; ++i)
            edits.emplace_back(Edit::Remove, a[head + i]);
        for (size_t j = 0; j < m; ++j)
            edits.emplace_back(Edit::Add, b[head + j]);
    }
    for (size_t i = a.size() - tail; i < a.size(); ++i)
        edits.emplace_back(Edit::Keep, a[i]);
    return edits;
}

}  // namespace

bool updateGoldenRequested() {
    const char* value = std::getenv(std::string(kUpdateGoldenVariable).c_str());
    return value != nullptr && std::string_view(value) == "1";
}

std::string translatorFixtureDir() {
    return std::string(ZU_SOURCE_DIR) + "/tests/fixtures/translator";
}

std::vector<GoldenFixture> listGoldenFixtures(const std::string& folder) {
    std::vector<GoldenFixture> fixtures;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const std::string file = entry.path().filename().string();
        if (!entry.is_regular_file(ec) || !endsWith(file, kSourceExtension))
            continue;
        GoldenFixture fixture;
        fixture.name = file.substr(0, file.size() - kSourceExtension.size());
        fixture.sourcePath = entry.path().string();
        fixture.expectedPath =
            (fs::path(folder) / (fixture.name + std::string(kExpectedExtension))).string();
        fixtures.push_back(std::move(fixture));
    }
    std::sort(fixtures.begin(), fixtures.end(),
              [](const GoldenFixture& x, const GoldenFixture& y) { return x.name < y.name; });
    return fixtures;
}

std::vector<std::string> orphanExpectedFiles(const std::string& folder) {
    std::vector<std::string> orphans;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const std::string file = entry.path().filename().string();
        if (!endsWith(file, kExpectedExtension))
            continue;
        const std::string name = file.substr(0, file.size() - kExpectedExtension.size());
        if (!fs::exists(fs::path(folder) / (name + std::string(kSourceExtension)), ec))
            orphans.push_back(file);
    }
    std::sort(orphans.begin(), orphans.end());
    return orphans;
}

bool readTextFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool writeTextFile(const std::string& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

std::string storedGoldenText(const zushaders::TranslationResult& translation) {
    if (!translation.ok)
        return fmt::format("{}{}\n", kErrorPrefix, translation.error);
    std::string text = translation.hlsl;
    const std::string_view prelude = zushaders::preludeText();
    const size_t at = preludeOffset(text);
    if (at != std::string::npos && std::string_view(text).substr(at, prelude.size()) == prelude)
        text.replace(at, prelude.size(), kPreludeMarker);
    return text;
}

std::string hlslFromStoredText(std::string_view stored) {
    if (stored.substr(0, kErrorPrefix.size()) == kErrorPrefix)
        return {};
    std::string text(stored);
    const size_t at = text.find(kPreludeMarker);
    if (at != std::string::npos)
        text.replace(at, kPreludeMarker.size(), zushaders::preludeText());
    return text;
}

GoldenRun runGoldenFixture(const GoldenFixture& fixture) {
    GoldenRun run;
    std::string source;
    if (!readTextFile(fixture.sourcePath, source)) {
        run.error = "cannot read " + fixture.sourcePath;
        return run;
    }
    const fxasm::AssembleResult assembled = fxasm::assemble(source);
    if (!assembled.ok) {
        run.error = fmt::format("{}.fxasm: {}", fixture.name, assembled.error);
        return run;
    }
    const zushaders::ContainerParseResult parsed =
        zushaders::parseShaderContainer(assembled.bytes.data(), assembled.bytes.size());
    if (!parsed.ok) {
        run.error = fmt::format("{}.fxasm assembles to a container that does not parse: {}",
                                fixture.name, parsed.error);
        return run;
    }
    run.ok = true;
    run.stage = parsed.container.stage;
    run.translation = zushaders::translateShader(parsed.container, false);
    run.stored = storedGoldenText(run.translation);
    return run;
}

std::string lineDiff(std::string_view expected, std::string_view actual,
                     std::string_view expectedLabel, std::string_view actualLabel) {
    if (expected == actual)
        return {};
    const std::vector<std::string_view> a = splitLines(expected);
    const std::vector<std::string_view> b = splitLines(actual);
    const auto edits = lineEdits(a, b);

    constexpr size_t kContext = 3;
    std::vector<size_t> changes;
    for (size_t e = 0; e < edits.size(); ++e)
        if (edits[e].first != Edit::Keep)
            changes.push_back(e);

    std::string out = fmt::format("--- {}\n+++ {}\n", expectedLabel, actualLabel);
    // One hunk per run of changes whose gaps are at most 2 * kContext kept lines.
    size_t c = 0;
    while (c < changes.size()) {
        size_t last = c;
        while (last + 1 < changes.size() && changes[last + 1] - changes[last] <= 2 * kContext + 1)
            ++last;
        const size_t begin = changes[c] >= kContext ? changes[c] - kContext : 0;
        const size_t end = std::min(edits.size(), changes[last] + 1 + kContext);
        size_t lineA = 1, lineB = 1;
        for (size_t e = 0; e < begin; ++e) {
            if (edits[e].first != Edit::Add)
                ++lineA;
            if (edits[e].first != Edit::Remove)
                ++lineB;
        }
        size_t countA = 0, countB = 0;
        for (size_t e = begin; e < end; ++e) {
            if (edits[e].first != Edit::Add)
                ++countA;
            if (edits[e].first != Edit::Remove)
                ++countB;
        }
        fmt::format_to(std::back_inserter(out), "@@ -{},{} +{},{} @@\n", lineA, countA, lineB,
                       countB);
        for (size_t e = begin; e < end; ++e)
            fmt::format_to(std::back_inserter(out), "{}{}\n", static_cast<char>(edits[e].first),
                           edits[e].second);
        c = last + 1;
    }
    if (!endsWith(expected, "\n") || !endsWith(actual, "\n"))
        out += "(a text without a final line feed)\n";
    return out;
}

::testing::AssertionResult matchesGoldenFile(const GoldenFixture& fixture, const GoldenRun& run) {
    if (!run.ok)
        return ::testing::AssertionFailure() << run.error;
    std::string expected;
    const bool haveExpected = readTextFile(fixture.expectedPath, expected);
    if (haveExpected && expected == run.stored)
        return ::testing::AssertionSuccess();
    if (updateGoldenRequested()) {
        if (!writeTextFile(fixture.expectedPath, run.stored))
            return ::testing::AssertionFailure() << "cannot write " << fixture.expectedPath;
        return ::testing::AssertionSuccess() << "updated " << fixture.expectedPath;
    }
    if (!haveExpected) {
        return ::testing::AssertionFailure()
               << "missing " << fixture.expectedPath << "; run with " << kUpdateGoldenVariable
               << "=1 to write it, then review it";
    }
    return ::testing::AssertionFailure()
           << fixture.name << ": the translation differs from " << fixture.name
           << kExpectedExtension << " (rerun with " << kUpdateGoldenVariable
           << "=1 to accept it):\n"
           << lineDiff(expected, run.stored, fixture.name + std::string(kExpectedExtension),
                       "translation");
}

}  // namespace zutest
