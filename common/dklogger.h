#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace Dravik {

class LoggerFile;

/// The one logger of the process. A line is formatted in the caller's thread; a worker thread
/// echoes it to Qt's debug output and appends it to the log file. Any thread may call anything.
///
/// The libraries write their lines through dklog.h.
class Logger : public QObject
{
    Q_OBJECT

public:
    enum LogLevel : int {
        NoLevel = 0,
        Trace = 1,
        Performance = 2,
        Debug = 4,
        Info = 8,
        Warning = 16,
        Error = 32,
        All = 63,
    };
    Q_ENUM(LogLevel)
    Q_DECLARE_FLAGS(LogLevels, LogLevel)

    /// Inline, so that the dynamic linker keeps one instance however the libraries were loaded.
    /// The object outlives its shut-down at exit, for the destructors that log after it.
    static Logger *getInstance()
    {
        static Logger *const instance = create();
        return instance;
    }

    void setLevel(int level) { m_logLevel.store(level, std::memory_order_relaxed); }
    /// The gate that callers apply before they format a line.
    bool isEnabled(LogLevel level) const
    {
        const int configured = m_logLevel.load(std::memory_order_relaxed);
        return configured != NoLevel && configured <= level;
    }

    /// Logs one line whatever the configured level. `format` and its `%s` arguments are UTF-8.
    void printLog(LogLevel level, const char *format, ...);
    /// The level's name; empty for a value that is no level.
    static QString logLevelToString(LogLevel level);

    /// Sets up the log file. False when `path` is empty or a file is set up already.
    bool InitLogFile(const QString &path, bool append, bool writeToFile);
    /// What both libraries do at start-up: asks for a log file in `folder` and sets the level.
    void configure(int level, const QString &folder, const char *fileName, bool toFile,
                   bool append);
    void Reopen();
    void clearLog();
    /// The log file's non-empty lines that contain `filter`.
    void ReadLogs(QList<QString> &out, const QString &filter);
    /// Sends every line to the receiver's slot processLog(QString), in the receiver's thread.
    void updatetoUI(QObject *receiver);

    /// Writes the waiting lines, ends the worker thread and closes the file with its trailer.
    /// Later lines are handled in their caller's thread. Calling it again is harmless.
    void shutDown();

signals:
    void updateLog(QString log);

public slots:
    void processLog(const QString &log);

private:
    /// Lines reach the worker through a queue of the logger's own, because Qt delivers no queued
    /// signal in a process without a QCoreApplication.
    class WorkerThread : public QThread
    {
    public:
        explicit WorkerThread(Logger &logger) : m_logger(logger) {}
        /// False once the thread has stopped.
        bool post(const QString &line);
        /// Returns when the lines posted so far are handled.
        void catchUp();
        /// Returns when every posted line is handled and the thread has ended.
        void stop();

    private:
        void run() override;

        Logger &m_logger;
        std::mutex m_mutex;
        std::condition_variable m_changed;
        std::deque<QString> m_lines; ///< The front one stays while it is being handled.
        std::uint64_t m_handled = 0;
        bool m_stopped = false;
    };

    Logger();
    ~Logger() override;
    static Logger *create();
    /// Ends the logger as the process exits. Other threads may still be logging while Qt's statics
    /// are destroyed: from here on their lines are dropped.
    void endAtExit();
    /// Now, in the date format. Through the C library, whose time zone lasts as long as the
    /// process: Qt's calendars may be gone while another thread logs during exit.
    QString currentTime() const;

    std::atomic<int> m_logLevel = Error;
    const char *const m_dateFormat = "%Y/%m/%d %H:%M:%S"; ///< For strftime.
    WorkerThread m_workerThread{*this};
    std::unique_ptr<LoggerFile> m_logFile;
    std::atomic<bool> m_writeToFile = false;
    std::mutex m_logMutex;        ///< Guards m_logFile and every operation on it.
    std::shared_mutex m_exitLock; ///< Held shared while a line is handed on.
    bool m_exited = false;
};

} // namespace Dravik

Q_DECLARE_METATYPE(Dravik::Logger::LogLevels)
