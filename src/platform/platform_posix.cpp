#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>

#include "platform/platform.h"

extern char** environ;

namespace zushaders::platform {

void* loadLibrary(const std::string& path, std::string* error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr && error != nullptr) {
        const char* text = dlerror();
        std::string_view reason = text != nullptr ? text : "unknown loader error";
        // The loader names the file first; the caller names it already.
        if (reason.starts_with(path + ": "))
            reason.remove_prefix(path.size() + 2);
        *error = reason;
    }
    return handle;
}

void* findSymbol(void* library, const char* name) {
    return library != nullptr ? dlsym(library, name) : nullptr;
}

namespace {

// The loaded segment that holds an address, found through the program headers of every loaded
// object.
struct SegmentSearch {
    uintptr_t address = 0;
    bool found = false;
    bool executable = false;
};

int findSegment(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<SegmentSearch*>(data);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD)
            continue;
        const uintptr_t start = info->dlpi_addr + header.p_vaddr;
        if (search->address >= start && search->address - start < header.p_memsz) {
            search->found = true;
            search->executable = (header.p_flags & PF_X) != 0;
            return 1;
        }
    }
    return 0;
}

}  // namespace

bool isCallableAddress(const void* address, std::string* reason) {
    auto refuse = [reason](const char* why) {
        if (reason != nullptr)
            *reason = why;
        return false;
    };
    SegmentSearch search;
    search.address = reinterpret_cast<uintptr_t>(address);
    dl_iterate_phdr(findSegment, &search);
    if (!search.found)
        return refuse("it lies in no loaded object");
    if (!search.executable)
        return refuse("it lies outside the library's code");
    // Read-only data may share an executable segment with the code; its symbol says what it is.
    Dl_info info;
    void* entry = nullptr;
    if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) != 0 && entry != nullptr &&
        info.dli_saddr == address) {
        const unsigned type = ELF64_ST_TYPE(static_cast<const ElfW(Sym)*>(entry)->st_info);
        if (type == STT_OBJECT || type == STT_TLS || type == STT_COMMON)
            return refuse("it is a data symbol");
    }
    return true;
}

std::string loadedObjectPathOf(const void* address) {
    Dl_info info;
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return {};
    return info.dli_fname;
}

namespace {

struct ObjectSearch {
    std::string_view fileName;
    std::string path;
};

int findObjectNamed(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<ObjectSearch*>(data);
    const std::string_view path = info->dlpi_name != nullptr ? info->dlpi_name : "";
    const size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name != search->fileName)
        return 0;
    search->path = path;
    return 1;
}

}  // namespace

std::string loadedObjectPathNamed(const std::string& fileName) {
    ObjectSearch search{fileName, {}};
    dl_iterate_phdr(findObjectNamed, &search);
    return search.path;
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

// Starts left before the forced failure; negative when no failure is forced.
std::atomic<int> threadStartsBeforeFailure{-1};

// Takes one start from the forced budget; false once it is used up.
bool threadStartAllowed() {
    int left = threadStartsBeforeFailure.load();
    while (left > 0 && !threadStartsBeforeFailure.compare_exchange_weak(left, left - 1)) {
    }
    return left != 0;
}

}  // namespace

bool startThread(std::thread& thread, const std::function<void()>& body, std::string* error) {
    try {
        if (!threadStartAllowed())
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        thread = std::thread(body);
        return true;
    } catch (const std::system_error& failure) {
        if (error != nullptr)
            *error = failure.code().message();
        return false;
    }
}

void failThreadStartsAfter(int count) {
    threadStartsBeforeFailure.store(count < 0 ? -1 : count);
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

bool isTerminal(std::FILE* stream) {
    return stream != nullptr && isatty(fileno(stream)) == 1;
}

std::string findProgramOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr || name.empty() || name.find('/') != std::string::npos)
        return {};
    const std::string folders = path;
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = end == start ? "." : folders.substr(start, end - start);
        const std::string candidate = folder + "/" + name;
        struct stat info;
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == folders.size())
            return {};
        start = end + 1;
    }
}

