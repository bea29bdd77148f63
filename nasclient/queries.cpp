// Questions about one path. A served folder has no paths other than its physical ones.

#include "dkstrings.h"
#include "server.h"

#include <fcntl.h>

using namespace Dravik;
using namespace NasClient;

namespace {

int64_t bytesBelow(const Visit &visit, const ServerPath &path)
{
    visit.checkStillWanted();
    const Descriptor folder = visit.tree.openFolder(path.names());
    int64_t bytes = 0;
    for (const FolderEntry &entry : visibleEntries(folder, path)) {
        struct stat status;
        if (entry.kind == FolderEntry::Folder)
            bytes += bytesBelow(visit, path.child(fromUtf8(entry.name)->c_str()));
        else if (::fstatat(folder, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
            bytes += status.st_size;
        else if (errno != ENOENT)
            refuseForErrno();
    }
    return bytes;
}

} // namespace

uint32_t PLXGetPathInformation(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT, PLX_TEXT name,
                               PLX_TEXT folder, uint32_t mask, uint32_t, bool, bool *cancel,
                               uint32_t *status, _PLX_PATH_INFORMATION *info)
{
    return answer({clone, host, port, cancel}, status, [&](const Visit &visit) {
        const ServerPath path(folder, name);
        try {
            const Item item = visit.tree.locate(path);
            describe(item.folder, item.name, item.status(), mask, *info);
        } catch (const Refusal &) {
            if (mask & (PLX_PATH_INFO_CHECK_ACCESS | PLX_PATH_INFO_CHECK_ACCESS_EX))
                info->dwCheckedAccessRight = visit.tree.nearestAccess(path);
            throw;
        }
    });
}

uint32_t PLXGetFolderInformation(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT,
                                 PLX_TEXT folder, PLX_TEXT name, uint32_t mask, bool, bool *cancel,
                                 uint32_t *status, _PLX_PATH_INFORMATION *info)
{
    return answer({clone, host, port, cancel}, status, [&](const Visit &visit) {
        const bool meansTop = textOf(folder) == L"/" && textOf(name) == L"*";
        const Item item = visit.tree.locate(ServerPath(folder, meansTop ? nullptr : name));
        const std::optional<struct stat> found = item.find();
        if (!found || !S_ISDIR(found->st_mode))
            refuse(PLX_ERROR_PATH_NOT_FOUND);
        if (info)
            describe(item.folder, item.name, *found, mask, *info);
    });
}

uint32_t PLXIsPathPresent(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT, PLX_TEXT path,
                          bool isDirectory, bool, bool *cancel, uint32_t *status, bool *present)
{
    *present = false;
    return answer({clone, host, port, cancel}, status, [&](const Visit &visit) {
        *present = S_ISDIR(visit.tree.locate(ServerPath(path)).status().st_mode) == isDirectory;
    });
}

uint32_t PLXIsPathDirectory(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT, PLX_TEXT path,
                            bool *cancel, uint32_t *status, bool *isDirectory)
{
    return answer({clone, host, port, cancel}, status, [&](const Visit &visit) {
        *isDirectory = S_ISDIR(visit.tree.locate(ServerPath(path)).status().st_mode);
    });
}

uint32_t PLXGetFolderSize(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT, PLX_TEXT name,
                          PLX_TEXT folder, bool *cancel, uint32_t *status, int64_t *size)
{
    return answer({clone, host, port, cancel}, status,
                  [&](const Visit &visit) { *size = bytesBelow(visit, ServerPath(folder, name)); });
}

uint32_t PLXKeldoCheckPermission(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT,
                                 PLX_TEXT folder, PLX_TEXT name, bool *cancel, uint32_t *permission)
{
    return answer({clone, host, port, cancel}, permission, [&](const Visit &visit) {
        if (visit.tree.nearestAccess(ServerPath(folder, name).parent()) != PLX_ACCESS_READ_WRITE)
            refuse(PLX_ERROR_ACCESS_DENIED);
    });
}
