#include "pack/cache_trust.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

namespace zushaders::detail {

namespace {

std::string modeText(uint32_t mode) {
    return fmt::format("{:04o}", mode);
}

}  // namespace

TrustProblem cacheFolderProblem(const platform::FileTrust& trust, const std::string& folder,
                                bool shared) {
    if (!trust.exists) {
        if (!trust.link)
            return {"it does not exist"};
        std::error_code ignored;
        return {"it is a link to the missing " +
                std::filesystem::read_symlink(folder, ignored).string()};
    }
    if (!trust.folder)
        return {"it is not a folder"};
    if (trust.othersMayWrite)
        return {"anyone may write to it (mode " + modeText(trust.mode) + ")"};
    if (shared)
        return {};
    if (!trust.ownedByCaller)
        return {"it belongs to user " + std::to_string(trust.owner) + ", not to this user (" +
                    std::to_string(platform::effectiveUser()) + ")",
                true};
    if (trust.groupMayWrite)
        return {"its group may write to it (mode " + modeText(trust.mode) + ")", true};
    return {};
}

TrustProblem cacheEntryProblem(const platform::FileTrust& trust, bool shared) {
    if (!trust.regular)
        return {"not a regular file"};
    if (trust.othersMayWrite)
        return {"others may write to it (mode " + modeText(trust.mode) + ")"};
    if (shared)
        return {};
    if (trust.groupMayWrite)
        return {"others may write to it (mode " + modeText(trust.mode) + ")", true};
    if (!trust.ownedByCaller)
        return {"it belongs to user " + std::to_string(trust.owner) + ", not to this user", true};
    return {};
}

TrustProblem prepareCacheFolder(const std::string& folder, bool shared) {
    platform::FileTrust trust;
    std::string reason;
    if (!platform::fileTrustOf(folder, trust, &reason))
        return {reason, false, true};
    if (!trust.exists && !trust.link) {
        std::error_code failure;
        std::filesystem::create_directories(folder, failure);
        if (failure)
            return {failure.message(), false, true};
        if (!shared)
            std::filesystem::permissions(
                folder, std::filesystem::perms::group_write | std::filesystem::perms::others_write,
                std::filesystem::perm_options::remove, failure);
        if (!platform::fileTrustOf(folder, trust, &reason))
            return {reason};
    }
    return cacheFolderProblem(trust, folder, shared);
}

}  // namespace zushaders::detail
