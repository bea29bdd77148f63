#pragma once

#include <QFile>
#include <QStringList>

#include <memory>

namespace Dravik {

/// The log on disk: UTF-8 text, appended line by line. Its owner serialises the calls.
class LoggerFile
{
public:
    /// A file that cannot be opened for writing makes every operation do nothing.
    LoggerFile(const QString &path, bool append);
    /// Appends the closing trailer when anything was written.
    ~LoggerFile();

    void Write(const QString &s);
    void Read(QStringList &out);
    bool clearLog();
    /// Opens the path anew, so that the log follows a rotation.
    void Reopen();

private:
    bool isOpen() const { return m_file && m_file->isOpen(); }

    std::unique_ptr<QFile> m_file;
    bool m_written = false;
    int m_lineCount = 0;
};

} // namespace Dravik
