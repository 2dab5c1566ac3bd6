#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

extern char** environ;

namespace zushaders::platform {

void* loadLibrary(const std::string& path, std::string* error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr && error != nullptr) {
        const char* text = dlerror();
        *error = text != nullptr ? text : "cannot load " + path;
    }
    return handle;
}

void* findSymbol(void* library, const char* name) {
    return library != nullptr ? dlsym(library, name) : nullptr;
}

void unloadLibrary(void* library) {
    if (library != nullptr)
        dlclose(library);
}

std::string sharedLibraryFileName(const std::string& baseName) {
    return "lib" + baseName + ".so";
}

unsigned processAffinityCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    return 0;
}

uint64_t currentThreadNumber() {
    return static_cast<uint64_t>(syscall(SYS_gettid));
}

namespace {

// Starts the program with standard output and standard error both sent to outputFd and standard
// input from /dev/null; a bare name is looked up in PATH when searchPath is set. Returns the
// child's id, or -1 when it could not be started.
pid_t spawnWithOutput(const std::vector<std::string>& argv, int outputFd, bool searchPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    const int rc =
        searchPath ? posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ)
                   : posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The child's exit status, or -1 when it did not exit normally. When the status cannot be
// collected (a host that ignores SIGCHLD has the child reaped for it), the outcome is unknown and
// must not read as a clean exit.
int waitForExit(pid_t pid) {
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& argv) {
    ProgramResult result;
    if (argv.empty())
        return result;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;
    const pid_t pid = spawnWithOutput(argv, pipeFds[1], false);
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return result;
    }
    result.started = true;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(pipeFds[0], buffer, sizeof(buffer));
        if (n > 0) {
            result.output.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeFds[0]);
    result.exitCode = waitForExit(pid);
    return result;
}

intptr_t openFileForReading(const std::string& path) {
    // Opened without blocking, so a named pipe with no writer is refused instead of waiting for
    // one; a regular file then reads as usual.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat status;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int64_t fileSize(intptr_t file) {
    struct stat status;
    if (file < 0 || fstat(static_cast<int>(file), &status) != 0)
        return -1;
    return static_cast<int64_t>(status.st_size);
}

int64_t readFileAt(intptr_t file, uint64_t offset, void* buffer, size_t size) {
    if (file < 0 || offset > static_cast<uint64_t>(INT64_MAX))
        return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        if (offset + done > static_cast<uint64_t>(INT64_MAX))
            return -1;
        const ssize_t got = pread(static_cast<int>(file), out + done, size - done,
                                  static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

void closeFile(intptr_t file) {
    if (file >= 0)
        ::close(static_cast<int>(file));
}

ProgramResult runProgramToFile(const std::vector<std::string>& argv,
                               const std::string& outputPath) {
    ProgramResult result;
    if (argv.empty())
        return result;
    int outputFd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (outputFd < 0)
        return result;
    const pid_t pid = spawnWithOutput(argv, outputFd, true);
    close(outputFd);
    if (pid < 0)
        return result;
    result.started = true;
    result.exitCode = waitForExit(pid);
    return result;
}

}  // namespace zushaders::platform
