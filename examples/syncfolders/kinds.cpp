#include "synchroniser.h"

#include <algorithm>
#include <cstdlib>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace syncfolders {
namespace {

/// Write times that differ by no more than this are the same to the engine.
constexpr int64_t kTimeTolerance = 2; // Seconds.

constexpr char kBothChanged[] = "it became a file on one side and a folder on the other, and "
                                "changed on the other side too; nothing was removed";

/// Whether the file is the version that its record describes, as the engine would judge.
bool isFileAsRecorded(const Path &file, const Path &record)
{
    struct stat status = {};
    _VIEW_FILE_INFO recorded = {};
    if (::lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)
        || kindOf(record) != Kind::File
        || !TolvaGetViewFileInfoByPath(nullptr, MELKO_PATH_FLAG_FULL_PATH, toEngine(record).c_str(),
                                       0, false, &recorded))
        return false;
    return recorded.llFileSize == status.st_size
           && std::abs(recorded.llModifyTime - int64_t(status.st_mtime)) <= kTimeTolerance;
}

} // namespace

/// The record tells which kind the item had when the sides were last in step: the side that still
/// has that kind has not changed it. With no record, or one of neither kind, nothing tells.
void Synchroniser::noteKindChange(const Path &item, Kind inA, Kind inB, Kind recorded)
{
    m_kindsDiffer.insert(item);
    if (recorded == inB)
        m_aToB.kindChanges.insert(item);
    else if (recorded == inA)
        m_bToA.kindChanges.insert(item);
    else
        fail(item, "it is a file on one side and a folder on the other, and nothing tells which "
                   "side changed; nothing was removed");
}

/// As a removal would, the old item goes only where nothing in it changed since it was last in
/// step; then the new one is copied in its place. Where the other side changed the old item too,
/// both changed: nothing is removed.
void Synchroniser::carryOverKindChanges(Flow &flow)
{
    for (const Path &item : flow.kindChanges) {
        const Kind kind = flow.from.kindOf(item);
        if (!differInKind(kind, flow.to.kindOf(item))) {
            fail(item, "it changed in the meantime");
            continue;
        }
        if (!isAsRecorded(flow.to, item)) {
            fail(item, kBothChanged);
            continue;
        }
        if (!isIntact() || !removeAt(flow, item, kBothChanged))
            continue;
        // The records of the old kind are all that is left of it, and would stand in the new
        // one's way.
        std::error_code ignored;
        fs::remove_all(m_pair.records / item, ignored);
        if (kind == Kind::File)
            copyOne(flow, item);
        else
            copyChanges(flow, item);
    }
}

/// Whether the item at that side is as it was when last in step: a file the version that its
/// record describes, a folder recorded, and all in it as it was. What has gone from it since is
/// gone for good on that side, and so does not count.
bool Synchroniser::isAsRecorded(const Side &side, const Path &item) const
{
    const Kind kind = side.kindOf(item);
    if (kind == Kind::File)
        return isFileAsRecorded(side.onDisk(item), m_pair.records / item);
    const Listing listing(side.onDisk(item));
    if (kind != Kind::Folder || kindOf(m_pair.records / item) != Kind::Folder
        || !listing.isListed())
        return false;
    return std::ranges::all_of(listing.entries(), [&](const auto &entry) {
        return isOwn(item / entry.first) || isAsRecorded(side, item / entry.first);
    });
}

} // namespace syncfolders
