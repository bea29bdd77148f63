#include "tree.h"

#include "dkstrings.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

using namespace Dravik;

namespace NasClient {
namespace {

bool errnoSaysAbsent()
{
    return errno == ENOENT || errno == ENAMETOOLONG;
}

Descriptor descend(int folder, const std::string &name)
{
    Descriptor subfolder = enterFolder(folder, name);
    if (subfolder.isOpen())
        return subfolder;

    // Nothing lies below a file, but what lies behind a link is unknown.
    struct stat status;
    const bool isAbsent = ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0
                              ? S_ISREG(status.st_mode)
                              : errnoSaysAbsent();
    refuse(isAbsent ? PLX_ERROR_PATH_NOT_FOUND : PLX_ERROR_ACCESS_DENIED);
}

uint32_t accessTo(int folder, const std::string &name, const struct stat &status)
{
    const int read = S_ISDIR(status.st_mode) ? R_OK | X_OK : R_OK;
    const auto may = [&](int mode) {
        return ::faccessat(folder, name.c_str(), mode, AT_EACCESS) == 0;
    };
    return may(read | W_OK) ? PLX_ACCESS_READ_WRITE : may(read) ? PLX_ACCESS_READ : PLX_ACCESS_NONE;
}

} // namespace

ServerPath::ServerPath(PLX_TEXT path)
{
    if (!textOf(path).starts_with(L'/'))
        refuse(PLX_ERROR_INVALID_PARAMETER);
    appendAll(path);
}

ServerPath::ServerPath(PLX_TEXT folder, PLX_TEXT below)
    : ServerPath(isEmpty(folder) ? L"/" : folder)
{
    appendAll(textOf(below));
}

ServerPath ServerPath::child(PLX_TEXT name) const
{
    ServerPath path = *this;
    path.append(textOf(name));
    return path;
}

ServerPath ServerPath::parent() const
{
    ServerPath path = *this;
    if (!isTop())
        path.m_names.pop_back();
    return path;
}

void ServerPath::appendAll(std::wstring_view path)
{
    while (!path.empty()) {
        const std::wstring_view name = path.substr(0, path.find(L'/'));
        if (!name.empty())
            append(name);
        path.remove_prefix(std::min(name.size() + 1, path.size()));
    }
}

void ServerPath::append(std::wstring_view name)
{
    if (!isPlainName(name, L"/") || !std::ranges::all_of(name, isUnicode))
        refuse(PLX_ERROR_ACCESS_DENIED);
    m_names.push_back(toUtf8(name));
}

std::optional<struct stat> Item::find() const
{
    struct stat found;
    if (::fstatat(folder, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errnoSaysAbsent())
            return std::nullopt;
    } else if (S_ISDIR(found.st_mode) || (S_ISREG(found.st_mode) && isInShare)) {
        return found;
    }
    refuse(PLX_ERROR_ACCESS_DENIED);
}

struct stat Item::status() const
{
    const std::optional<struct stat> found = find();
    if (!found)
        refuse(PLX_ERROR_FILE_NOT_FOUND);
    return *found;
}

Descriptor Tree::openFolder(std::span<const std::string> names) const
{
    Descriptor folder = descend(m_top, names.empty() ? "." : names.front());
    for (std::size_t i = 1; i < names.size(); ++i)
        folder = descend(folder, names[i]);
    return folder;
}

Item Tree::locate(const ServerPath &path) const
{
    const auto names = path.names();
    if (path.isTop())
        return {openFolder(names), "."};
    return {openFolder(names.first(names.size() - 1)), names.back(), names.size() > 1};
}

Item Tree::locateForChange(const ServerPath &path) const
{
    Item item = locate(path);
    if (!item.isInShare)
        refuse(PLX_ERROR_ACCESS_DENIED);
    return item;
}

uint32_t Tree::nearestAccess(ServerPath path) const
{
    for (; !path.isTop(); path = path.parent()) {
        try {
            const Item item = locate(path);
            if (const auto status = item.find())
                return accessTo(item.folder, item.name, *status);
        } catch (const Refusal &refusal) {
            if (!isMissing(refusal.status))
                return PLX_ACCESS_NONE;
        }
    }
    return PLX_ACCESS_READ;
}

std::vector<FolderEntry> visibleEntries(int folder, const ServerPath &path)
{
    std::vector<FolderEntry> entries = readFolder(folder);
    std::erase_if(entries, [&](const FolderEntry &entry) {
        return entry.kind == FolderEntry::Other || (entry.kind == FolderEntry::File && path.isTop())
               || !fromUtf8(entry.name);
    });
    std::ranges::sort(entries, {}, &FolderEntry::name);
    return entries;
}

void describe(int folder, const std::string &name, const struct stat &status, uint32_t mask,
              _PLX_PATH_INFORMATION &info)
{
    constexpr uint32_t kRights =
        PLX_PATH_INFO_ACCESS_RIGHT | PLX_PATH_INFO_CHECK_ACCESS | PLX_PATH_INFO_CHECK_ACCESS_EX;

    copyToField(info.tszName, fromUtf8(name).value());
    info.bIsFolder = S_ISDIR(status.st_mode);
    info.llSize = sizeOf(status);
    info.llModifiedTime = status.st_mtime;
    if (mask & kRights)
        info.dwAccessRight = info.dwCheckedAccessRight = accessTo(folder, name, status);
}

} // namespace NasClient
