// The looks that decide whether a folder may go, and whether a name is free.

#include "replay/replay.h"

#include <algorithm>
#include <memory>

using namespace Dravik;

namespace Keldo {
namespace {

/// A folder is judged by all it holds, also by what is never synchronised: a link, a special file,
/// a name that cannot be opened.
inline constexpr uint32_t kEveryEntry = kEntryName | MELKO_FILE_INFO_FLAG_PASSED_OVER;

struct Entry
{
    std::wstring name;
    bool isFolder;
    bool isPassedOver; ///< By the walks, which cannot tell whether it is worth keeping.

    static Entry of(const _MELKO_FILE_INFO &info)
    {
        return {std::wstring(nameOf(info.tszPathName)),
                (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                (info.dwFileAttributes & MELKO_FILE_ATTRIBUTE_PASSED_OVER) != 0};
    }

    /// Whether it is of no worth without its folder.
    bool isIgnored() const
    {
        return !isPassedOver && (isFolder ? name == kMetadataFolder : isIgnoredFile(name));
    }
};

/// Nothing unless the folder is listed to its end.
std::optional<std::vector<Entry>> entriesOf(const Tree &tree, PathRef path)
{
    const Opened folder = tree.open(path, kExistingFolder);
    if (!folder.ok())
        return std::nullopt;
    const auto info = std::make_unique<_MELKO_FILE_INFO>();
    Listing listing(folder.file, *info, tree.cancel, {kEveryEntry});
    std::vector<Entry> entries;
    while (listing.next())
        entries.push_back(Entry::of(*info));
    return listing.reachedEnd() ? std::optional(std::move(entries)) : std::nullopt;
}

bool equalsRecord(const Tree &tree, PathRef path, const Tree &view, PathRef record)
{
    const std::optional<FileInfo> synced = readRecord(view, record);
    if (!synced || !synced->hasValidTime())
        return false;
    const Opened file = tree.openWithInfo(path);
    return file.ok() && file.info.matches(*synced);
}

/// Takes the first component off a path.
std::wstring_view takeComponent(std::wstring_view &path)
{
    const std::wstring_view component = path.substr(0, path.find(L'/'));
    path.remove_prefix(std::min(path.size(), component.size() + 1));
    return component;
}

bool mayHoldBoth(const Tree &tree, PathRef folder, std::wstring_view a, std::wstring_view b)
{
    const auto entries = entriesOf(tree, folder);
    const auto holds = [&](std::wstring_view name) {
        return std::ranges::find(*entries, name, &Entry::name) != entries->end();
    };
    return !entries || (holds(a) && holds(b));
}

} // namespace

Finding holdsNothingToKeep(HANDLE folder, _DIRWALKDATA &walk, bool *cancel, int firstPageSize,
                           const Disregard &disregard, std::vector<TakenAlong> *takenAlong)
{
    const uint32_t infoFlags = kEveryEntry | (takenAlong ? kTimeAndSize : 0);
    Listing listing(folder, walk.FindData, cancel, {infoFlags, firstPageSize, kFewEntries});
    while ((walk.bFindOk = listing.next())) {
        wchar_t *const path = walk.FindData.tszPathName;
        path[withoutTrailing(path).size()] = L'\0';
        const Entry entry = Entry::of(walk.FindData);
        walk.bIsDir = entry.isFolder;
        // The client is not asked about what no report could name.
        if (entry.isPassedOver || (!entry.isIgnored() && !(disregard && disregard())))
            return {ERROR_SUCCESS, false};
        if (takenAlong)
            takenAlong->push_back({path, entry.isFolder, FileInfo::of(walk.FindData)});
    }
    return listing.reachedEnd() ? Finding{ERROR_SUCCESS, true} : Finding{listing.result()};
}

Finding holdsPassedOver(const Tree &tree, PathRef folder)
{
    const auto entries = entriesOf(tree, folder);
    if (!entries)
        return {ERROR_ACCESS_DENIED};
    for (const Entry &entry : *entries) {
        if (entry.isPassedOver)
            return {ERROR_SUCCESS, true};
        if (!entry.isFolder)
            continue;
        if (const Finding inner = holdsPassedOver(tree, tree.join(folder, entry.name)); !inner.no())
            return inner;
    }
    return {ERROR_SUCCESS, false};
}

Finding isLinkToFolder(const Tree &tree, PathRef path)
{
    const std::wstring parent = parentOf(path);
    const std::wstring_view name = nameOf(path);
    // A NAS's listing tells nothing of its links, so the look would only cost an exchange.
    if (!tree.isOnDisk() || parent.empty() || name.empty() || !tree.hasFolder(path).yes())
        return {ERROR_SUCCESS, false};
    const auto entries = entriesOf(tree, parent);
    if (!entries)
        return {ERROR_ACCESS_DENIED};
    const auto isShown = [&](const Entry &entry) { return entry.isFolder && entry.name == name; };
    // Where the listing passes over nothing, the path is another spelling of a folder it shows.
    return {ERROR_SUCCESS, std::ranges::none_of(*entries, isShown)
                               && std::ranges::any_of(*entries, &Entry::isPassedOver)};
}

bool isUnchangedSinceSync(Job &job, PathRef folder, PathRef viewFolder)
{
    const Tree dest = Tree::destination(job), view = Tree::view(job);
    const auto isUnchanged = [&](const Entry &entry) {
        if (entry.isIgnored())
            return true;
        // The file layer reads a backslash as a separator, and would look at another item.
        if (isCancelled(job) || entry.isPassedOver || entry.name.find(L'\\') != entry.name.npos)
            return false;
        const std::wstring path = dest.join(folder, entry.name);
        const std::wstring record = view.join(viewFolder, entry.name);
        return entry.isFolder ? isUnchangedSinceSync(job, path, record)
                              : equalsRecord(dest, path, view, record + job.tszViewFileSuffix);
    };
    const auto entries = entriesOf(dest, folder);
    return entries && std::ranges::all_of(*entries, isUnchanged);
}

bool areSpellingsOfOneItem(const Tree &tree, PathRef a, PathRef b)
{
    std::wstring_view restOfA = withoutTrailing(a), restOfB = withoutTrailing(b);
    if (!equalsIgnoringCase(restOfA, restOfB))
        return false;
    for (std::wstring folder; !restOfA.empty();) {
        const std::wstring_view inA = takeComponent(restOfA), inB = takeComponent(restOfB);
        if (inA != inB && mayHoldBoth(tree, folder, inA, inB))
            return false;
        folder.append(inA).push_back(L'/');
    }
    return true;
}

} // namespace Keldo
