#include "localfs.h"

#include "dkstrings.h"
#include "melkoutils.h"

#include <cerrno>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace Dravik;

namespace LocalFs {
namespace {

bool may(const std::string &path, int mode)
{
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

/// Whole seconds, cut towards 1970 from both sides.
int64_t secondsOf(const statx_timestamp &time)
{
    constexpr uint32_t kMillisecond = 1'000'000;
    return time.tv_sec + (time.tv_sec < 0 && time.tv_nsec >= kMillisecond);
}

bool isDirectoryEntry(DIR *folder, const dirent &entry)
{
    if (entry.d_type != DT_UNKNOWN)
        return entry.d_type == DT_DIR;
    struct stat status;
    return ::fstatat(::dirfd(folder), entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0
           && S_ISDIR(status.st_mode);
}

/// Whether a failed openat2() says that the system cannot do it: a kernel without the call, or a
/// sandbox that forbids it, says so in one of these.
bool isRefusedCall(int error)
{
    return error == ENOSYS || error == EPERM || error == EINVAL || error == E2BIG;
}

/// openat() that follows no link anywhere on the path: -1 with errno ELOOP where one is a link.
int openFollowingNoLink(int base, const char *path, int flags, mode_t mode = 0)
{
    open_how how{.flags = uint64_t(flags),
                 .mode = flags & O_CREAT ? uint64_t(mode) : 0,
                 .resolve = RESOLVE_NO_SYMLINKS};
    return int(::syscall(SYS_openat2, base, path, &how, sizeof how));
}

/// Opens `path` below `base` as a folder, following no link on the way: -1 with errno ELOOP where
/// one is a link. Where the system cannot do that in one call, each part is opened in turn.
int openFolderBeneath(int base, const std::string &path)
{
    const int opened = openFollowingNoLink(base, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (opened >= 0 || !isRefusedCall(errno))
        return opened;
    int folder = base == AT_FDCWD ? ::open(path.starts_with('/') ? "/" : ".", O_PATH | O_CLOEXEC)
                                  : ::dup(base);
    for (std::size_t start = 0; folder >= 0 && start < path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty())
            continue;
        const int next =
            ::openat(folder, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        struct stat status;
        if (next < 0 && error == ENOTDIR
            && ::fstatat(folder, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISLNK(status.st_mode))
            error = ELOOP;
        ::close(folder);
        folder = next;
        errno = error;
    }
    return folder;
}

} // namespace

uint32_t checkWayBelow(std::wstring_view root, std::wstring_view path)
{
    // A trailing '/' does not make the last part one on the way.
    path = path.substr(0, path.find_last_not_of(L'/') + 1);
    // The folders between the root and the last part.
    std::wstring_view between = path.substr(std::min(path.size(), root.size()));
    between.remove_suffix(nameOf(between).size());
    while (!between.empty() && between.front() == L'/')
        between.remove_prefix(1);
    if (between.empty())
        return ERROR_SUCCESS;
    // Most paths hold no link at all, which one call from the top tells.
    const std::wstring_view folder = path.substr(0, path.size() - nameOf(path).size());
    int opened = openFolderBeneath(AT_FDCWD, toUtf8(folder));
    int error = errno;
    if (opened < 0 && error == ELOOP) {
        // A link in the root's own path is its user's choice.
        const Descriptor top(root, O_PATH | O_DIRECTORY);
        if (!top)
            return ERROR_SUCCESS;
        opened = openFolderBeneath(top.get(), toUtf8(between));
        error = errno;
    }
    if (opened >= 0)
        ::close(opened);
    // Anything else that is wrong on the way is for the operation itself to find.
    return opened < 0 && error == ELOOP ? ERROR_CANT_RESOLVE_FILENAME : ERROR_SUCCESS;
}

Item::Item(std::wstring_view path) : m_path(toUtf8(path))
{
    ask(AT_FDCWD, m_path.c_str(), AT_SYMLINK_NOFOLLOW);
    m_isLink = S_ISLNK(m_status.stx_mode);
    if (m_isLink)
        ask(AT_FDCWD, m_path.c_str(), 0);
}

Item::Item(std::wstring_view path, const Descriptor &opened) : m_path(toUtf8(path))
{
    ask(opened.get(), "", AT_EMPTY_PATH);
}

void Item::ask(int base, const char *path, int flags)
{
    constexpr unsigned kWanted = STATX_BASIC_STATS | STATX_BTIME;
    if (::statx(base, path, flags | AT_NO_AUTOMOUNT, kWanted, &m_status) != 0) {
        m_result = failureOf(errno, ERROR_FILE_NOT_FOUND);
        m_status = {};
    }
}

bool Item::isSameAs(const Item &other) const
{
    return exists() && other.exists() && m_status.stx_ino == other.m_status.stx_ino
           && m_status.stx_dev_major == other.m_status.stx_dev_major
           && m_status.stx_dev_minor == other.m_status.stx_dev_minor;
}

bool Item::isSameVersionAs(const Item &other) const
{
    const auto same = [](const statx_timestamp &a, const statx_timestamp &b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return isSameAs(other) && m_status.stx_size == other.m_status.stx_size
           && same(m_status.stx_mtime, other.m_status.stx_mtime)
           && same(m_status.stx_ctime, other.m_status.stx_ctime);
}

bool Item::fits(const Profile &profile) const
{
    return isFile() && size() == profile.size && times().lastWrite == profile.lastWriteTime;
}

std::array<timespec, 2> Item::accessAndWriteTimes() const
{
    const auto asTimespec = [](const statx_timestamp &time) {
        return timespec{.tv_sec = time.tv_sec, .tv_nsec = time.tv_nsec};
    };
    return {asTimespec(m_status.stx_atime), asTimespec(m_status.stx_mtime)};
}

FileTimes Item::times() const
{
    const bool knowsBirth = m_status.stx_mask & STATX_BTIME;
    return {.creation = secondsOf(knowsBirth ? m_status.stx_btime : m_status.stx_ctime),
            .lastAccess = secondsOf(m_status.stx_atime),
            .lastWrite = secondsOf(m_status.stx_mtime)};
}

uint32_t Item::attributes(bool withReadOnly) const
{
    uint32_t attributes = 0;
    if (isDirectory())
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (m_path[m_path.rfind('/') + 1] == '.')
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    if (withReadOnly && !may(m_path, W_OK) && may(m_path, R_OK))
        attributes |= FILE_ATTRIBUTE_READONLY;
    if (isFile() && m_isLink)
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    return attributes;
}

void Item::describe(uint32_t infoFlags, _MELKO_FILE_INFO &info, bool withReadOnly) const
{
    if (infoFlags & MELKO_FILE_INFO_FLAG_ATTRIBUTES)
        info.dwFileAttributes = attributes(withReadOnly);
    if (infoFlags & MELKO_FILE_INFO_FLAG_TIME) {
        const FileTimes all = times();
        info.llCreationTime = all.creation;
        info.llLastAccessTime = all.lastAccess;
        info.llLastWriteTime = all.lastWrite;
    }
    if (infoFlags & MELKO_FILE_INFO_FLAG_SIZE)
        info.llFileSize = size();
}

// Without O_NONBLOCK, a pipe where a file was expected would hang the open for good.
bool Descriptor::open(std::wstring_view path, int flags, mode_t mode)
{
    m_descriptor = ::open(toUtf8(path).c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
    return m_descriptor >= 0;
}

bool Descriptor::openWithoutLinks(std::wstring_view path, int flags, mode_t mode)
{
    m_descriptor =
        openFollowingNoLink(AT_FDCWD, toUtf8(path).c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
    return m_descriptor >= 0;
}

bool Descriptor::metALink(int error)
{
    return error == ELOOP || isRefusedCall(error);
}

bool Descriptor::close()
{
    return m_descriptor < 0 || ::close(std::exchange(m_descriptor, -1)) == 0;
}

bool meansAbsent(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

uint32_t failureOf(int error, uint32_t absent)
{
    if (error == ENAMETOOLONG)
        return ERROR_FILENAME_EXCED_RANGE;
    return meansAbsent(error) ? absent : ERROR_ACCESS_DENIED;
}

bool meansDiskFull(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

bool meansDenied(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

std::wstring_view nameOf(std::wstring_view path)
{
    return path.substr(path.rfind(L'/') + 1);
}

std::wstring folderOf(std::wstring_view path)
{
    path.remove_suffix(nameOf(path).size());
    return path.empty() ? L"./" : std::wstring(path);
}

std::wstring temporaryPathBeside(std::wstring_view path)
{
    return toWide(randomFileName(toQString(folderOf(path))));
}

uint32_t accessRightOf(std::wstring_view path)
{
    const std::string native = toUtf8(path);
    return (may(native, R_OK) ? MELKO_ACCESS_RIGHT_READ : 0)
           | (may(native, W_OK) ? MELKO_ACCESS_RIGHT_WRITE : 0);
}

std::optional<mode_t> permissionsOfFile(std::wstring_view path)
{
    return permissionsOf(Item(path));
}

std::optional<mode_t> permissionsOf(const Item &item)
{
    return item.isFile() ? std::optional(item.permissions()) : std::nullopt;
}

void describeName(std::wstring_view name, uint32_t infoFlags, _MELKO_FILE_INFO &info)
{
    if (name.empty())
        return;
    if (infoFlags & MELKO_FILE_INFO_FLAG_FILE_NAME)
        copyToField(info.tszFileName, name);
    if (infoFlags & MELKO_FILE_INFO_FLAG_ALT_FILE_NAME)
        copyToField(info.tszAltFileName, name);
}

uint32_t listFolder(std::wstring_view path, std::vector<Entry> &entries)
{
    entries.clear();
    const std::unique_ptr<DIR, int (*)(DIR *)> folder(::opendir(toUtf8(path).c_str()), ::closedir);
    if (!folder)
        return failureOf(errno, ERROR_PATH_NOT_FOUND);
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(folder.get());
        if (!entry)
            return errno == 0 ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
        if (auto name = fromUtf8(entry->d_name))
            entries.push_back({std::move(*name), isDirectoryEntry(folder.get(), *entry)});
    }
}

} // namespace LocalFs
