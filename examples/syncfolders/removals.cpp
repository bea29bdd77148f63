#include "synchroniser.h"

#include "words.h"

namespace fs = std::filesystem;

namespace syncfolders {

/// What the passes see of a root that has gone is not what its user did.
void Synchroniser::decideRemoval(Flow &flow, const Path &item)
{
    if (isIntact())
        flow.removals.insert(item);
}

/// Whether both roots are still the folders that they were at the start. Once one is not, the
/// run stops, and removes nothing more.
bool Synchroniser::isIntact()
{
    if (!m_isIntact)
        return false;
    if (const std::optional<Path> gone = m_pair.goneRoot()) {
        m_isIntact = false;
        failWhole(gone->string()
                  + " went away during the run, or was replaced; the run stopped, and removed "
                    "nothing after that");
    }
    return m_isIntact;
}

/// A copy that ends once a root has gone may have gone into whatever is left in its place. Its
/// record would make the item pass for removed there when the root is back.
bool Synchroniser::isCopiedIntoAGoneRoot(const Path &item, const Report &report)
{
    const bool isCopy =
        report.state == TOLVA_STATE_CREATE_DIR_END || report.syncStatus == TOLVA_SYNC_TO_DEST;
    if (report.status != ERROR_SUCCESS || !isCopy || isIntact())
        return false;
    std::error_code ignored;
    fs::remove_all(m_pair.records / item, ignored);
    return true;
}

/// It may be back by now, or have gone with its folder.
bool Synchroniser::isStillToRemove(const Flow &flow, const Path &item) const
{
    return flow.from.kindOf(item) == Kind::Absent && flow.to.kindOf(item) != Kind::Absent
           && !hasProblemIn(item);
}

/// Whether the removals would take every file that the other side holds, as they do when a
/// side has been emptied by its user, or has lost its disk in a way that cannot be seen. Then
/// none is carried out without a confirmation.
bool Synchroniser::isEmptiedBy(const Flow &flow)
{
    if (flow.removals.empty())
        return false;
    const Path root = &flow.to == &m_a ? m_pair.a : m_pair.b;
    std::size_t files = 0;
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(root, error);
         !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        if (entry.depth() == 0 && isOwn(entry->path().filename())) {
            entry.disable_recursion_pending();
            continue;
        }
        std::error_code unseen;
        if (entry->symlink_status(unseen).type() != fs::file_type::regular)
            continue;
        const Path item = entry->path().lexically_relative(root);
        if (!isRemovedWithIn(flow, item))
            return false;
        ++files;
    }
    if (error || files == 0)
        return false;
    const Path other = &flow.from == &m_a ? m_pair.a : m_pair.b;
    failWhole("all " + std::to_string(files) + " files in " + root.string()
              + " would be removed, since they are gone from " + other.string()
              + "; nothing was removed. If that side was emptied on purpose, run again with "
                "--confirm-empty");
    return true;
}

/// Whether the removal of the file, or of a folder that holds it, is still to be carried out.
bool Synchroniser::isRemovedWithIn(const Flow &flow, Path item) const
{
    for (; !item.empty(); item = item.parent_path()) {
        if (flow.removals.contains(item))
            return isStillToRemove(flow, item);
    }
    return false;
}

void Synchroniser::replayRemovals(const Flow &flow)
{
    for (const Path &item : flow.removals) {
        if (!isStillToRemove(flow, item))
            continue;
        const Kind kind = flow.to.kindOf(item);

        // A NAS can make sure, as it deletes a file, that it is still the one that was
        // compared, and, as it deletes a folder, that nothing has appeared in it.
        const uint32_t flags = kind == Kind::Folder ? TOLVA_JOB_DIRECTORY : TOLVA_JOB_FILE;
        runJob(flow, item, flags | TOLVA_SUPPORT_CHECK_PROFILE | TOLVA_OP_REMOVE,
               [&](const Report &report) { return onRemovalReport(flow, report); });
        if (flow.to.kindOf(item) != Kind::Absent && !hasProblemIn(item))
            fail(item, "it was removed on one side, but has to stay on the other");
    }
}

TOLVA_PROGRESS Synchroniser::onRemovalReport(const Flow &flow, const Report &report)
{
    switch (report.state) {
    case TOLVA_STATE_REMOVE_DIR_BEGIN:
        // The job announces itself with this state too. Its walk goes through the destination,
        // so there the two sides have changed places.
        if (flow.to.holds(report.src)) {
            m_item = flow.to.itemAt(report.src);
            if (isOwn(m_item) || !isIntact() || !setCounterparts(report, flow.from))
                return TOLVA_PROGRESS_SKIP;
        }
        break;
    case TOLVA_STATE_REMOVE_FILE_BEGIN:
        m_item = flow.to.itemAt(report.dest);
        return isIntact() ? TOLVA_PROGRESS_CONTINUE : TOLVA_PROGRESS_SKIP;
    case TOLVA_STATE_BEFORE_DEST_CHANGE:
        // The record goes first, so that not even a crash leaves it without its file. One that
        // a crash leaves aside goes back at the next start.
        m_recordAside = m_pair.setAside(m_item);
        fs::create_directories(m_recordAside.parent_path());
        fs::rename(m_pair.records / m_item, m_recordAside);
        break;
    case TOLVA_STATE_REMOVE_FILE_END:
        endRemoval(flow, report.status);
        break;
    case TOLVA_STATE_DELETE_DIR_END:
        if (report.status == ERROR_SUCCESS)
            tell(Change::Removed, flow, flow.to.itemAt(report.dest), Kind::Folder);
    }
    return TOLVA_PROGRESS_CONTINUE;
}

void Synchroniser::endRemoval(const Flow &flow, uint32_t status)
{
    const Kind left = flow.to.kindOf(m_item);
    if (left == Kind::Absent)
        tell(Change::Removed, flow, m_item);
    else
        fail(m_item, inWords(status == ERROR_SUCCESS ? TOLVA_STATUS_NONE : status));

    const Path record = std::exchange(m_recordAside, {});
    if (!record.empty() && left == Kind::File)
        fs::rename(record, m_pair.records / m_item);
    else if (!record.empty())
        fs::remove(record);
}

} // namespace syncfolders
