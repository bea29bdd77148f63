// The operations of localfs.h that change the disk.

#include "localfs.h"

#include "dklog.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

using namespace Dravik;

namespace LocalFs {
namespace {

enum class Replace { No, Yes };
enum class KeepTimes { No, Yes };

std::wstring_view withoutTrailingSlashes(std::wstring_view path)
{
    return path.substr(0, path.find_last_not_of(L'/') + 1);
}

bool unlinkFile(std::wstring_view path)
{
    return ::unlink(toUtf8(path).c_str()) == 0 || meansAbsent(errno);
}

bool renameItem(std::wstring_view from, std::wstring_view to, Replace replace)
{
    const std::string source = toUtf8(from);
    const std::string target = toUtf8(to);
    if (replace == Replace::No) {
        if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        // Not every file system knows the flag; there a look has to do.
        if (errno != EINVAL || Item(to).result() != ERROR_FILE_NOT_FOUND)
            return false;
    }
    return ::rename(source.c_str(), target.c_str()) == 0;
}

bool removeFile(const std::wstring &path)
{
    if (unlinkFile(path))
        return true;
    logError("[MelkoAPI] CVQtDirectory::RemovePath fail to remove (PathName=%s)", path);
    return false;
}

/// Whether the folder holds what a listing passes over, at any depth. No listing has shown it, so
/// nobody can have decided that it should go. A subfolder that cannot be listed is left to the
/// removal, which fails unless it is empty.
bool holdsPassedOver(const std::wstring &folder)
{
    std::vector<Entry> entries;
    listFolder(folder, entries);
    return std::ranges::any_of(entries, [&](const Entry &entry) {
        if (entry.name == L"." || entry.name == L"..")
            return false;
        const std::wstring path = folder + L'/' + entry.name;
        return entry.isDirectory ? holdsPassedOver(path) : Item(path).isPassedOver();
    });
}

/// Removes what the folder holds, and the folder. What a listing passes over stays, also where it
/// has appeared since the folder was looked through; so does whatever could not be listed or
/// removed, and rmdir then fails.
bool removeFolder(const std::wstring &folder)
{
    std::vector<Entry> entries;
    listFolder(folder, entries);
    for (const Entry &entry : entries) {
        if (entry.name == L"." || entry.name == L"..")
            continue;
        const std::wstring path = folder + L'/' + entry.name;
        if (entry.isDirectory)
            removeFolder(path);
        else if (!Item(path).isPassedOver())
            removeFile(path);
    }
    return ::rmdir(toUtf8(folder).c_str()) == 0 || meansAbsent(errno);
}

bool writeAll(int file, const char *data, ssize_t length)
{
    while (length > 0) {
        const ssize_t written = TEMP_FAILURE_RETRY(::write(file, data, length));
        if (written <= 0)
            return false;
        data += written;
        length -= written;
    }
    return true;
}

bool copyData(int from, int to, int64_t expectedSize)
{
    constexpr int64_t kSmallestBuffer = 1 << 12, kLargestBuffer = 1 << 20;
    const auto size = std::clamp(expectedSize, kSmallestBuffer, kLargestBuffer);
    const auto buffer = std::make_unique_for_overwrite<char[]>(size);
    for (;;) {
        const ssize_t length = TEMP_FAILURE_RETRY(::read(from, buffer.get(), size));
        if (length <= 0)
            return length == 0;
        if (!writeAll(to, buffer.get(), length))
            return false;
    }
}

/// Fills a temporary file beside the destination and renames it into place. ERROR_INVALID_DATA
/// when the source was written to meanwhile, ERROR_CANNOT_COPY for any other failure.
uint32_t copyIntoPlace(std::wstring_view source, std::wstring_view destination, Replace replace,
                       KeepTimes keepTimes)
{
    const Descriptor from(source, O_RDONLY);
    const Item before(source, from);
    if (!before.isFile())
        return ERROR_CANNOT_COPY;

    std::wstring temporary;
    Descriptor to;
    for (int draw = 0; draw < kTemporaryNameDraws && !to; ++draw) {
        temporary = temporaryPathBeside(destination);
        if (!to.open(temporary, O_WRONLY | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR) && errno != EEXIST)
            return ERROR_CANNOT_COPY;
    }
    if (!to)
        return ERROR_CANNOT_COPY;

    uint32_t result = ERROR_CANNOT_COPY;
    if (copyData(from.get(), to.get(), before.size())) {
        result = Item(source, from).isSameVersionAs(before) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
        // Once the data is whole. A file system without permissions refuses this, and is no
        // reason to fail.
        ::fchmod(to.get(), before.permissions());
    }
    const std::array<timespec, 2> times = before.accessAndWriteTimes();
    if (result == ERROR_SUCCESS
        && ((keepTimes == KeepTimes::Yes && ::futimens(to.get(), times.data()) != 0) || !to.close()
            || !renameItem(temporary, destination, replace)))
        result = ERROR_CANNOT_COPY;
    if (result != ERROR_SUCCESS)
        unlinkFile(temporary);
    return result;
}

bool moveAcrossFileSystems(std::wstring_view source, std::wstring_view destination)
{
    const bool sourceMayGo = accessRightOf(folderOf(source)) & MELKO_ACCESS_RIGHT_WRITE;
    return sourceMayGo
           && copyIntoPlace(source, destination, Replace::Yes, KeepTimes::Yes) == ERROR_SUCCESS
           && unlinkFile(source);
}

} // namespace

void setPermissions(std::wstring_view path, mode_t permissions)
{
    ::chmod(toUtf8(path).c_str(), permissions);
}

bool makeFolders(std::wstring_view path)
{
    std::error_code ignored;
    std::filesystem::create_directories(toUtf8(path), ignored);
    return Item(path).isDirectory();
}

uint32_t removeTree(std::wstring_view path)
{
    // With a trailing slash, a link to a folder would be followed.
    const std::wstring top(withoutTrailingSlashes(path));
    if (top.empty())
        return ERROR_ACCESS_DENIED;
    const Item item(top);
    // Else the unlink would fail for the same reason, which looks like absence.
    if (item.result() == ERROR_FILENAME_EXCED_RANGE && !item.isLink())
        return item.result();
    // A link named here is removed as a link. A folder that holds one stays whole.
    if (!item.isDirectory() || item.isLink())
        return removeFile(top) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    if (holdsPassedOver(top))
        return ERROR_ACCESS_DENIED;
    return removeFolder(top) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

uint32_t removeFileOfProfile(std::wstring_view path, const Profile &expected)
{
    const std::wstring file(withoutTrailingSlashes(path));
    // This look is the last call before the unlink: an edit made between the two is lost.
    const Item item(file);
    if (!item.exists())
        return item.result();
    if (expected.isDirectory)
        return item.isDirectory() && !item.isLink() ? removeEmptyFolder(file) : ERROR_INVALID_DATA;
    if (!item.fits(expected))
        return ERROR_INVALID_DATA;
    return removeFile(file) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

uint32_t removeEmptyFolder(const std::wstring &folder)
{
    if (::rmdir(toUtf8(folder).c_str()) == 0 || meansAbsent(errno))
        return ERROR_SUCCESS;
    return errno == ENOTEMPTY || errno == EEXIST ? ERROR_INVALID_DATA : ERROR_ACCESS_DENIED;
}

uint32_t copyFile(std::wstring_view source, std::wstring_view destination, bool mayReplace)
{
    const Item existing(destination);
    if (existing.exists() && (!mayReplace || !existing.isFile() || existing.isSameAs(Item(source))))
        return ERROR_CANNOT_COPY;
    return copyIntoPlace(source, destination, mayReplace ? Replace::Yes : Replace::No,
                         KeepTimes::No);
}

uint32_t moveItem(std::wstring_view source, std::wstring_view destination)
{
    source = withoutTrailingSlashes(source);
    return moveItem(Item(source), source, destination);
}

bool moveOntoNothing(std::wstring_view source, std::wstring_view destination)
{
    return ::renameat2(AT_FDCWD, toUtf8(source).c_str(), AT_FDCWD, toUtf8(destination).c_str(),
                       RENAME_NOREPLACE)
           == 0;
}

uint32_t moveItem(const Item &item, std::wstring_view source, std::wstring_view destination,
                  const Profile *replaces)
{
    if (item.isDirectory())
        destination = withoutTrailingSlashes(destination);
    // With `replaces`, this look is the last call before the rename: an edit made between the two
    // is lost.
    const Item existing(destination);
    // A link is never the file that was compared, whatever it leads to, or if it leads nowhere.
    if (replaces && !item.isSameAs(existing)
        && (existing.isLink() || (existing.exists() && !existing.fits(*replaces))))
        return ERROR_INVALID_DATA;

    if (item.isSameAs(existing)) {
        // Only the letter case can change; a link renamed onto its own target would destroy it.
        const bool done =
            item.isLink() || renameItem(source, destination, Replace::Yes) || errno == EXDEV;
        return done ? ERROR_SUCCESS : MELKO_ERROR_MOVE_FAILED;
    }
    if (existing.exists() && (!existing.isFile() || item.isDirectory()))
        return MELKO_ERROR_MOVE_FAILED;
    if (renameItem(source, destination, item.isDirectory() ? Replace::No : Replace::Yes))
        return ERROR_SUCCESS;
    if (errno == EXDEV)
        return moveAcrossFileSystems(source, destination) ? ERROR_SUCCESS : MELKO_ERROR_MOVE_FAILED;
    return existing.exists() && meansDenied(errno) ? ERROR_ACCESS_DENIED : MELKO_ERROR_MOVE_FAILED;
}

} // namespace LocalFs
