// The tool's help and version texts: what each command does and every option it takes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace wbshaders {

// Whether the command's help exists ("run", "pack", "translate", "compile", "info").
bool isCommandName(const std::string& word);

// The general help: every command with one line on what it does.
void printHelp(std::FILE* out);
// One command's synopsis and every option with a line on what it does.
void printCommandHelp(const std::string& command, std::FILE* out);

// An argument after the command word, other than an option's value, is --help or -h.
bool asksForHelp(const std::vector<std::string>& args);

// --version [--dxc <dir>]: the tool's version, the translator fingerprint, the ABI version and the
// DXC the commands would use, when one is found.
int versionCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace wbshaders
