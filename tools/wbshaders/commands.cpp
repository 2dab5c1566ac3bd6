#include "commands.h"

#include "help.h"

namespace wbshaders {

namespace {

int helpCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    if (args.size() < 3) {
        printHelp(out);
        return 0;
    }
    if (!isCommandName(args[2])) {
        std::fprintf(err, "unknown command %s\n", args[2].c_str());
        return 2;
    }
    printCommandHelp(args[2], out);
    return 0;
}

}  // namespace

int runMain(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    if (args.size() < 2) {
        std::fputs("wbshaders run|translate|compile ...\n", err);
        return 2;
    }
    const std::string& command = args[1];
    if (command == "--help" || command == "-h" || command == "help")
        return helpCommand(args, out, err);
    if (command == "--version")
        return versionCommand(args, out, err);
    if (isCommandName(command) && asksForHelp(args)) {
        printCommandHelp(command, out);
        return 0;
    }
    if (command == "run")
        return runCommand(args, out, err);
    if (command == "pack")
        return packCommand(args, out, err);
    if (command == "translate")
        return translateCommand(args, out, err);
    if (command == "compile")
        return compileCommand(args, out, err);
    if (command == "info")
        return infoCommand(args, out, err);
    std::fprintf(err, "unknown command %s\n", command.c_str());
    return 2;
}

}  // namespace wbshaders
