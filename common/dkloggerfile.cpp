/*
 * Keeps the log in one unbuffered file that is both appended to and read back from the start. A
 * failed open in the constructor drops the file object, and isOpen() then turns the other
 * operations into no-ops. The line count spares Read() an empty file, and m_written decides
 * whether the destructor adds the trailer.
 */
#include "dkloggerfile.h"

namespace Dravik {
namespace {

// Append sends each write to the end, even after forEachLine() has moved the position to read.
constexpr QIODevice::OpenMode kOpenMode =
    QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered;
constexpr char kTrailer[] = "\n===============Finish Logging================\n\n";

/// Reads in blocks: the file is unbuffered, and its own readLine() would fetch byte by byte.
template <typename Visit>
void forEachLine(QFile &file, Visit visit)
{
    constexpr qint64 kBlockSize = 1 << 16;
    file.seek(0);
    QByteArray rest;
    for (QByteArray block; !(block = file.read(kBlockSize)).isEmpty();) {
        QList<QByteArray> lines = (rest + block).split('\n');
        // The last piece may be an unfinished line: "ab\ncd" visits "ab" and keeps "cd" to go
        // before the next block.
        rest = lines.takeLast();
        for (const QByteArray &line : lines)
            visit(line);
    }
    if (!rest.isEmpty())
        visit(rest);
}

} // namespace

LoggerFile::LoggerFile(const QString &path, bool append) : m_file(std::make_unique<QFile>(path))
{
    if (!m_file->open(kOpenMode) || !m_file->isWritable())
        m_file.reset();
    else if (append)
        forEachLine(*m_file, [this](const QByteArray &) { ++m_lineCount; });
    else
        clearLog();
}

LoggerFile::~LoggerFile()
{
    if (isOpen() && m_written)
        m_file->write(kTrailer);
}

void LoggerFile::Write(const QString &s)
{
    if (!isOpen() || s.isEmpty())
        return;
    m_file->write(s.toUtf8());
    // Counts calls, not newlines; Read() only asks whether it is above zero.
    ++m_lineCount;
    m_written = true;
}

void LoggerFile::Read(QStringList &out)
{
    out.clear();
    if (isOpen() && m_lineCount > 0)
        forEachLine(*m_file, [&](const QByteArray &line) { out.append(QString::fromUtf8(line)); });
}

bool LoggerFile::clearLog()
{
    if (!isOpen())
        return false;
    m_lineCount = 0;
    return m_file->resize(0);
}

void LoggerFile::Reopen()
{
    // Tests the pointer and not isOpen(), so a reopening that failed can be tried again later.
    if (!m_file)
        return;
    m_file->close();
    m_file->open(kOpenMode);
}

} // namespace Dravik
