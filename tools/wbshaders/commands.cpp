#include "commands.h"

namespace wbshaders {

int runMain(const std::vector<std::string>& args, std::FILE*, std::FILE* err) {
    if (args.size() < 2) {
        std::fputs("wbshaders run|translate|compile ...\n", err);
        return 2;
    }
    return 2;
}

}  // namespace wbshaders
