// Folders of records. One that holds ".keldo/.built" has a record for each of its files.

#include "keldodllprivate.h"

using namespace Dravik;
using namespace Keldo;
using namespace std::chrono_literals;

namespace {

constexpr std::wstring_view kBuiltFile = L".built";

Finding lookForFolder(const Tree &tree, PathRef dir)
{
    constexpr int kAttempts = 3;
    constexpr auto kPause = 50ms;

    Finding present;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        present = tree.hasFolder(dir);
        if (present.ok())
            break;
        pauseFor(kPause);
    }
    return present;
}

Tree treeOf(HANDLE connection, uint32_t pathFlags, uint32_t scheme, bool checkCase)
{
    Tree tree = Tree::of(connection, scheme, checkCase);
    tree.pathFlags = pathFlags | (tree.pathFlags & MELKO_PATH_FLAG_SCHEME23);
    return tree;
}

void refreshCacheEntry(const Tree &cache, const _MELKO_FILE_INFO &entry, const TreePath &mirrored)
{
    std::wstring subject = entry.tszPathName;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        subject = mirrored.tree.join(mirrored.path, nameOf(withoutTrailing(subject, L"\\")));
        const Finding counterpart = mirrored.tree.hasFolder(subject);
        if (!counterpart.ok()) {
            logDebug(
                "[KeldoDLL] checkandrefreshCacheFolder: check destination folder (%s) failed = %d.",
                subject, counterpart.result);
        }
        if (!counterpart.no())
            return;
    }
    const uint32_t result = cache.remove(entry.tszPathName);
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
        logError("[KeldoDLL] checkandrefreshCacheFolder: delete cache file (%s) failed = %d.",
                 subject, result);
    }
}

} // namespace

uint32_t Engine::build_view_directory(const Tree &tree, PathRef dir)
{
    if (dir.empty())
        return ERROR_INVALID_PARAMETER;
    return Tree::of(tree.connection, tree.scheme, tree.checkCase).open(dir, kAnyFolder).result;
}

uint32_t Engine::build_cache_directory(const Tree &cache, PathRef dir)
{
    constexpr ResultLine kFailed{kDebug, "[KeldoDLL] TolvaBuildCacheDirectory failure (%s)(%d)"};
    if (dir.empty())
        return ERROR_INVALID_PARAMETER;

    const Finding present = lookForFolder(cache.forUpkeep(), dir);
    if (present.yes())
        return ERROR_SUCCESS;
    if (!present.ok()) {
        kFailed(dir, present.result);
        return build_view_directory(cache, dir);
    }

    const std::wstring parent = parentOf(dir);
    uint32_t result = is_root_dir(cache.connection, parent) ? ERROR_SUCCESS
                                                            : build_cache_directory(cache, parent);
    if (result != ERROR_SUCCESS)
        kFailed(parent, result);
    if (AddBuiltFile(cache, dir))
        return result;
    logDebug("[KeldoDLL] TolvaBuildCacheDirectory add built file failure (%s)", dir);
    // The folder comes into being with its mark. A folder without a mark is only refilled, but
    // one that could not be made, for a file in its way or a parent that may not be written,
    // must not pass for made: this open tells which.
    if (result == ERROR_SUCCESS)
        result = build_view_directory(cache, dir);
    return result;
}

std::wstring Engine::built_file_path(const Tree &cache, PathRef dir)
{
    return cache.join(cache.join(dir, kMetadataFolder), kBuiltFile);
}

bool Engine::AddBuiltFile(const Tree &cache, PathRef dir)
{
    if (dir.empty())
        return false;
    build_view_directory(cache, cache.join(dir, kMetadataFolder));
    const std::wstring path = built_file_path(cache, dir);
    const Opened marker = cache.forUpkeep().openWithRetries(
        path, {.disposition = CREATE_ALWAYS, .attributes = FILE_FLAG_BACKUP_SEMANTICS});
    if (!marker.ok())
        logError("[KeldoDLL] AddBuiltFile failure (%d): %s.", marker.result, path);
    return marker.ok();
}

bool Engine::IsBuiltFilePresent(const Tree &cache, PathRef dir)
{
    if (dir.empty())
        return false;
    // The folder above the cache cannot hold a mark, and has one thing to tell: the root is there.
    if (dir.text() == get_dir_name_from_path(MelkoGetConnectionPathName(cache.connection)))
        return true;

    const std::wstring path = built_file_path(cache, dir);
    const Finding marker = cache.forUpkeep().hasFile(path);
    if (!marker.ok()) {
        logError(
            "[KeldoDLL] KeldoDllPrivateFunction::IsBuiltFilePresent TolvaIsPathPresent failure: %s.",
            path);
    }
    return marker.yes();
}

void Engine::checkandrefreshCacheFolder(const TreePath &cache, const TreePath &mirrored)
{
    if (isEmpty(cache.path) || isEmpty(mirrored.path))
        return;
    const std::wstring path = built_file_path(cache.tree, cache.path);
    const Finding marker = cache.tree.hasFile(path);
    if (!marker.ok() && marker.result != ERROR_FILE_NOT_FOUND) {
        logError(
            "[KeldoDLL] checkandrefreshCacheFolder: check cache folder existed (%s) failed = %d.",
            path, marker.result);
    }
    if (!marker.no())
        return;

    const Opened folder = cache.tree.openWithRetries(cache.path, kExistingFolder);
    if (!folder.ok() && folder.result != ERROR_FILE_NOT_FOUND) {
        logError(
            "[KeldoDLL] checkandrefreshCacheFolder: open cache folder existed (%s) failed = %d.",
            cache.path, folder.result);
    }
    if (!folder.ok())
        return;

    _MELKO_FILE_INFO entry;
    Listing listing(folder.file, entry, cache.tree.cancel, {});
    while (listing.next() && !Dravik::isCancelled(cache.tree.cancel))
        refreshCacheEntry(cache.tree, entry, mirrored);
}

uint32_t TolvaBuildCacheDirectory(LPCTSTR dir, HANDLE connection, uint32_t pathFlags,
                                  uint32_t scheme, bool checkCase)
try {
    return Engine::build_cache_directory(treeOf(connection, pathFlags, scheme, checkCase), dir);
} catch (const std::exception &) {
    return ERROR_NOT_ENOUGH_MEMORY;
}

bool TolvaRemoveBuiltFile(LPCTSTR dir, HANDLE connection, uint32_t pathFlags, uint32_t scheme,
                          bool checkCase)
try {
    if (isEmpty(dir))
        return false;
    const Tree cache = treeOf(connection, pathFlags, scheme, checkCase);
    const std::wstring path = Engine::built_file_path(cache, dir);
    const uint32_t result = cache.remove(path);
    if (!isDoneOrAbsent(result))
        logError("[KeldoDLL] TolvaRemoveBuiltFile TolvaDeleteFileByPath failure (%d): %s.", result,
                 path);
    return isDoneOrAbsent(result);
} catch (const std::exception &) {
    return false;
}
