// Creating, stamping, deleting and moving.

#include "dkstrings.h"
#include "server.h"
#include "staging.h"

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

using namespace Dravik;
using namespace NasClient;

namespace {

struct Profile
{
    int64_t lastWriteTime;
    int64_t size;
    bool isDirectory;

    bool fits(const struct stat &status) const
    {
        return S_ISDIR(status.st_mode) == isDirectory && status.st_mtime == lastWriteTime
               && sizeOf(status) == size;
    }
};

/// Whether the folder holds a link or a special file at any depth, or a name with a backslash,
/// which every request reads as a separator. No client has been shown it, so nobody can have
/// decided that it should go. A subfolder that cannot be opened is left to the removal, which
/// fails unless it is empty.
bool holdsOthers(const Visit &visit, int parent, const std::string &name)
{
    visit.checkStillWanted();
    const Descriptor folder = openIn(parent, name, O_RDONLY | O_DIRECTORY);
    return folder.isOpen()
           && std::ranges::any_of(readFolder(folder), [&](const FolderEntry &entry) {
                  return entry.kind == FolderEntry::Other
                         || entry.name.find('\\') != std::string::npos
                         || (entry.kind == FolderEntry::Folder
                             && holdsOthers(visit, folder, entry.name));
              });
}

/// Removes all it can. What no listing shows stays: a name that is not UTF-8, a staging folder
/// that holds kept uploads, and a link or a special file that has appeared since the folder was
/// looked through. True when nothing is left.
bool removeAll(const Visit &visit, int parent, const std::string &name, bool isFolder)
{
    visit.checkStillWanted();
    if (isFolder && name == kStagingFolder)
        return removeEmptyStaging(parent);
    if (!fromUtf8(name))
        return false;
    if (isFolder) {
        if (const Descriptor folder = openIn(parent, name, O_RDONLY | O_DIRECTORY);
            folder.isOpen()) {
            for (const FolderEntry &entry : readFolder(folder)) {
                if (entry.kind != FolderEntry::Other)
                    removeAll(visit, folder, entry.name, entry.kind == FolderEntry::Folder);
            }
        }
    }
    return ::unlinkat(parent, name.c_str(), isFolder ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT;
}

/// A folder that holds a link or a special file stays whole.
void remove(const Visit &visit, const Item &item, const struct stat &status)
{
    const bool isFolder = S_ISDIR(status.st_mode);
    if ((isFolder && holdsOthers(visit, item.folder, item.name))
        || !removeAll(visit, item.folder, item.name, isFolder))
        refuse(PLX_ERROR_ACCESS_DENIED);
}

/// Removes an empty staging folder from the folder `item`; false when one is left.
bool removeEmptyStagingIn(const Item &item)
{
    const Descriptor folder = enterFolder(item.folder, item.name);
    return folder.isOpen() && removeEmptyStaging(folder);
}

bool isSameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// Whether `to` is `from` itself: by the same name, or by another spelling where the file system
/// ignores letter case.
bool isSameEntry(const Item &from, const struct stat &status, const Item &to)
{
    const std::optional<struct stat> there = to.find();
    return there && isSameFile(*there, status)
           && isSameFile(statusOf(from.folder), statusOf(to.folder))
           && (from.name == to.name || S_ISDIR(status.st_mode) || status.st_nlink == 1);
}

uint32_t move(const Call &call, PLX_TEXT source, PLX_TEXT destination,
              const std::optional<Profile> &expected, uint32_t *status)
{
    return answer(call, status, [&](const Visit &visit) {
        const Item from = visit.tree.locateForChange(ServerPath(source));
        const struct stat found = from.status();
        if (expected && !expected->fits(found))
            refuse(PLX_ERROR_CHANGED);
        const Item to = visit.tree.locateForChange(ServerPath(destination));
        checked(isSameEntry(from, found, to)
                    ? ::renameat(from.folder, from.name.c_str(), to.folder, to.name.c_str())
                    : renameWithoutReplacing(from.folder, from.name, to.folder, to.name));
    });
}

} // namespace

uint32_t PLXCreateFolder(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT, PLX_TEXT parent,
                         PLX_TEXT name, bool *cancel, uint32_t *status)
{
    return answer({clone, host, port, cancel}, status, [&](const Visit &visit) {
        const Item item = visit.tree.locate(ServerPath(parent, name));
        if (const std::optional<struct stat> found = item.find())
            refuse(S_ISDIR(found->st_mode) ? PLX_ERROR_ALREADY_EXISTS : PLX_ERROR_FILE_IN_THE_WAY);
        if (!item.isInShare)
            refuse(PLX_ERROR_ACCESS_DENIED);
        checked(::mkdirat(item.folder, item.name.c_str(), ACCESSPERMS));
    });
}

uint32_t PLXCreateFile(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT, PLX_TEXT path,
                       bool *cancel, uint32_t *status)
{
    return answer({clone, host, port, cancel}, status, [&](const Visit &visit) {
        const Item item = visit.tree.locateForChange(ServerPath(path));
        checked(openIn(item.folder, item.name, O_WRONLY | O_CREAT | O_EXCL));
    });
}

uint32_t PLXSetFileTime(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT, PLX_TEXT name,
                        PLX_TEXT folder, int64_t lastWriteTime, bool *cancel, uint32_t *status)
{
    return answer({clone, host, port, cancel}, status, [&](const Visit &visit) {
        const ServerPath path(folder, name);
        if (path.isTop())
            refuse(PLX_ERROR_ACCESS_DENIED);
        const Item item = visit.tree.locate(path);
        const timespec times[] = {item.status().st_atim, {.tv_sec = lastWriteTime}};
        checked(::utimensat(item.folder, item.name.c_str(), times, AT_SYMLINK_NOFOLLOW));
    });
}

uint32_t PLXDeletePath(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT, PLX_TEXT path,
                       bool *cancel, uint32_t *status)
{
    return answer({clone, host, port, cancel}, status, [&](const Visit &visit) {
        const Item item = visit.tree.locateForChange(ServerPath(path));
        remove(visit, item, item.status());
    });
}

uint32_t PLXDeletePathwithCheckProfile(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT,
                                       PLX_TEXT path, int64_t lastWriteTime, int64_t size,
                                       bool isDirectory, bool orEmpty, bool *cancel,
                                       uint32_t *status)
{
    return answer({clone, host, port, cancel}, status, [&](const Visit &visit) {
        const Item item = visit.tree.locateForChange(ServerPath(path));
        const struct stat found = item.status();
        if (Profile{lastWriteTime, size, isDirectory}.fits(found))
            remove(visit, item, found);
        else if (!isDirectory || !orEmpty || !removeEmptyStagingIn(item)
                 || ::unlinkat(item.folder, item.name.c_str(), AT_REMOVEDIR) != 0)
            refuse(PLX_ERROR_CHANGED);
    });
}

uint32_t PLXRenamePath(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT, PLX_TEXT source,
                       PLX_TEXT destination, bool *cancel, uint32_t *status)
{
    return move({clone, host, port, cancel}, source, destination, std::nullopt, status);
}

uint32_t PLXMovePath(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT, PLX_TEXT source,
                     PLX_TEXT destination, bool *cancel, uint32_t *status)
{
    return move({clone, host, port, cancel}, source, destination, std::nullopt, status);
}

uint32_t PLXRenamePathwithCheckProfile(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT,
                                       PLX_TEXT source, PLX_TEXT destination, int64_t lastWriteTime,
                                       int64_t size, bool isDirectory, bool *cancel,
                                       uint32_t *status)
{
    return move({clone, host, port, cancel}, source, destination,
                Profile{lastWriteTime, size, isDirectory}, status);
}

uint32_t PLXMovePathwithCheckProfile(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT,
                                     PLX_TEXT source, PLX_TEXT destination, int64_t lastWriteTime,
                                     int64_t size, bool isDirectory, bool *cancel, uint32_t *status)
{
    return move({clone, host, port, cancel}, source, destination,
                Profile{lastWriteTime, size, isDirectory}, status);
}
