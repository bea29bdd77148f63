#include "tracer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <optional>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kNone = -1;

/// Where a call's arguments are, by their index; kNone where it has no such argument.
struct Shape
{
    uint64_t number;
    const char *name;
    int path = kNone;       ///< The path it works on,
    int folder = kNone;     ///< relative to this folder's descriptor.
    int descriptor = kNone; ///< The file it works on; it must be on a disk.
    int openFlags = kNone;  ///< Whether it writes depends on these.
    int to = kNone;         ///< A second path, for the message:
    int toFolder = kNone;   ///< the new name, or the link.
};

#define AT(call, ...)                                                                              \
    Shape                                                                                          \
    {                                                                                              \
        SYS_##call, #call, __VA_ARGS__                                                             \
    }

/// Those that change a disk. Where the descriptor must be on a disk, the path is looked up for
/// the message only.
const Shape kChanges[] = {
#ifdef SYS_open
    AT(open, 0, kNone, kNone, 1),
    AT(creat, 0),
    AT(rename, 0, kNone, kNone, kNone, 1),
    AT(unlink, 0),
    AT(mkdir, 0),
    AT(rmdir, 0),
    AT(chmod, 0),
    AT(chown, 0),
    AT(lchown, 0),
    AT(link, 1, kNone, kNone, kNone, 0),
    AT(symlink, 1),
    AT(mknod, 0),
    AT(utime, 0),
    AT(utimes, 0),
    AT(futimesat, 1, 0),
#endif
    AT(openat, 1, 0, kNone, 2),
    AT(openat2, 1, 0, kNone, 2),
    AT(renameat, 1, 0, kNone, kNone, 3, 2),
    AT(renameat2, 1, 0, kNone, kNone, 3, 2),
    AT(unlinkat, 1, 0),
    AT(mkdirat, 1, 0),
    AT(mknodat, 1, 0),
    AT(fchmodat, 1, 0),
#ifdef SYS_fchmodat2
    AT(fchmodat2, 1, 0),
#endif
    AT(fchownat, 1, 0),
    AT(utimensat, 1, 0),
    AT(linkat, 3, 2, kNone, kNone, 1, 0),
    AT(symlinkat, 2, 1),
    AT(truncate, 0),
    AT(setxattr, 0),
    AT(lsetxattr, 0),
    AT(removexattr, 0),
    AT(lremovexattr, 0),
    AT(write, kNone, kNone, 0),
    AT(pwrite64, kNone, kNone, 0),
    AT(writev, kNone, kNone, 0),
    AT(pwritev, kNone, kNone, 0),
    AT(pwritev2, kNone, kNone, 0),
    AT(ftruncate, kNone, kNone, 0),
    AT(fallocate, kNone, kNone, 0),
    AT(fchmod, kNone, kNone, 0),
    AT(fchown, kNone, kNone, 0),
    AT(fsetxattr, kNone, kNone, 0),
    AT(fremovexattr, kNone, kNone, 0),
    AT(copy_file_range, kNone, kNone, 2),
    AT(sendfile, kNone, kNone, 0),
    AT(splice, kNone, kNone, 2),
};

/// Those that look at a file or read it.
const Shape kLooks[] = {
#ifdef SYS_open
    AT(open, 0),
    AT(stat, 0),
    AT(lstat, 0),
    AT(access, 0),
    AT(readlink, 0),
#endif
    AT(openat, 1, 0),
    AT(openat2, 1, 0),
    AT(newfstatat, 1, 0),
    AT(statx, 1, 0),
    AT(faccessat, 1, 0),
    AT(faccessat2, 1, 0),
    AT(readlinkat, 1, 0),
    AT(getxattr, 0),
    AT(lgetxattr, 0),
    AT(fstat, kNone, kNone, 0),
    AT(read, kNone, kNone, 0),
    AT(pread64, kNone, kNone, 0),
    AT(readv, kNone, kNone, 0),
    AT(preadv, kNone, kNone, 0),
    AT(preadv2, kNone, kNone, 0),
    AT(copy_file_range, kNone, kNone, 0),
    AT(sendfile, kNone, kNone, 1),
};

#undef AT

const uint64_t kReads[] = {SYS_read,    SYS_pread64,         SYS_readv,   SYS_preadv,
                           SYS_preadv2, SYS_copy_file_range, SYS_sendfile};

template <std::size_t N>
const Shape *find(const Shape (&shapes)[N], uint64_t number)
{
    const auto found = std::ranges::find(shapes, number, &Shape::number);
    return found == std::end(shapes) ? nullptr : found;
}

constexpr int kWritingFlags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;

std::string linkTarget(const std::string &link)
{
    char target[PATH_MAX];
    const ssize_t size = ::readlink(link.c_str(), target, sizeof target);
    return size < 0 ? std::string() : std::string(target, std::size_t(size));
}

} // namespace

SystemCall::SystemCall(pid_t thread, uint64_t number, const std::array<uint64_t, 6> &arguments)
    : m_thread(thread), m_number(number), m_arguments(arguments)
{}

bool SystemCall::changesDisk() const
{
    const Shape *shape = find(kChanges, m_number);
    if (!shape)
        return false;
    if (shape->descriptor != kNone)
        return isOnDisk(m_arguments[shape->descriptor]);
    if (shape->openFlags == kNone)
        return true;
    // Opening a device or a pipe to write changes no disk.
    struct stat status = {};
    const std::string opened = pathAt(shape->path, shape->folder);
    if (::stat(opened.c_str(), &status) == 0 && !S_ISREG(status.st_mode)
        && !S_ISDIR(status.st_mode))
        return false;
    uint64_t flags = m_arguments[shape->openFlags];
    if (m_number == SYS_openat2) { // The flags lead the structure it points to.
        const iovec local{&flags, sizeof flags};
        const iovec remote{reinterpret_cast<void *>(flags), sizeof flags};
        if (::process_vm_readv(m_thread, &local, 1, &remote, 1, 0) != sizeof flags)
            return true;
    }
    return (flags & kWritingFlags) != 0;
}

