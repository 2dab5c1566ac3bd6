// Parses the real console shaders and holds each record against the shader compiler's own
// listing of that shader: stage, named constants, literal constants, interpolators and vertex
// fetches must all agree. The corpus lives outside the repository; the test skips without it.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "container_builder.h"
#include "shader_pipeline.h"
#include "zushaders/container.h"

namespace {

namespace fs = std::filesystem;
using zushaders::ShaderContainer;
using zushaders::ShaderStage;
using zushaders::usageName;

fs::path corpusDir() {
    return zutest::realShaderDir();
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// "texcoord1" -> (TEXCOORD, 1); "color_centroid" -> (COLOR, 0).
std::pair<uint32_t, uint32_t> usageOf(std::string text) {
    text = text.substr(0, text.find('_'));
    size_t digits = text.find_first_of("0123456789");
    const uint32_t index = digits == std::string::npos ? 0 : std::stoul(text.substr(digits));
    const std::string name = lower(text.substr(0, digits));
    for (uint32_t u = 0; u < 14; ++u) {
        if (lower(std::string(usageName(u))) == name) {
            return {u, index};
        }
    }
    return {99, index};
}

// What the compiler's listing says about one shader.
struct Listing {
    std::string stage;
    std::map<std::string, std::pair<char, uint32_t>> constants;  // name -> (register file, index)
    std::map<uint32_t, std::vector<float>> literals;             // c register -> values
    std::multiset<std::tuple<uint32_t, uint32_t, uint32_t>> interpolators;  // usage, index, reg
    std::multiset<std::pair<uint32_t, uint32_t>> fetches;                   // usage, index
};

Listing readListing(const fs::path& path) {
    Listing listing;
    std::istringstream in(readText(path));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (line.rfind("// Shader type: ", 0) == 0) {
            words >> listing.stage >> listing.stage >> listing.stage;
        } else if (first == "defconst") {
            // defconst NAME, type, class, [rows, columns], REG[, { defaults }]. The listing
            // flattens a structure into NAME.member lines (register cX when unused); the table
            // holds the structure at its first register.
            std::string name = line.substr(9, line.find(',') - 9);
            name = name.substr(0, name.find('.'));
            const std::string reg = line.substr(line.find("], ") + 3);
            if (!std::isdigit(static_cast<unsigned char>(reg[1]))) {
                continue;
            }
            const std::pair<char, uint32_t> at{reg[0], std::stoul(reg.substr(1))};
            auto [it, added] = listing.constants.emplace(name, at);
            if (!added && at.second < it->second.second) {
                it->second = at;
            }
        } else if (first == "def") {
            // def cN, x, y, z, w
            std::string reg;
            words >> reg;
            std::vector<float> values;
            std::string value;
            while (words >> value) {
                values.push_back(std::strtof(value.c_str(), nullptr));
            }
            listing.literals[std::stoul(reg.substr(1))] = values;
        } else if (first.rfind("dcl_", 0) == 0 && first != "dcl_index") {
            // dcl_USAGE[INDEX][_centroid] rN (pixel input) or oN (vertex output)
            std::string reg;
            words >> reg;
            const auto [usage, index] = usageOf(first.substr(4));
            listing.interpolators.insert({usage, index, std::stoul(reg.substr(1))});
        } else if (first == "vfetch") {
            const std::string usage = line.substr(line.rfind(", ") + 2);
            listing.fetches.insert(usageOf(usage));
        }
    }
    return listing;
}

// Floats of the record's literal constants, the last write of a register winning.
std::map<uint32_t, std::vector<float>> literalValues(const ShaderContainer& c) {
    std::map<uint32_t, std::vector<float>> values;
    for (const zushaders::FloatLiteral& f : c.floatLiterals) {
        values[f.reg] = {std::bit_cast<float>(f.x), std::bit_cast<float>(f.y),
                         std::bit_cast<float>(f.z), std::bit_cast<float>(f.w)};
    }
    return values;
}

TEST(RealContainers, AgreeWithTheCompilerListings) {
    const fs::path dir = corpusDir();
    if (!fs::is_directory(dir)) {
        GTEST_SKIP() << "real shader corpus not found at " << dir;
    }
    int parsed = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".fxo") {
            continue;
        }
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const std::string text = readText(entry.path());
        const zutest::Bytes bytes(text.begin(), text.end());
        const zushaders::ContainerParseResult result = zutest::parse(bytes);
        ASSERT_TRUE(result.ok) << result.error;
        const ShaderContainer& c = result.container;
        ++parsed;

        fs::path listingPath = entry.path();
        listingPath.replace_extension(".listing.txt");
        const Listing listing = readListing(listingPath);
        EXPECT_EQ(listing.stage, c.stage == ShaderStage::Pixel ? "pixel" : "vertex");

        std::map<std::string, std::pair<char, uint32_t>> constants;
        for (const zushaders::ConstantInfo& k : c.constants) {
            constants[k.name] = {"bics"[k.set & 3], k.reg};
        }
        EXPECT_EQ(constants, listing.constants);
        EXPECT_EQ(c.target, c.stage == ShaderStage::Pixel ? "ps_3_0" : "vs_3_0");

        EXPECT_EQ(literalValues(c), listing.literals);

        std::multiset<std::tuple<uint32_t, uint32_t, uint32_t>> interpolators;
        for (const zushaders::Interpolator& i : c.interpolators) {
            interpolators.insert({i.usage, i.usageIndex, i.reg});
        }
        EXPECT_EQ(interpolators, listing.interpolators);

        std::multiset<std::pair<uint32_t, uint32_t>> fetches;
        for (const zushaders::VfetchBinding& v : c.vfetchBindings) {
            fetches.insert({v.usage, v.usageIndex});
        }
        EXPECT_EQ(fetches, listing.fetches);
    }
    EXPECT_GT(parsed, 0);
}

}  // namespace
