#include "shader_pipeline.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "real_dxc.h"
#include "zushaders/container.h"
#include "zushaders/translator.h"

namespace zutest {

namespace fs = std::filesystem;

PipelineCheck checkShaderPipeline(const std::vector<uint8_t>& containerBytes, std::string_view name,
                                  bool compile) {
    PipelineCheck check;
    zushaders::ContainerParseResult parsed =
        zushaders::parseShaderContainer(containerBytes.data(), containerBytes.size());
    if (!parsed.ok) {
        check.failedStep = "parse";
        check.message = parsed.error.empty() ? "(no message)" : parsed.error;
        return check;
    }
    zushaders::TranslationResult translated = zushaders::translateShader(parsed.container, false);
    if (!translated.ok) {
        check.failedStep = "translate";
        check.message = translated.error.empty() ? "(no message)" : translated.error;
        return check;
    }
    check.hlsl = std::move(translated.hlsl);
    if (!compile) {
        check.ok = true;
        return check;
    }
    check.compiled = true;
    for (DxcTarget target : {DxcTarget::Dxil, DxcTarget::Spirv}) {
        TargetResult r = compileWithRealDxc(check.hlsl, parsed.container.stage, target, name);
        if (!r.ok) {
            check.failedStep = r.step;
            check.message = r.messages;
            return check;
        }
    }
    check.ok = true;
    return check;
}

::testing::AssertionResult pipelineSucceeded(const PipelineCheck& check, std::string_view name) {
    if (check.ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << name << ": " << check.failedStep << " failed: " << check.message;
}

std::string realShaderDir() {
    const char* fromEnv = std::getenv("WBSHADERS_REAL_SHADERS");
    if (fromEnv != nullptr && fromEnv[0] != '\0')
        return fromEnv;
    return std::string(ZU_SOURCE_DIR) + "/../shared/real-shaders";
}

std::vector<std::string> realShaderManifest() {
    std::vector<std::string> names;
    std::ifstream in(std::string(ZU_SOURCE_DIR) + "/tests/fixtures/real/shaders.txt");
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            names.push_back(line);
    std::sort(names.begin(), names.end());
    return names;
}

std::string realShaderMissing(const std::string& file) {
    std::error_code ec;
    if (!fs::is_directory(realShaderDir(), ec))
        return "no real shaders at " + realShaderDir() +
               " (WBSHADERS_REAL_SHADERS names the folder)";
    if (!fs::is_regular_file(fs::path(realShaderDir()) / file, ec))
        return file + " is not in " + realShaderDir();
    return {};
}

std::vector<std::string> listFilesWithExtension(const std::string& folder,
                                                std::string_view extension) {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string file = it->path().filename().string();
        if (file.size() > extension.size() && file.ends_with(extension) &&
            it->is_regular_file(ec)) {
            files.push_back(file);
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string testNameFromFile(std::string_view fileName) {
    std::string name;
    for (char c : fileName) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        name.push_back(keep ? c : '_');
    }
    return name.empty() ? "unnamed" : name;
}

}  // namespace zutest
