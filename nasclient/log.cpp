/*
 * Keeps one log for the whole process, its level, path and file guarded by a single mutex.
 * Initialization only sets level and path; the first error that passes the level opens the file,
 * which then stays open until the path changes or a reopen is asked for. An empty path turns
 * logging off.
 */
#include "log.h"

#include "keldoapi.h"

#include <QDateTime>
#include <QFile>

#include <mutex>

namespace {

constexpr int kErrorLevel = 32;

struct Log
{
    std::mutex mutex;
    int level = kErrorLevel;
    QFile file; ///< Without a name while there is to be no file.

    void startAnew(const QString &path)
    {
        file.close();
        file.setFileName(path);
    }

    // With no name or no file there is nothing to empty, which counts as success.
    bool clear() { return file.fileName().isEmpty() || !file.exists() || file.resize(0); }
};

/// Never destroyed: connections that are closed at exit still log.
Log &theLog()
{
    static Log *const log = new Log;
    return *log;
}

} // namespace

void NasClient::logError(const QString &message)
{
    Log &log = theLog();
    const std::lock_guard lock(log.mutex);
    // Level 32 still writes errors, while 0 and 33 do not.
    if (log.level == 0 || log.level > kErrorLevel || log.file.fileName().isEmpty())
        return;
    // If opening fails, this message is dropped and the next error tries again.
    if (log.file.isOpen() || log.file.open(QIODevice::Append | QIODevice::Unbuffered)) {
        const QString now = QDateTime::currentDateTime().toString("yyyy/MM/dd HH:mm:ss");
        log.file.write(QStringLiteral("[%1] [Error] %2\n").arg(now, message).toUtf8());
    }
}

uint32_t PLXInitialization(int debugLevel, const wchar_t *logFolder, bool enableLogFile,
                           bool append)
{
    Log &log = theLog();
    const std::lock_guard lock(log.mutex);
    log.level = debugLevel;
    log.startAnew(enableLogFile && logFolder
                      ? QString::fromWCharArray(logFolder) + "/KeldoAPILog.log"
                      : QString());
    return append || log.clear() ? 0 : 1;
}

uint32_t PLXUnInitialization()
{
    const std::lock_guard lock(theLog().mutex);
    theLog().startAnew({});
    return 0;
}

uint32_t PLXUpdateDebugLevel(int level)
{
    const std::lock_guard lock(theLog().mutex);
    theLog().level = level;
    return 0;
}

uint32_t PLXReOpenLogFile()
{
    const std::lock_guard lock(theLog().mutex);
    // The name stays, so the next error opens the path afresh.
    theLog().file.close();
    return 0;
}

uint32_t PLXClearLog()
{
    const std::lock_guard lock(theLog().mutex);
    return theLog().clear() ? 0 : 1;
}