intptr_t openFileForReading(const std::string& path, std::string* error) {
    auto refuse = [error](int fd, std::string reason) -> intptr_t {
        if (fd >= 0)
            ::close(fd);
        if (error != nullptr)
            *error = std::move(reason);
        return -1;
    };
    // Opened without blocking, so a named pipe with no writer is refused instead of waiting for
    // one; a regular file then reads as usual.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return refuse(fd, errorText(errno));
    struct stat status;
    if (fstat(fd, &status) != 0)
        return refuse(fd, errorText(errno));
    if (!S_ISREG(status.st_mode))
        return refuse(fd, "not a regular file");
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return refuse(fd, errorText(errno));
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
    int outputFd =
        open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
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

namespace {

void fillTrust(const struct stat& status, FileTrust& trust) {
    trust.exists = true;
    trust.folder = S_ISDIR(status.st_mode);
    trust.regular = S_ISREG(status.st_mode);
    trust.owner = static_cast<uint32_t>(status.st_uid);
    trust.ownedByCaller = status.st_uid == geteuid();
    trust.groupMayWrite = (status.st_mode & S_IWGRP) != 0;
    trust.othersMayWrite = (status.st_mode & S_IWOTH) != 0;
    trust.mode = static_cast<uint32_t>(status.st_mode & 07777);
}

}  // namespace

bool fileTrustOf(const std::string& path, FileTrust& trust, std::string* error) {
    trust = FileTrust{};
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT)
            return true;
        if (error != nullptr)
            *error = errorText(errno);
        return false;
    }
    trust.link = S_ISLNK(status.st_mode);
    if (trust.link && ::stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT)
            return true;
        if (error != nullptr)
            *error = errorText(errno);
        return false;
    }
    fillTrust(status, trust);
    return true;
}

bool fileTrustOf(intptr_t file, FileTrust& trust) {
    trust = FileTrust{};
    struct stat status;
    if (file < 0 || fstat(static_cast<int>(file), &status) != 0)
        return false;
    fillTrust(status, trust);
    return true;
}

std::string folderPathObstacle(const std::string& folder) {
    for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        struct stat status;
        if (!part.empty() && ::lstat(part.c_str(), &status) == 0) {
            if (S_ISLNK(status.st_mode) && ::stat(part.c_str(), &status) != 0 && errno == ENOENT) {
                char target[4096];
                const ssize_t size = ::readlink(part.c_str(), target, sizeof target - 1);
                target[size < 0 ? 0 : size] = '\0';
                return part + " is a link to the missing " + target;
            }
            if (!S_ISDIR(status.st_mode))
                return part + " is not a folder";
        } else if (!part.empty()) {
            return {};  // missing from here on, or not to be looked at: nothing in the way yet
        }
        if (end == std::string::npos)
            return {};
    }
}

uint32_t effectiveUser() {
    return static_cast<uint32_t>(geteuid());
}

bool fileStamp(const std::string& path, uint64_t& size, int64_t& modifiedNs) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return false;
    size = static_cast<uint64_t>(status.st_size);
    modifiedNs = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return true;
}

namespace {

std::atomic<int> caughtSignal{0};
std::atomic<bool> watchLives{false};
struct sigaction previousInterrupt;
struct sigaction previousTerminate;

void noteInterrupt(int number) {
    int none = 0;
    caughtSignal.compare_exchange_strong(none, number);
    // The next one, of either kind, ends the process.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGINT, &fallback, nullptr);
    sigaction(SIGTERM, &fallback, nullptr);
}

}  // namespace

