// Whom a cache folder and its entries are trusted from. Anyone who can put a file into a cache
// folder decides what a hit serves (the entry hashes are no secret), so a private cache is used
// only where nobody but its user can write, as ssh treats its keys.
#pragma once

#include <string>

#include "platform/platform.h"

namespace zushaders::detail {

struct TrustProblem {
    std::string text;            // empty: trusted
    bool sharingAllows = false;  // a cache shared on purpose would accept it
    bool notMade = false;        // the folder could not be made at all
};

// A private folder is this user's, and neither its group nor others may write to it; a shared
// one may be anybody's and group-writable, but never writable by everybody.
TrustProblem cacheFolderProblem(const platform::FileTrust& trust, const std::string& folder,
                                bool shared);

// A private entry is a regular file of this user's that nobody else may write; a shared one may
// be anybody's, but not writable by everybody.
TrustProblem cacheEntryProblem(const platform::FileTrust& trust, bool shared);

// Creates a missing cache folder (and its parents); a private one without group and other write
// permission, whatever the umask. Then checks it. Empty when it may be used, else the reason.
TrustProblem prepareCacheFolder(const std::string& folder, bool shared);

}  // namespace zushaders::detail
