#include "VQtFile.h"

#include "VQtConnection.h"
#include "dklog.h"
#include "dkwait.h"
#include "exif.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>
#include <utime.h>

using namespace Dravik;
using namespace std::chrono_literals;
using LocalFs::Descriptor;
using LocalFs::Item;

namespace {

struct Access
{
    int posix;
    QIODevice::OpenMode qt;
};

Access accessFor(const OpenRequest &request)
{
    const bool reads = request.access & GENERIC_READ;
    const bool writes = request.access & GENERIC_WRITE;
    if (writes && !reads)
        return {O_WRONLY, QIODevice::WriteOnly};
    if (!writes && (reads || request.disposition == OPEN_EXISTING))
        return {O_RDONLY, QIODevice::ReadOnly};
    return {O_RDWR, QIODevice::ReadWrite};
}

std::optional<int> creationFlagsFor(uint32_t disposition)
{
    switch (disposition) {
    case CREATE_NEW:
        return O_CREAT | O_EXCL;
    case CREATE_ALWAYS:
        return O_CREAT | O_TRUNC;
    case OPEN_EXISTING:
        return 0;
    case OPEN_ALWAYS:
        return O_CREAT;
    default:
        return std::nullopt;
    }
}

uint32_t writeFailure(int error)
{
    return LocalFs::meansDiskFull(error) ? ERROR_DISK_FULL : ERROR_WRITE_FAULT;
}

time_t timeOrNow(int64_t seconds)
{
    return seconds < 0 ? std::time(nullptr) : seconds;
}

template <std::size_t N>
void storeExifDate(wchar_t (&field)[N], const char *text)
{
    for (std::size_t i = 0; text && text[i] && i < N - 1; ++i)
        field[i] = static_cast<unsigned char>(text[i]);
}

} // namespace

CVQtFile::CVQtFile(CVQtConnection *connection) : CVQtFileBase(false, connection) {}

CVQtFile::~CVQtFile()
{
    CVQtFile::Close();
}

uint32_t CVQtFile::Open(const OpenRequest &request)
{
    if (const uint32_t result = Open(textOf(request.path), request.pathFlags))
        return result;
    logDebug("[MelkoAPI] CVQtFile::Open (strPathName=%s)", m_strPathName);
    const bool byName = !request.openHandle || request.disposition == MELKO_OPEN_AS_IS;
    return byName ? openByName(request) : openWithHandle(request);
}

uint32_t CVQtFile::openByName(const OpenRequest &request)
{
    if (request.wantsInfo()) {
        if (const uint32_t result = describeOpened(request, Item(m_strPathName)))
            return result;
    }
    m_bCheckCase = request.checkCase;
    m_hHandle = kOpenedByName;
    return ERROR_SUCCESS;
}

bool CVQtFile::opensItself(const OpenRequest &request)
{
    return !request.wantsDirectory() && request.openHandle
           && request.disposition != MELKO_OPEN_AS_IS;
}

uint32_t CVQtFile::openWithHandle(const OpenRequest &request)
{
    const std::optional<int> creation = creationFlagsFor(request.disposition);
    if (!creation) {
        const uint32_t way = m_pConnection->checkWay(m_strPathName);
        return way == ERROR_SUCCESS ? ERROR_INVALID_PARAMETER : way;
    }
    const Access access = accessFor(request);
    const int flags = access.posix | *creation;
    const mode_t mode = request.isPrivate ? S_IRUSR | S_IWUSR : DEFFILEMODE;
    // Most paths hold no link at all, which the open itself can make sure of. Otherwise the way
    // from the root is checked first; and unless the path is a link, the open file can be asked
    // in its place, which is cheaper.
    bool isDirect = m_descriptor.openWithoutLinks(m_strPathName, flags, mode);
    if (!isDirect && !Descriptor::metALink(errno))
        return explainFailedOpen(request.disposition, errno);
    if (!isDirect) {
        if (const uint32_t way = m_pConnection->checkWay(m_strPathName))
            return way;
        isDirect = m_descriptor.open(m_strPathName, flags | O_NOFOLLOW, mode);
        if (!isDirect && (errno != ELOOP || !m_descriptor.open(m_strPathName, flags, mode)))
            return explainFailedOpen(request.disposition, errno);
    }

    // A folder opens for reading like any file, so that case needs the look as well.
    if (request.wantsInfo() || access.posix == O_RDONLY) {
        const Item item = isDirect ? Item(m_strPathName, m_descriptor) : Item(m_strPathName);
        if (item.isDirectory())
            return ERROR_INVALID_PARAMETER;
        if (const uint32_t result = describeOpened(request, item))
            return result;
    }

    m_pFile = std::make_unique<QFile>();
    m_openMode = access.qt;
    m_hHandle = m_pFile.get();
    m_bCheckCase = request.checkCase;
    return ERROR_SUCCESS;
}