InterruptWatch::InterruptWatch() {
    caughtSignal.store(0);
    struct sigaction action {};
    action.sa_handler = noteInterrupt;
    sigemptyset(&action.sa_mask);
    // Calls in progress go on.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previousInterrupt);
    sigaction(SIGTERM, &action, &previousTerminate);
    // A signal the process was started to ignore (a background job's SIGINT) stays ignored.
    for (const auto& [number, previous] :
         {std::pair{SIGINT, &previousInterrupt}, std::pair{SIGTERM, &previousTerminate}})
        if (previous->sa_handler == SIG_IGN)
            sigaction(number, previous, nullptr);
    watchLives.store(true);
}

InterruptWatch::~InterruptWatch() {
    watchLives.store(false);
    sigaction(SIGINT, &previousInterrupt, nullptr);
    sigaction(SIGTERM, &previousTerminate, nullptr);
    caughtSignal.store(0);
}

int InterruptWatch::signal() const {
    return caughtSignal.load();
}

std::string InterruptWatch::signalName() const {
    switch (caughtSignal.load()) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return {};
    }
}

int InterruptWatch::exitCode() const {
    return 128 + caughtSignal.load();
}

int interruptSignal() {
    return watchLives.load() ? caughtSignal.load() : 0;
}

std::string errorText(int code) {
    char buffer[256];
    // The GNU form: returns either the buffer or a static text.
    return strerror_r(code, buffer, sizeof buffer);
}

namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr size_t kMaxFileNameBytes = NAME_MAX;
constexpr size_t kTemporaryRandomDigits = 16;

uint64_t randomNumber() {
    uint64_t value = 0;
    if (getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value))
        return value;
    // Without the kernel's source the name is still unique per attempt; O_EXCL keeps it safe.
    static std::atomic<uint64_t> fallback{0};
    return (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(time(nullptr)) ^
           (fallback.fetch_add(0x9E3779B97F4A7C15ull) + 0x9E3779B97F4A7C15ull);
}

// "<target>.<pid>.<16 hex>.tmp" beside the target. A target name so long that the temporary's
// name would pass the system's limit keeps only its last bytes there, so its extension (which
// the cleaner matches) stays.
std::string temporaryNameFor(const std::string& path) {
    char tail[64];
    std::snprintf(tail, sizeof tail, ".%ld.%016" PRIx64 ".tmp", static_cast<long>(getpid()),
                  randomNumber());
    const size_t slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t nameSize = path.size() - nameStart;
    const size_t room = kMaxFileNameBytes - std::strlen(tail);
    if (nameSize <= room)
        return path + tail;
    return path.substr(0, nameStart) + path.substr(path.size() - room) + tail;
}

// Writes every byte, resuming after signals and short writes; false with errno set.
bool writeFully(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// 0, or the error number of opening or syncing the folder. File systems that cannot sync a
// folder (EINVAL) have nothing to make durable there, and a folder this user may write but not
// read (EACCES) cannot be opened to sync it; neither undoes the completed rename.
int syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno == EACCES || errno == EPERM ? 0 : errno;
    const int result = fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return result;
}

}  // namespace

std::string makePrivateFolder(const std::string& parent, const std::string& prefix,
                              std::string* error) {
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        if (error != nullptr)
            *error = "cannot create a folder in " + parent + ": " + errorText(errno);
        return {};
    }
    return pattern;
}

bool writeNewFile(const std::string& path, std::span<const uint8_t> bytes, std::string* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && writeFully(fd, bytes);
    int code = ok ? 0 : errno;
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (!ok && error != nullptr)
        *error = "cannot write " + path + ": " + errorText(code);
    return ok;
}

