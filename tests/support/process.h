#pragma once

/// Guards that change, or listen to, the whole test process while they live.

#include <QMetaObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <sys/resource.h>

/// No test sleeps: the libraries' pauses return at once. This records them.
class Pauses
{
public:
    /// `during` runs inside each pause: the world changes while the library waits.
    explicit Pauses(std::function<void()> during = {});
    ~Pauses();

    std::vector<int> milliseconds() const;
    static void record(std::chrono::milliseconds duration);

private:
    std::function<void()> m_during;
    std::vector<int> m_milliseconds;
};

/// Collects the lines logged at any level.
class LogLines
{
public:
    LogLines();
    ~LogLines();

    /// How many lines contain `text`.
    int count(std::string_view text) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    QMetaObject::Connection m_connection;
};

/// Makes permissions bite: root gives up its effective user id, and acts as the owner of `folder`
/// and everything in it. Any other user stays who they are.
class Unprivileged
{
public:
    explicit Unprivileged(const class Folder &folder);
    ~Unprivileged();

private:
    const bool m_wasRoot;
};

/// A disk that is full for every file that would grow beyond `bytes`.
class FullDisk
{
public:
    explicit FullDisk(uint64_t bytes);
    ~FullDisk();

private:
    rlimit m_before{};
};
