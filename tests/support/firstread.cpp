/*
 * Holds reads of one file through fanotify permission events and runs an action before the first
 * is let through. The constructor sets the watch and starts a thread; serve() answers each event
 * until the destructor stops it through a pipe.
 */
#include "firstread.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

AtFirstRead::AtFirstRead(const std::filesystem::path &file, std::function<void()> action)
    : m_watch(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE))
{
    // On failure no thread starts, and the destructor closes whatever was opened.
    if (m_watch < 0 || ::pipe2(m_stop, O_CLOEXEC) != 0
        || ::fanotify_mark(m_watch, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, file.c_str()) != 0)
        return;
    m_thread = std::thread([this, action = std::move(action)] { serve(action); });
}

AtFirstRead::~AtFirstRead()
{
    if (m_thread.joinable()) {
        // The empty literal still holds its zero byte, which wakes poll.
        EXPECT_EQ(::write(m_stop[1], "", 1), 1);
        m_thread.join();
    }
    for (const int descriptor : {m_watch, m_stop[0], m_stop[1]}) {
        if (descriptor >= 0)
            ::close(descriptor);
    }
}

void AtFirstRead::serve(const std::function<void()> &action)
{
    pollfd ready[] = {{m_watch, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
    while (::poll(ready, 2, -1) > 0 && !ready[1].revents) {
        alignas(fanotify_event_metadata) char buffer[4096];
        ssize_t length = ::read(m_watch, buffer, sizeof buffer);
        for (auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer);
             FAN_EVENT_OK(event, length); event = FAN_EVENT_NEXT(event, length)) {
            // The reader is blocked until the answer below; an action reading the file would wait
            // for this very thread.
            if (!m_acted.exchange(true))
                action();
            const fanotify_response allow{event->fd, FAN_ALLOW};
            EXPECT_EQ(::write(m_watch, &allow, sizeof allow), ssize_t(sizeof allow));
            ::close(event->fd);
        }
    }
}