bool replaceFileAtomically(const std::string& path, std::span<const std::span<const uint8_t>> parts,
                           std::string* error, bool ownerWritesOnly) {
    auto fail = [&](std::string message, int code) {
        if (error != nullptr)
            *error = std::move(message) + ": " + errorText(code);
        return false;
    };
    std::string temporary;
    int fd = -1;
    // A clash with an existing name (a leftover, or a link someone planted) only means another
    // random name; the file is always a new one of our own.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = temporaryNameFor(path);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST && errno != EINTR)
            break;
    }
    if (fd < 0) {
        const int code = errno;
        return fail("cannot create " + temporary, code);
    }
    // The lock tells a cleaner in another process (or pid namespace) that the writer lives; it
    // is held until the temporary's name is gone, so no cleaner can take it from under the
    // rename.
    flock(fd, LOCK_EX);

    bool ok = true;
    if (ownerWritesOnly) {
        struct stat created;
        ok = fstat(fd, &created) == 0 &&
             fchmod(fd, created.st_mode & 07777 & ~mode_t{S_IWGRP | S_IWOTH}) == 0;
    }
    for (std::span<const uint8_t> part : parts)
        ok = ok && writeFully(fd, part);
    ok = ok && fsync(fd) == 0;
    int code = ok ? 0 : errno;
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        code = errno;
    }
    if (!ok)
        ::unlink(temporary.c_str());
    // The data is synced; a failing close cannot lose it any more.
    ::close(fd);
    if (!ok)
        return fail("cannot write " + path, code);
    if (const int folderError = syncFolder(folderOf(path)); folderError != 0)
        return fail("cannot sync the folder of " + path, folderError);
    return true;
}

namespace {

// Whether the target part of a temporary's name belongs to a target ending with the suffix: it
// ends with the suffix, or it is the shortened end of a longer one (the temporary's name then
// has the longest length allowed).
bool namesTarget(std::string_view target, size_t temporaryNameSize, std::string_view suffix) {
    if (target.size() >= suffix.size())
        return target.substr(target.size() - suffix.size()) == suffix;
    return temporaryNameSize == kMaxFileNameBytes &&
           suffix.substr(suffix.size() - target.size()) == target;
}

// The writer's process id of a temporary name "<target>.<pid>.<16 hex>.tmp" whose target ends
// with `targetSuffix`, or 0 when the name is not such a temporary.
long temporaryWriter(std::string_view name, std::string_view targetSuffix) {
    const std::string_view wholeName = name;
    if (name.size() <= kTemporarySuffix.size() ||
        name.substr(name.size() - kTemporarySuffix.size()) != kTemporarySuffix)
        return 0;
    name.remove_suffix(kTemporarySuffix.size());
    if (name.size() < kTemporaryRandomDigits + 1)
        return 0;
    const std::string_view random = name.substr(name.size() - kTemporaryRandomDigits);
    for (char ch : random)
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')))
            return 0;
    name.remove_suffix(kTemporaryRandomDigits);
    if (name.back() != '.')
        return 0;
    name.remove_suffix(1);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos)
        return 0;
    const std::string_view digits = name.substr(dot + 1);
    const std::string_view target = name.substr(0, dot);
    if (digits.empty() || digits.size() > 9 || target.empty() ||
        !namesTarget(target, wholeName.size(), targetSuffix))
        return 0;
    long pid = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9')
            return 0;
        pid = pid * 10 + (ch - '0');
    }
    return pid;
}

bool processExists(long pid) {
    return pid == static_cast<long>(getpid()) || kill(static_cast<pid_t>(pid), 0) == 0 ||
           errno != ESRCH;
}

// Removes one temporary when nobody holds its lock and the name still means the file checked.
bool removeIfUnlocked(int folderFd, const char* name) {
    const int fd = openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat opened;
    struct stat named;
    bool removed = false;
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(folderFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
        removed = unlinkat(folderFd, name, 0) == 0;
    ::close(fd);
    return removed;
}

}  // namespace

size_t removeDeadWritersTemporaries(const std::string& folder, std::string_view targetSuffix) {
    DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
    if (listing == nullptr)
        return 0;
    const int folderFd = dirfd(listing);
    size_t removed = 0;
    while (const dirent* item = readdir(listing)) {
        const long pid = temporaryWriter(item->d_name, targetSuffix);
        if (pid > 0 && !processExists(pid) && removeIfUnlocked(folderFd, item->d_name))
            ++removed;
    }
    closedir(listing);
    return removed;
}

}  // namespace zushaders::platform
