// Every call into the operating system that differs between platforms lives here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zushaders::platform {

// Shared libraries. loadLibrary returns null and fills error with the system loader's reason
// (without the path it starts with) on failure.
void* loadLibrary(const std::string& path, std::string* error);
void* findSymbol(void* library, const char* name);
// Whether a symbol's address can be called: it lies in an executable segment of a loaded object
// and is not a data symbol there. False with the reason otherwise. What the code does when
// called, and what a library's constructors did while it was loaded, no check can tell.
bool isCallableAddress(const void* address, std::string* reason);
void unloadLibrary(void* library);
// The platform's file name of a shared library: "dxcompiler" -> "libdxcompiler.so".
std::string sharedLibraryFileName(const std::string& baseName);

// The file of the loaded object that holds the address (a library's path as the loader opened
// it), or empty when no loaded object holds it.
std::string loadedObjectPathOf(const void* address);
// The path of a loaded object whose file name (the part after the last '/') is `fileName`, or
// empty when none of that name is loaded.
std::string loadedObjectPathNamed(const std::string& fileName);

// Number of processors this process may run on; 0 when the system cannot tell.
unsigned processAffinityCount();
// A small number that tells the calling thread apart from the other live threads.
uint64_t currentThreadNumber();

// Starts a thread that runs body. False with the system's reason when it cannot be started.
bool startThread(std::thread& thread, const std::function<void()>& body, std::string* error);
// For tests: after `count` more successful starts, startThread fails the way it does when the
// system has no threads left to give; a negative count turns the failure off again.
void failThreadStartsAfter(int count);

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

// Whether the stream is a terminal (a live status line can be redrawn on it).
bool isTerminal(std::FILE* stream);

// The first executable regular file called `name` in the folders of the PATH environment variable
// (an empty entry is the current folder), or empty when there is none.
std::string findProgramOnPath(const std::string& name);

// Files read at explicit positions, so several threads can read one open file at the same time
// without sharing a file position. openFileForReading returns -1 when the path cannot be opened
// or names anything but a regular file (a named pipe, a device or a folder is refused without
// blocking), with the reason in error when one is given.
intptr_t openFileForReading(const std::string& path, std::string* error = nullptr);
// The file's current size in bytes, or -1.
int64_t fileSize(intptr_t file);
// Reads up to `size` bytes at `offset`; fewer only at the end of the file. -1 on an error.
int64_t readFileAt(intptr_t file, uint64_t offset, void* buffer, size_t size);
void closeFile(intptr_t file);

// Owns a file of openFileForReading and closes it at the end of its scope, unless released.
class OpenedFile {
public:
    explicit OpenedFile(intptr_t file) : file_(file) {}
    ~OpenedFile() { closeFile(file_); }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    intptr_t get() const { return file_; }
    intptr_t release() {
        const intptr_t file = file_;
        file_ = -1;
        return file;
    }

private:
    intptr_t file_;
};

// What the system says of a file's owner and who may write it, for deciding whether to trust
// what is there. The status is that of what a link leads to; `link` tells whether the name itself
// is a link.
struct FileTrust {
    bool exists = false;  // false also for a link that leads nowhere (`link` then tells it)
    bool link = false;
    bool folder = false;
    bool regular = false;
    uint32_t owner = 0;
    bool ownedByCaller = false;  // the owner is this process's effective user
    bool groupMayWrite = false;
    bool othersMayWrite = false;
    uint32_t mode = 0;  // the permission bits
};
// False with the system's reason when the status cannot be read for another reason than the
// name (or a link's target) being absent.
bool fileTrustOf(const std::string& path, FileTrust& trust, std::string* error);
// The same for a file of openFileForReading, as it is open (no name is looked up again).
bool fileTrustOf(intptr_t file, FileTrust& trust);
// Why a folder cannot be made or used at `folder`: the first part of the path (from the root down)
// that is a link to nothing ("P is a link to the missing T") or something other than a folder
// ("P is not a folder"). Empty when no part of the path stands in the way.
std::string folderPathObstacle(const std::string& folder);

// This process's effective user id.
uint32_t effectiveUser();

// A file's size and modification time (nanoseconds), enough to tell that it was replaced or
// changed since it was last looked at. False when its status cannot be read.
bool fileStamp(const std::string& path, uint64_t& size, int64_t& modifiedNs);

// Catches SIGINT and SIGTERM while it lives, so a command can stop starting new work, clean up
// and say what was interrupted instead of dying in the middle of a write. A second signal of
// either kind ends the process at once, as if no watch were there; one the process ignores
// already stays ignored. The previous handlers are back when the watch ends. One watch at a
// time per process.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;
    // The first signal caught (SIGINT, SIGTERM), or 0.
    int signal() const;
    // "SIGINT" or "SIGTERM" for the signal caught.
    std::string signalName() const;
    // The exit code of a process ended by the signal: 128 plus its number.
    int exitCode() const;
};
// The caught signal of the live watch, or 0 (also when no watch lives).
int interruptSignal();

// The operating system's text for an error number, e.g. "No space left on device".
std::string errorText(int code);

// Creates a new folder "<parent>/<prefix>XXXXXX" (random letters) that only this user may enter,
// and returns its path; empty with `error` set ("cannot create a folder in <parent>: <reason>").
std::string makePrivateFolder(const std::string& parent, const std::string& prefix,
                              std::string* error);
// Writes `bytes` as a new file at `path`: fails when anything, a link included, is already
// there. False with "cannot write <path>: <reason>".
bool writeNewFile(const std::string& path, std::span<const uint8_t> bytes, std::string* error);

// Replaces the file at `path` with the concatenation of `parts`, so that readers, also after a
// crash or a power loss, find the old file or the complete new one. The bytes go to a fresh
// temporary beside the target, "<path>.<pid>.<16 random hex digits>.tmp" (a target name too
// long for that keeps only its last bytes in the temporary's name), created exclusively (never
// through a planted link), locked until it is renamed, synced, renamed over the target (a link
// there is replaced, not followed), and the folder is synced after the rename. With
// ownerWritesOnly the new file is not writable by group or others, whatever the umask allows.
// On failure the temporary is gone, the old file is untouched and `error` says "cannot create
// <temporary>: <reason>" or "cannot write <path>: <reason>"; a folder that cannot be synced after
// the rename gives "cannot sync the folder of <path>: <reason>" (the new file is then in place,
// but may not survive a power loss).
bool replaceFileAtomically(const std::string& path, std::span<const std::span<const uint8_t>> parts,
                           std::string* error, bool ownerWritesOnly = false);

// Removes the temporaries of replaceFileAtomically in `folder` whose writer is gone (its process
// no longer exists and nobody holds the temporary's lock), for targets whose file name ends with
// `targetSuffix`. A live writer's temporary is never touched. Returns how many were removed.
size_t removeDeadWritersTemporaries(const std::string& folder, std::string_view targetSuffix);

}  // namespace zushaders::platform
