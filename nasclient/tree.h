#pragma once

/// From server paths to the items of the served folder. Every path is walked name by name from the
/// folder's descriptor and no link is followed, so that none can lead outside.

#include "keldoapi.h"
#include "keldoserve.h"
#include "posix.h"

#include <optional>
#include <span>

namespace NasClient {

/// Uploads are staged in a folder of this name. It is not UTF-8, so no server path can name it and
/// no listing shows it, while a user's own items, whatever their names, stay apart from it.
inline const std::string kStagingFolder = KELDO_STAGING_FOLDER;

/// The names along a server path, as they are on disk. It refuses "." and "..".
class ServerPath
{
public:
    explicit ServerPath(PLX_TEXT path);
    /// `below` may be a name or a path.
    ServerPath(PLX_TEXT folder, PLX_TEXT below);

    /// The item with exactly that name in this folder.
    ServerPath child(PLX_TEXT name) const;
    ServerPath parent() const;
    std::span<const std::string> names() const { return m_names; }
    bool isTop() const { return m_names.empty(); }

private:
    void appendAll(std::wstring_view path);
    void append(std::wstring_view name);

    std::vector<std::string> m_names;
};

/// A name in a folder that exists.
struct Item
{
    Descriptor folder;
    std::string name;
    bool isInShare = false; ///< Neither a share nor the top.

    /// Nothing when the name is free. Refuses what is not served, such as a link.
    std::optional<struct stat> find() const;
    /// The same for an item that has to exist.
    struct stat status() const;
};

class Tree
{
public:
    explicit Tree(Descriptor top) : m_top(std::move(top)) {}

    int top() const { return m_top; }
    Descriptor openFolder(std::span<const std::string> names) const;
    Item locate(const ServerPath &path) const;
    /// For an item that is to be made, changed or removed, which no share may be.
    Item locateForChange(const ServerPath &path) const;
    /// The PLX_ACCESS_… to the item or, when it is missing, to the nearest folder above it.
    uint32_t nearestAccess(ServerPath path) const;

private:
    Descriptor m_top;
};

constexpr bool isMissing(uint32_t status)
{
    return status == PLX_ERROR_FILE_NOT_FOUND || status == PLX_ERROR_PATH_NOT_FOUND;
}

/// A folder counts as empty of bytes: the file system's figure says nothing about its content.
inline int64_t sizeOf(const struct stat &status)
{
    return S_ISDIR(status.st_mode) ? 0 : status.st_size;
}

/// The entries that a listing of the folder at `path` shows, sorted by name.
std::vector<FolderEntry> visibleEntries(int folder, const ServerPath &path);

/// Fills the record of the item `name` in `folder`; the rights only when `mask` asks for one.
void describe(int folder, const std::string &name, const struct stat &status, uint32_t mask,
              _PLX_PATH_INFORMATION &info);

} // namespace NasClient
