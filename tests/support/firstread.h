#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

/// Holds the first read of a file until `action` has run: it then happens in the middle of a copy
/// that reports nothing while it reads. The action must not read the file itself.
class AtFirstRead
{
public:
    AtFirstRead(const std::filesystem::path &file, std::function<void()> action);
    AtFirstRead(const AtFirstRead &) = delete;
    ~AtFirstRead();

    /// False where reads cannot be held, as without the right to.
    bool isWatching() const { return m_thread.joinable(); }
    bool hasActed() const { return m_acted; }

private:
    void serve(const std::function<void()> &action);

    const int m_watch;
    int m_stop[2] = {-1, -1};
    std::atomic<bool> m_acted = false;
    std::thread m_thread;
};
