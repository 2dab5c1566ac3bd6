// Every call into the operating system that differs between platforms lives here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zushaders::platform {

// Shared libraries. loadLibrary returns null and fills error on failure.
void* loadLibrary(const std::string& path, std::string* error);
void* findSymbol(void* library, const char* name);
void unloadLibrary(void* library);
// The platform's file name of a shared library: "dxcompiler" -> "libdxcompiler.so".
std::string sharedLibraryFileName(const std::string& baseName);

// Number of processors this process may run on; 0 when the system cannot tell.
unsigned processAffinityCount();
// A small number that tells the calling thread apart from the other live threads.
uint64_t currentThreadNumber();

struct ProgramResult {
    bool started = false;
    int exitCode = -1;   // exit status, or -1 when the program did not exit normally
    std::string output;  // standard output and standard error, interleaved
};
// Runs a program (argv[0] is its path, no shell involved) and waits for it.
ProgramResult runProgram(const std::vector<std::string>& argv);

}  // namespace zushaders::platform