// Qt makes two system calls to take up a descriptor, so that waits until somebody needs it.
QFile *CVQtFile::qtFile()
{
    if (m_descriptor && !m_pFile->isOpen())
        m_pFile->open(m_descriptor.get(), m_openMode | QIODevice::Unbuffered);
    if (m_descriptor && m_pFile->pos() != m_position)
        m_pFile->seek(m_position);
    return m_pFile.get();
}

void CVQtFile::dropHandle()
{
    m_hHandle = nullptr;
    m_pFile.reset();
    m_descriptor.close();
}

uint32_t CVQtFile::explainFailedOpen(uint32_t disposition, int error) const
{
    if (disposition == OPEN_EXISTING && LocalFs::meansAbsent(error))
        return ERROR_FILE_NOT_FOUND;
    if (error == EEXIST)
        return ERROR_ALREADY_EXISTS;
    if (LocalFs::meansDiskFull(error))
        return ERROR_DISK_FULL;

    const Item item(m_strPathName);
    if (item.isUnknown())
        return item.result();
    if (item.exists() || disposition == OPEN_EXISTING)
        return ERROR_INVALID_PARAMETER;
    const bool hasParent = Item(LocalFs::folderOf(m_strPathName)).exists();
    return hasParent ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND;
}

uint32_t CVQtFile::Close()
{
    if (m_pFile) {
        logDebug("[MelkoAPI] CVQtFile::Close (strPathName=%s)", m_strPathName);
        dropHandle();
    }
    return ERROR_SUCCESS;
}

