#pragma once

/// Follows a child process through its system calls, every thread of it, and strikes at one.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include <sys/types.h>

/// A system call that a traced thread is about to make: it has not taken effect yet.
class SystemCall
{
public:
    SystemCall(pid_t thread, uint64_t number, const std::array<uint64_t, 6> &arguments);

    /// Whether the call can change what a disk holds: it makes, writes, cuts, renames or removes
    /// a file or folder, or sets its mode, owner or times. Writing to a pipe, a socket or a
    /// device does not count.
    bool changesDisk() const;
    /// The file or folder that the call opens, looks at or reads, named by path or descriptor, as
    /// a full path; empty for any other call.
    std::string fileLookedAt() const;
    /// Whether the call reads what a file holds: a look at its data, not only at its name.
    bool readsContent() const;
    /// Its name and the path it works on, for a failure's message.
    std::string describe() const;

private:
    std::string pathAt(int path, int folder) const;
    std::string pathOfDescriptor(uint64_t descriptor) const;
    bool isOnDisk(uint64_t descriptor) const;
    std::string readString(uint64_t address) const;

    pid_t m_thread;
    uint64_t m_number;
    std::array<uint64_t, 6> m_arguments;
};

struct Traced
{
    bool isKilled = false; ///< By the tracer, at a call.
    int status = 0;        ///< As waitpid gives it.

    /// Whether the child ran to its end and exited with 0.
    bool isSuccess() const;
};

/// The status that a child exits with where it could not be traced or could not start its work.
constexpr int kChildCannotStart = 127;

/// Runs `work` in a child process. `onCall` is told of every system call of each of its threads
/// as the call is entered, and answers whether the child is to be killed there, before the call
/// takes effect. Returns once the child and all its threads are gone. `work` runs in a child of a
/// process that may have threads: it ends in exec or _Exit, and takes no lock on its way.
Traced traceChild(const std::function<void()> &work,
                  const std::function<bool(const SystemCall &)> &onCall);
