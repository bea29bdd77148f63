// A listing reads its folder's names once and keeps them until its last page. So a page costs only
// its own entries, and what others add or delete meanwhile makes no entry repeat or go missing.

#include "dkstrings.h"
#include "server.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include <fcntl.h>

using namespace Dravik;
using namespace NasClient;

namespace {

using Names = std::vector<FolderEntry>;

/// The names of the listings under way. A caller may abandon one without a word, so only those
/// used last are kept; a forgotten one goes on by its index in the folder as it then is.
class OpenListings
{
public:
    /// Answers the key, which is never 0.
    uint32_t keep(Names names, ino_t folder)
    {
        const std::lock_guard lock(m_mutex);
        if (m_listings.size() == kMaxListings)
            m_listings.pop_front();
        m_lastKey = std::max(m_lastKey + 1, 1u);
        m_listings.push_back({m_lastKey, folder, std::move(names)});
        return m_lastKey;
    }

    std::optional<Names> take(uint32_t key, ino_t folder)
    {
        const std::lock_guard lock(m_mutex);
        const auto found = std::ranges::find(m_listings, key, &Listing::key);
        if (found == m_listings.end() || found->folder != folder)
            return std::nullopt;
        Names names = std::move(found->names);
        m_listings.erase(found);
        return names;
    }

private:
    static constexpr std::size_t kMaxListings = 256;

    struct Listing
    {
        uint32_t key;
        ino_t folder;
        Names names;
    };

    std::mutex m_mutex;
    std::deque<Listing> m_listings;
    uint32_t m_lastKey = 0;
};

OpenListings s_openListings;

Names namesIn(int folder, const ServerPath &path, uint32_t mode)
{
    Names names = visibleEntries(folder, path);
    std::erase_if(names, [mode](const FolderEntry &entry) {
        return !(mode & (entry.kind == FolderEntry::Folder ? PLX_LIST_FOLDERS : PLX_LIST_FILES));
    });
    return names;
}

class Page
{
public:
    /// Describes up to `size` of the names from `position` on, and moves that past them.
    Page(int folder, const Names &names, uint32_t &position, std::size_t size, uint32_t mask)
    {
        for (; position < names.size() && m_entries.size() < size; ++position)
            add(folder, names[position].name, mask);
    }

    void handOver(uint32_t &count, _PLX_PATH_INFORMATION **&list)
    {
        list = m_entries.empty() ? nullptr : new _PLX_PATH_INFORMATION *[m_entries.size()];
        count = uint32_t(m_entries.size());
        std::ranges::transform(m_entries, list, [](auto &entry) { return entry.release(); });
    }

private:
    void add(int folder, const std::string &name, uint32_t mask)
    {
        struct stat status;
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                refuse(PLX_ERROR_ACCESS_DENIED);
        } else if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) {
            m_entries.push_back(std::make_unique<_PLX_PATH_INFORMATION>());
            describe(folder, name, status, mask, *m_entries.back());
        }
    }

    std::vector<std::unique_ptr<_PLX_PATH_INFORMATION>> m_entries;
};

} // namespace

uint32_t PLXGetFolderList(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT, uint32_t mask,
                          PLX_TEXT folder, bool *cancel, uint32_t *status, uint32_t *count,
                          _PLX_PATH_INFORMATION ***list)
{
    return answer({clone, host, port, cancel}, status, [&](const Visit &visit) {
        const ServerPath path(textOf(folder) == PLX_SHARE_ROOT ? L"/" : folder);
        const Descriptor opened = visit.tree.openFolder(path.names());
        const Names names = namesIn(opened, path, PLX_LIST_FOLDERS);
        uint32_t position = 0;
        Page(opened, names, position, names.size(), mask).handOver(*count, *list);
    });
}

// The bookmark is the listing's key and the position in its names.
uint32_t PLXGetNodeList(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT, PLX_TEXT pattern,
                        PLX_TEXT folder, uint32_t mode, uint32_t mask, bool *cancel,
                        uint32_t pageSize, bool, uint32_t *status, uint32_t *total, uint32_t *start,
                        uint32_t *count, uint32_t *key, uint32_t *position,
                        _PLX_PATH_INFORMATION ***list)
{
    return answer({clone, host, port, cancel}, status, [&](const Visit &visit) {
        if (textOf(pattern) != L"*" || pageSize == 0)
            refuse(PLX_ERROR_INVALID_PARAMETER);
        const ServerPath path(folder);
        const Descriptor opened = visit.tree.openFolder(path.names());
        const ino_t inode = statusOf(opened).st_ino;

        std::optional<Names> names = s_openListings.take(*key, inode);
        if (!names) {
            names = namesIn(opened, path, mode);
            *position = *start;
        }
        if (total)
            *total = uint32_t(names->size());

        Page page(opened, *names, *position, pageSize, mask);
        page.handOver(*count, *list);
        *start += *count;
        if (*count == 0)
            refuse(PLX_ERROR_NO_MORE_ENTRIES);
        // A caller whose index lags behind, after deletions, asks once more past the end.
        *key = *start < names->size() ? s_openListings.keep(std::move(*names), inode) : 0;
    });
}

uint32_t PLXFreePathInfoList(uint32_t count, _PLX_PATH_INFORMATION ***list)
{
    if (*list)
        std::for_each_n(*list, count, std::default_delete<_PLX_PATH_INFORMATION>());
    delete[] std::exchange(*list, nullptr);
    return PLX_PARSE_OK;
}