uint32_t CVQtFile::checkOpenFor(QIODevice::OpenModeFlag use) const
{
    if (!m_descriptor)
        return ERROR_INVALID_HANDLE;
    return m_openMode & use ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

/// Repeats a pread or pwrite at the position until all is done or the file ends. False on a
/// failure.
template <typename Call, typename Byte>
bool CVQtFile::transfer(Call call, Byte *buffer, uint32_t length, uint32_t &done)
{
    while (done < length) {
        const ssize_t count = call(m_descriptor.get(), buffer + done, length - done, m_position);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return count == 0;
        done += uint32_t(count);
        m_position += count;
    }
    return true;
}

uint32_t CVQtFile::Read(void *buffer, uint32_t length, uint32_t &read)
{
    read = 0;
    if (const uint32_t result = checkOpenFor(QIODevice::ReadOnly))
        return result;
    return transfer(::pread, static_cast<char *>(buffer), length, read) ? ERROR_SUCCESS
                                                                        : ERROR_READ_FAULT;
}

uint32_t CVQtFile::Write(const void *buffer, uint32_t length, uint32_t &written)
{
    written = 0;
    if (const uint32_t result = checkOpenFor(QIODevice::WriteOnly))
        return result;
    if (!transfer(::pwrite, static_cast<const char *>(buffer), length, written))
        return writeFailure(errno);
    return written == length ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

uint32_t CVQtFile::SetPointer(int64_t distance, uint32_t method)
{
    if (!m_pFile)
        return ERROR_INVALID_HANDLE;
    if (!m_descriptor || method > FILE_END)
        return MELKO_ERROR_UNKNOWN;

    int64_t position = distance;
    const bool overflows =
        (method == FILE_CURRENT && __builtin_add_overflow(m_position, distance, &position))
        || (method == FILE_END
            && __builtin_sub_overflow(Item(m_strPathName, m_descriptor).size(), distance,
                                      &position));
    if (overflows || position < 0)
        return MELKO_ERROR_UNKNOWN;
    m_position = position;
    return ERROR_SUCCESS;
}

uint32_t CVQtFile::copyFrom(CVQtFile &source, uint32_t length)
{
    if (source.checkOpenFor(QIODevice::ReadOnly) || checkOpenFor(QIODevice::WriteOnly))
        return 0;
    uint32_t done = 0;
    while (done < length) {
        loff_t from = source.m_position, to = m_position;
        const ssize_t count = ::copy_file_range(source.m_descriptor.get(), &from,
                                                m_descriptor.get(), &to, length - done, 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        done += uint32_t(count);
        source.m_position += count;
        m_position += count;
    }
    return done;
}

uint32_t CVQtFile::cutAtPosition()
{
    const bool isCut = !m_pFile || ::ftruncate(m_descriptor.get(), m_position) == 0;
    return isCut ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

LocalFs::Item CVQtFile::status() const
{
    return m_descriptor ? Item(m_strPathName, m_descriptor) : Item(m_strPathName);
}

void CVQtFile::setPermissions(mode_t permissions) const
{
    if (m_descriptor)
        ::fchmod(m_descriptor.get(), permissions);
    else
        LocalFs::setPermissions(m_strPathName, permissions);
}

/// A network file system may report a failed write only now.
uint32_t CVQtFile::endInputAndOutput()
{
    if (m_pFile && m_pFile->isOpen())
        m_pFile->close();
    return m_descriptor.close() ? ERROR_SUCCESS : writeFailure(errno);
}

uint32_t CVQtFile::SetEndofFile()
{
    return m_pFile ? endInputAndOutput() : ERROR_INVALID_HANDLE;
}

uint32_t CVQtFile::GetTime(FileTimes &times, bool *cancel)
{
    return m_pFile ? CVQtFileBase::GetTime(times, cancel) : ERROR_INVALID_HANDLE;
}

uint32_t CVQtFile::SetTime(const FileTimes &times, bool *cancel)
{
    static constexpr const char *kFailureLines[] = {
        "[MelkoAPI] CVQtFile::SetTime (Unable to set Time 1)(lpPathName=%s)",
        "[MelkoAPI] CVQtFile::SetTime (Unable to set Time 2)(lpPathName=%s)",
        "[MelkoAPI] CVQtFile::SetTime (Unable to set Time 3)(lpPathName=%s)",
        "[MelkoAPI] CVQtFile::SetTime (Unable to set Time 4)(lpPathName=%s)",
        "[MelkoAPI] CVQtFile::SetTime (Unable to set Time 5)(lpPathName=%s)",
    };
    if (m_strPathName.empty())
        return MELKO_ERROR_UNKNOWN;
    if (const uint32_t result = endInputAndOutput())
        return result;

    const std::string path = toUtf8(m_strPathName);
    const utimbuf stamps{timeOrNow(times.lastAccess), timeOrNow(times.lastWrite)};
    int error = 0;
    for (const char *failureLine : kFailureLines) {
        if (error != 0)
            pauseFor(2s, cancel);
        if (::utime(path.c_str(), &stamps) == 0)
            return ERROR_SUCCESS;
        error = errno;
        if (const Item item(m_strPathName); !item.exists())
            return item.result();
        logError(failureLine, m_strPathName);
    }
    return LocalFs::meansDenied(error) ? ERROR_ACCESS_DENIED : MELKO_ERROR_UNKNOWN;
}

uint32_t CVQtFile::Delete()
{
    if (!m_pFile)
        return ERROR_INVALID_HANDLE;
    dropHandle();
    return ::unlink(toUtf8(m_strPathName).c_str()) == 0 ? ERROR_SUCCESS
                                                        : uint32_t(QFileDevice::RemoveError);
}

uint32_t CVQtFile::GetEXIF(uint32_t exifFlags, _MELKO_FILE_EXIF_INFO &exif)
{
    constexpr std::size_t kSearchedBytes = 1 << 16;
    exif = {};
    if (!m_pFile)
        return MELKO_ERROR_UNKNOWN;
    const Item item(m_strPathName);
    if (item.isUnknown())
        return item.result();
    if (item.size() <= 0)
        return ERROR_FILE_NOT_FOUND;

    // A descriptor of its own leaves the handle's position and mode alone.
    const Descriptor image(m_strPathName, O_RDONLY);
    if (!image)
        return LocalFs::failureOf(errno, ERROR_FILE_NOT_FOUND);
    std::vector<uint8_t> head(kSearchedBytes);
    const ssize_t length = ::read(image.get(), head.data(), head.size());
    EXIFInfo tags;
    if (length <= 0 || EXIFInfo::ParseEXIF(head.data(), uint32_t(length), tags) != EXIF_SUCCESS)
        return MELKO_ERROR_UNKNOWN;

    if (exifFlags & MELKO_EXIF_FLAG_DATE_TIME_ORIGINAL)
        storeExifDate(exif.tszDateTimeOriginal, tags.pszDateTimeOriginal.get());
    if (exifFlags & MELKO_EXIF_FLAG_DATE_TIME)
        storeExifDate(exif.tszDateTime, tags.pszDateTime.get());
    return ERROR_SUCCESS;
}
