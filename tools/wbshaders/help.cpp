/*
 * Prints the tool's help and version texts from one table of commands. A lookup by name decides
 * both whether a word is a command and which text to show, and the option blocks shared by several
 * commands are added after a command's own text. A separate scan finds a request for help among
 * the arguments without mistaking an option's value for one. The version command checks its
 * arguments, prints the tool's own numbers, and then loads the compiler to name it.
 */
#include "help.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "compiler_link.h"
#include "zushaders/abi.h"
#include "zushaders/compiler.h"
#include "zushaders/translator.h"

#ifndef ZU_TOOL_VERSION
// Keeps the file compiling, and the version line readable, when the build passes no version.
#define ZU_TOOL_VERSION "unknown"
#endif

namespace wbshaders {

namespace {

// One row of the command table. The views point at string literals, so a row owns nothing and
// stays valid for the whole run.
struct CommandHelp {
    std::string_view name;
    std::string_view summary;
    std::string_view text;  // synopsis and options
};

// Printed straight after a command's own text, so it has no heading and must keep the same columns
// and end with a line feed.
constexpr std::string_view kDxcOption =
    "  --dxc <dir>         the DXC folder (the library in it or in lib, bin or bin/x64) or the\n"
    "                      library file; without it: the system's library search, then\n"
    "                      $WBSHADERS_DXC, /opt/dxc, $VULKAN_SDK, a dxc on PATH with its library\n";

// Plain text with no tie to the code that reads the options: a changed default or a new option has
// to be written here by hand as well.
constexpr std::string_view kBatchOptions =
    "  --jobs <n>          worker threads (below 2: one), at most 4 per logical processor;\n"
    "                      default $WBSHADERS_JOBS, else the processors this process may use\n"
    "  --cache <dir>       the compile cache folder; default $WBSHADERS_CACHE (off: none), else\n"
    "                      $XDG_CACHE_HOME/wbshaders, else ~/.cache/wbshaders\n"
    "  --no-cache          no compile cache (of --cache and --no-cache the last one given wins)\n"
    "  --cache-max <size>  prune the cache to this many bytes after a batch (K, M, G, T; 4G)\n"
    "  --progress=auto|always|never\n"
    "                      the live status line on standard error (done, failures, containers\n"
    "                      per second, time left): auto draws it on a terminal; elsewhere run\n"
    "                      writes a line every 250 containers and one at the end, pack nothing\n"
    "  --quiet             no progress at all (the same as --progress=never)\n";

// The order here is the order of the general help. A row also makes its name a command word for
// isCommandName, though nothing here runs the command. Each text must end with a line feed,
// because the shared options or the --help line follow it directly.
const CommandHelp kCommands[] = {
    {"translate", "write the HLSL of one container to standard output",
     "wbshaders translate <file.fxo>\n"
     "  Translates the container; warnings go to standard error as \"warning: ...\".\n"},
    {"compile", "run one HLSL file through DXC and report the result",
     "wbshaders compile <file.hlsl> <vs|ps> [--spirv] [--dxc <dir>]\n"
     "  vs | ps              the stage (any word but vs means the pixel stage)\n"
     "  --spirv             compile to SPIR-V instead of DXIL\n"},
    {"run", "translate and compile a folder of containers, with reports",
     "wbshaders run <fxo-folder> [options]\n"
     "  --out <dir>         output folder (default wbshaders-out): dxil, spirv, hlsl, failed,\n"
     "                      results.tsv and interface.jsonl\n"
     "  --filter <text>     only containers whose name contains the text\n"
     "  --hlsl              also write each translated shader's HLSL file\n"
     "  --no-dxil           skip the DXIL compilation\n"
     "  --no-spirv          skip the SPIR-V compilation (with --no-dxil no DXC is loaded)\n"},
    {"pack", "compile a folder of containers into one pack file for a host",
     "wbshaders pack <fxo-folder> --out <file> [options]\n"
     "  --out <file>        the pack file to write (required)\n"
     "  --target dxil|spirv|spv\n"
     "                      the target of every object (default spirv)\n"
     "  --pack-version 1|2  the pack format (default 2, with entry hashes; 1 for hosts that read\n"
     "                      only the first format)\n"
     "  --allow-empty       replace an existing pack that has entries with one that has none\n"},
    {"info", "tell what a file or folder the tool wrote is and what it holds",
     "wbshaders info <path> [--verify] [--dxc <dir>] [--all] [--json]\n"
     "  <path>              a container, a pack, a host cache entry (.wbse) or folder, a compile\n"
     "                      cache entry (.wbcc) or folder, or a run output folder\n"
     "  --verify            check every entry (or say that the kind has nothing to verify)\n"
     "  --dxc <dir>         load this compiler (a DXC folder or the library file, searched as\n"
     "                      run searches, see wbshaders help run) and compare with it; a\n"
     "                      compile cache's --verify also compiles a sample of its entries\n"
     "                      again and compares the results\n"
     "  --all               with --verify and --dxc: recompile every compile cache entry\n"
     "  --json              the same facts as one JSON document\n"},
};

// The result points into the static table, so it never expires; null means the word is no command.
// The match is exact and case sensitive.
const CommandHelp* findCommand(const std::string& name) {
    for (const CommandHelp& command : kCommands) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

// Commands whose help gets the shared --dxc block. info also takes the option but is left out,
// since its own text explains the comparison that the option turns on there.
bool takesDxc(std::string_view name) {
    return name == "run" || name == "pack" || name == "compile";
}

// Names given here get the batch options after the --dxc block.
bool isBatch(std::string_view name) {
    return name == "run" || name == "pack";
}

}  // namespace

bool isCommandName(const std::string& word) {
    return findCommand(word) != nullptr;
}

void printHelp(std::FILE* out) {
    fmt::print(out, "wbshaders {}: Xbox 360 shader containers to HLSL, DXIL and SPIR-V\n\n",
               ZU_TOOL_VERSION);
    fmt::print(out, "usage: wbshaders <command> [arguments]\n\ncommands:\n");
    // Names are padded to ten columns, so "run" is followed by seven more spaces and the summaries
    // line up; a name longer than ten letters would push its summary out of the column.
    for (const CommandHelp& command : kCommands)
        fmt::print(out, "  {:<10} {}\n", command.name, command.summary);
    // This text is the format string itself, so a literal brace added to it would have to be
    // doubled.
    fmt::print(out,
               "\n  wbshaders help <command>, wbshaders <command> --help: the command's options\n"
               "  wbshaders --version [--dxc <dir>]: versions, and the DXC the commands would "
               "use\n\n"
               "Exit codes: 0 the command did its work, 1 the work failed, 2 a usage error.\n");
}

void printCommandHelp(const std::string& name, std::FILE* out) {
    const CommandHelp* command = findCommand(name);
    // An unknown name prints nothing at all, so a caller that wants a message has to test
    // isCommandName first.
    if (command == nullptr)
        return;
    // The table texts go in as arguments and not as format strings, so a brace in them would be
    // printed as it stands.
    fmt::print(out, "{}\n{}", command->summary, command->text);
    if (takesDxc(command->name))
        fmt::print(out, "{}", kDxcOption);
    if (isBatch(command->name))
        fmt::print(out, "{}", kBatchOptions);
    fmt::print(out, "  --help, -h          this text\n");
}

bool asksForHelp(const std::vector<std::string>& args) {
    // A value is never read as a request for help: "--filter --help" filters.
    static const std::string_view kTakesValue[] = {"--dxc",      "--out",    "--filter",
                                                   "--jobs",     "--cache",  "--cache-max",
                                                   "--progress", "--target", "--pack-version"};
    // The first two arguments are the program and the command word. In "wbshaders run x --out -h
    // --help" the -h is skipped as the value of --out, and --help is then found.
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h")
            return true;
        // An option written with its value, such as "--progress=auto", is not in the table, so the
        // argument after it is still examined. When a listed option comes last, the skip moves
        // past the end and the loop stops.
        if (std::find(std::begin(kTakesValue), std::end(kTakesValue), args[i]) !=
            std::end(kTakesValue))
            ++i;
    }
    return false;
}

int versionCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    std::string compilerFolder;
    // Arguments are checked before anything is printed, so a usage error returns 2 and leaves out
    // untouched.
    for (size_t i = 2; i < args.size(); ++i) {
        // A --dxc at the end has no value and is reported as an unknown option; of several, the
        // last folder counts.
        if (args[i] == "--dxc" && i + 1 < args.size()) {
            compilerFolder = args[++i];
        } else {
            fmt::print(err, "unknown option {}\n", args[i]);
            return 2;
        }
    }
    fmt::print(out, "wbshaders {}\n", ZU_TOOL_VERSION);
    // Padded to sixteen digits, the full width of 64 bits, so two fingerprints can be compared as
    // text.
    fmt::print(out, "translator fingerprint: {:016X}\n", zushaders::preludeFingerprint());
    fmt::print(out, "ABI version: {}\n", zushaders::kAbiVersion);
    std::string message;
    // Having no compiler is an answer and not a failure: the search's message takes the place of
    // the DXC lines and the exit code stays 0.
    if (!loadCompiler(compilerFolder, message)) {
        fmt::print(out, "DXC: {}\n", message);
        return 0;
    }
    const zushaders::CompilerFound found = loadedCompiler();
    fmt::print(out, "DXC: {} (from {})\n", found.library, found.origin);
    fmt::print(out, "DXC version: {} ({})\n", zushaders::compilerDescription(),
               zushaders::compilerVersion());
    return 0;
}

}  // namespace wbshaders
