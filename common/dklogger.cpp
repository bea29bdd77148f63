/*
 * Builds log lines in the calling thread and hands them to one worker, which echoes them and
 * writes them to the file. printLog() posts a line to the queue, and WorkerThread::run() takes the
 * lines in order and passes them to processLog(). Reopen(), clearLog() and ReadLogs() first wait
 * for the queue, so they act after the lines posted before them. Once shutDown() has stopped the
 * worker, printLog() calls processLog() in its own thread.
 */
#include "dklogger.h"

#include "dkloggerfile.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QMetaEnum>

#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <tuple>

namespace Dravik {

Logger::Logger()
{
    qRegisterMetaType<LogLevel>("Dravik::Logger::LogLevel");
    qRegisterMetaType<LogLevels>("Dravik::Logger::LogLevels");
    // Started in the body, when all the members that processLog() uses have been constructed.
    m_workerThread.start();
}

Logger::~Logger() = default;

Logger *Logger::create()
{
    // Qt makes what its debug output needs on first use, and exit destroys things in reverse
    // order. Made now, they outlive the shut-down that writes the last lines.
    QLoggingCategory::defaultCategory();
    std::ignore = qFormatLogMessage(QtDebugMsg, {}, QStringLiteral("line")).toLocal8Bit();

    auto *logger = new Logger;
    std::atexit([] { getInstance()->endAtExit(); });
    return logger;
}

void Logger::endAtExit()
{
    {
        // Taking the lock exclusively waits for each printLog() that holds it shared. It is
        // released before shutDown(), so later callers see m_exited and return instead of
        // blocking.
        const std::unique_lock lock(m_exitLock);
        m_exited = true;
    }
    shutDown();
    setLevel(NoLevel);
}

QString Logger::currentTime() const
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32];
    // The format yields 19 characters for a four-digit year. On failure the length is 0 and the
    // unset buffer is not read.
    const std::size_t length =
        ::localtime_r(&now, &local) ? std::strftime(text, sizeof text, m_dateFormat, &local) : 0;
    return QString::fromLatin1(text, int(length));
}

void Logger::printLog(LogLevel level, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const QString message = QString::vasprintf(format, arguments);
    va_end(arguments);
    const QString line =
        '[' + currentTime() + QStringLiteral("] [") + logLevelToString(level) + "] " + message;

    const std::shared_lock exiting(m_exitLock);
    if (m_exited)
        return;
    if (!m_workerThread.post(line))
        processLog(line);
    emit updateLog(line);
}

QString Logger::logLevelToString(LogLevel level)
{
    return QString::fromLatin1(QMetaEnum::fromType<LogLevel>().valueToKey(level));
}

void Logger::processLog(const QString &log)
{
    if (log.isEmpty())
        return;
    qDebug().noquote() << log;

    const std::lock_guard lock(m_logMutex);
    if (m_writeToFile && m_logFile)
        m_logFile->Write(log + '\n');
}

bool Logger::InitLogFile(const QString &path, bool append, bool writeToFile)
{
    const std::lock_guard lock(m_logMutex);
    // Set before the early return, so a call that finds a file already set up still switches
    // writing on or off.
    m_writeToFile = writeToFile;
    if (path.isEmpty() || m_logFile)
        return false;
    m_logFile = std::make_unique<LoggerFile>(path, append);
    return true;
}

void Logger::configure(int level, const QString &folder, const char *fileName, bool toFile,
                       bool append)
{
    if (toFile)
        InitLogFile(folder + (folder.endsWith('/') ? "" : "/") + fileName, append, true);
    setLevel(level);
}

void Logger::Reopen()
{
    // Wait before taking m_logMutex: the worker needs that mutex in processLog(), so waiting with
    // it held would never end.
    m_workerThread.catchUp();
    const std::lock_guard lock(m_logMutex);
    if (m_logFile)
        m_logFile->Reopen();
}

void Logger::clearLog()
{
    m_workerThread.catchUp();
    const std::lock_guard lock(m_logMutex);
    if (m_logFile)
        m_logFile->clearLog();
}

void Logger::ReadLogs(QList<QString> &out, const QString &filter)
{
    m_workerThread.catchUp();
    QStringList lines;
    if (const std::lock_guard lock(m_logMutex); m_writeToFile && m_logFile)
        m_logFile->Read(lines);

    out.clear();
    for (const QString &line : std::as_const(lines)) {
        // An empty filter is contained in every line and so selects all non-empty ones.
        if (!line.isEmpty() && line.contains(filter))
            out.append(line);
    }
}

void Logger::updatetoUI(QObject *receiver)
{
    if (receiver) {
        // The connection is made by name, so any QObject with that slot will do. Connecting the
        // same receiver twice delivers each line twice.
        connect(this, SIGNAL(updateLog(QString)), receiver, SLOT(processLog(QString)),
                Qt::QueuedConnection);
    }
}

void Logger::shutDown()
{
    // The worker has to finish first, so that the queued lines reach the file before its
    // destructor adds the trailer.
    m_workerThread.stop();
    const std::lock_guard lock(m_logMutex);
    m_logFile.reset();
}

bool Logger::WorkerThread::post(const QString &line)
{
    std::unique_lock lock(m_mutex);
    if (m_stopped) {
        // The caller handles this line itself, and must not overtake its earlier ones.
        m_changed.wait(lock, [this] { return m_lines.empty(); });
        return false;
    }
    m_lines.push_back(line);
    // The worker, catchUp() and late posters share this condition, so waking only one thread could
    // pick one that cannot proceed.
    m_changed.notify_all();
    return true;
}

void Logger::WorkerThread::catchUp()
{
    std::unique_lock lock(m_mutex);
    // Fixes the target at entry: with 5 lines handled and 3 queued it waits for 8, however many
    // are posted meanwhile. The line in progress is still in the queue and is counted.
    const std::uint64_t posted = m_handled + m_lines.size();
    m_changed.wait(lock, [&] { return m_handled >= posted; });
}

void Logger::WorkerThread::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_changed.notify_all();
    wait();
}

void Logger::WorkerThread::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopped || !m_lines.empty(); });
        // Tests the queue and not m_stopped, so lines still waiting at a stop are handled before
        // the thread ends.
        if (m_lines.empty())
            return;
        const QString line = m_lines.front();
        // Unlocked during the slow output, so that other threads can go on posting.
        lock.unlock();
        m_logger.processLog(line);
        lock.lock();
        m_lines.pop_front();
        ++m_handled;
        m_changed.notify_all();
    }
}

} // namespace Dravik