std::string SystemCall::fileLookedAt() const
{
    const Shape *shape = find(kLooks, m_number);
    if (!shape)
        return {};
    if (shape->descriptor != kNone)
        return isOnDisk(m_arguments[shape->descriptor])
                   ? pathOfDescriptor(m_arguments[shape->descriptor])
                   : std::string();
    return pathAt(shape->path, shape->folder);
}

bool SystemCall::readsContent() const
{
    return std::ranges::find(kReads, m_number) != std::end(kReads);
}

std::string SystemCall::describe() const
{
    const Shape *shape = find(kChanges, m_number);
    if (!shape)
        shape = find(kLooks, m_number);
    if (!shape)
        return "system call " + std::to_string(m_number);
    std::string text =
        std::string(shape->name) + ' '
        + (shape->descriptor != kNone ? pathOfDescriptor(m_arguments[shape->descriptor])
                                      : pathAt(shape->path, shape->folder));
    if (shape->to != kNone)
        text += " to " + pathAt(shape->to, shape->toFolder);
    return text;
}

/// A path relative to a folder is made full, and an empty one stands for the folder itself.
std::string SystemCall::pathAt(int path, int folder) const
{
    const std::string name = readString(m_arguments[path]);
    if (name.starts_with('/'))
        return name;
    const auto descriptor = folder == kNone ? uint64_t(AT_FDCWD) : m_arguments[folder];
    const std::string base = int(descriptor) == AT_FDCWD
                                 ? linkTarget("/proc/" + std::to_string(m_thread) + "/cwd")
                                 : pathOfDescriptor(descriptor);
    return name.empty() ? base : base + '/' + name;
}

std::string SystemCall::pathOfDescriptor(uint64_t descriptor) const
{
    return linkTarget("/proc/" + std::to_string(m_thread) + "/fd/" + std::to_string(descriptor));
}

bool SystemCall::isOnDisk(uint64_t descriptor) const
{
    struct stat status = {};
    const std::string link =
        "/proc/" + std::to_string(m_thread) + "/fd/" + std::to_string(int(descriptor));
    return ::stat(link.c_str(), &status) == 0
           && (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode));
}

/// Read a page at a time: the string may end just before memory that cannot be read.
std::string SystemCall::readString(uint64_t address) const
{
    const auto page = uint64_t(::sysconf(_SC_PAGESIZE));
    std::string text;
    while (address != 0 && text.size() < PATH_MAX) {
        char chunk[PATH_MAX];
        const std::size_t size = std::min<uint64_t>(page - address % page, sizeof chunk);
        const iovec local{chunk, size};
        const iovec remote{reinterpret_cast<void *>(address), size};
        const ssize_t got = ::process_vm_readv(m_thread, &local, 1, &remote, 1, 0);
        if (got <= 0)
            break;
        const std::string_view read(chunk, std::size_t(got));
        const std::size_t end = read.find('\0');
        text += read.substr(0, end);
        if (end != read.npos)
            break;
        address += uint64_t(got);
    }
    return text;
}

bool Traced::isSuccess() const
{
    return !isKilled && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Traced traceChild(const std::function<void()> &work,
                  const std::function<bool(const SystemCall &)> &onCall)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // Stopped, so that the tracer can set its options before anything else happens.
        if (::ptrace(PTRACE_TRACEME, 0, 0, 0) != 0 || std::raise(SIGSTOP) != 0)
            std::_Exit(kChildCannotStart);
        work();
        std::_Exit(EXIT_SUCCESS);
    }

    Traced traced;
    if (child < 0 || ::waitpid(child, &traced.status, 0) != child || !WIFSTOPPED(traced.status))
        return traced;
    // Every thread is traced from its start, and the child dies with the tracer.
    constexpr long kOptions =
        PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
    ::ptrace(PTRACE_SETOPTIONS, child, 0, kOptions);
    ::ptrace(PTRACE_SYSCALL, child, 0, 0);

    // The child's own end is reported after that of all its other threads.
    for (;;) {
        int status = 0;
        const pid_t thread = ::waitpid(-1, &status, __WALL);
        if (thread < 0 && errno == EINTR)
            continue;
        if (thread < 0)
            break;
        if (!WIFSTOPPED(status)) {
            if (thread == child) {
                traced.status = status;
                break;
            }
            continue;
        }
        if (traced.isKilled)
            continue; // The kill ends every thread, stopped or not.

        int signal = 0;
        const int stop = WSTOPSIG(status);
        if (stop == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info = {};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, thread, sizeof info, &info) > 0
                && info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                std::array<uint64_t, 6> arguments;
                std::ranges::copy(info.entry.args, arguments.begin());
                if (onCall(SystemCall(thread, info.entry.nr, arguments))) {
                    ::kill(child, SIGKILL);
                    traced.isKilled = true;
                    continue;
                }
            }
        } else if (stop != SIGTRAP && stop != SIGSTOP) {
            // SIGTRAP stands for an event, a clone or an exec, and a new thread starts with
            // SIGSTOP. Any other signal was sent to the child, and goes on to it.
            signal = stop;
        }
        ::ptrace(PTRACE_SYSCALL, thread, 0, signal);
    }
    return traced;
}
