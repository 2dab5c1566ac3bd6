// Every call into the operating system that differs between platforms lives here.
#pragma once

#include <cstddef>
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
// Runs a program with standard output and standard error both written into the file at
// outputPath (created or truncated), and waits for it. No shell is involved; a program name
// without a '/' is looked up in PATH. output stays empty; when the program cannot be started,
// started is false and exitCode -1.
ProgramResult runProgramToFile(const std::vector<std::string>& argv, const std::string& outputPath);

// Files read at explicit positions, so several threads can read one open file at the same time
// without sharing a file position. openFileForReading returns -1 when the file cannot be opened.
intptr_t openFileForReading(const std::string& path);
// The file's current size in bytes, or -1.
int64_t fileSize(intptr_t file);
// Reads up to `size` bytes at `offset`; fewer only at the end of the file. -1 on an error.
int64_t readFileAt(intptr_t file, uint64_t offset, void* buffer, size_t size);
void closeFile(intptr_t file);

}  // namespace zushaders::platform
