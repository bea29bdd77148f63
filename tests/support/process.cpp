/*
 * The guards' constructors change the process or start listening to it, and their destructors put
 * back the user id and the size limit or stop listening. Dravik::pauseFor returns without sleeping
 * and hands its duration to the Pauses object that s_pauses points at, or drops it when there is
 * none. There is one such pointer, so at most one Pauses may live at a time.
 */
#include "process.h"

#include "dklogger.h"
#include "dkwait.h"
#include "folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

std::mutex s_pausesMutex;
Pauses *s_pauses = nullptr;

} // namespace

void Dravik::pauseFor(std::chrono::milliseconds duration, const bool *)
{
    Pauses::record(duration);
}

Pauses::Pauses(std::function<void()> during) : m_during(std::move(during))
{
    const std::lock_guard lock(s_pausesMutex);
    s_pauses = this;
}

Pauses::~Pauses()
{
    const std::lock_guard lock(s_pausesMutex);
    s_pauses = nullptr;
}

std::vector<int> Pauses::milliseconds() const
{
    const std::lock_guard lock(s_pausesMutex);
    return m_milliseconds;
}

void Pauses::record(std::chrono::milliseconds duration)
{
    // The callback is copied under the lock and run after its release: it may itself pause or read
    // milliseconds(), which would lock the same mutex again.
    std::function<void()> during;
    if (const std::lock_guard lock(s_pausesMutex); s_pauses) {
        s_pauses->m_milliseconds.push_back(int(duration.count()));
        during = s_pauses->m_during;
    }
    if (during)
        during();
}

LogLines::LogLines()
    : m_connection(QObject::connect(Dravik::Logger::getInstance(), &Dravik::Logger::updateLog,
                                    [this](const QString &line) {
                                        const std::lock_guard lock(m_mutex);
                                        m_lines.push_back(line.toStdString());
                                    }))
{}

LogLines::~LogLines()
{
    QObject::disconnect(m_connection);
}

int LogLines::count(std::string_view text) const
{
    const std::lock_guard lock(m_mutex);
    return int(std::ranges::count_if(
        m_lines, [&](const std::string &line) { return line.find(text) != line.npos; }));
}

Unprivileged::Unprivileged(const Folder &folder) : m_wasRoot(::geteuid() == 0)
{
    if (!m_wasRoot)
        return;
    EXPECT_EQ(::lchown(folder.path().c_str(), kNobody, kNobody), 0);
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder.path()))
        EXPECT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
    // Last, since giving files away needs root. The saved user id stays root, which lets the
    // destructor return.
    EXPECT_EQ(::seteuid(kNobody), 0);
}

Unprivileged::~Unprivileged()
{
    if (m_wasRoot) {
        EXPECT_EQ(::seteuid(0), 0);
    }
}

FullDisk::FullDisk(uint64_t bytes)
{
    // By default this signal ends a process that writes past the limit. Ignored, it leaves the
    // write to fail with an error.
    std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &m_before);
    // Only the soft limit drops: without privilege, a lowered hard limit could not be raised
    // again.
    const rlimit limit{bytes, m_before.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
}

FullDisk::~FullDisk()
{
    ::setrlimit(RLIMIT_FSIZE, &m_before);
}
