#include "synchroniser.h"

#include "words.h"

namespace fs = std::filesystem;

namespace syncfolders {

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

/// Whether `flow.from` counts as emptied: every file that it held in step is gone from it,
/// whatever the other side has gained since. Its removals would take every such file from the
/// other side, as they do when its user emptied it, or when its disk is missing in a way that
/// cannot be seen: so none is carried out without a confirmation.
bool Synchroniser::isEmptiedBy(const Flow &flow)
{
    const bool isFromA = &flow.from == &m_a;
    const std::size_t inEmptied = isFromA ? m_heldInStep.inA : m_heldInStep.inB;
    const std::size_t inKept = isFromA ? m_heldInStep.inB : m_heldInStep.inA;
    if (flow.removals.empty() || inEmptied > 0 || inKept == 0)
        return false;
    const Path &emptied = isFromA ? m_pair.a : m_pair.b, &kept = isFromA ? m_pair.b : m_pair.a;
    failWhole("all " + std::to_string(inKept) + " files in " + kept.string()
              + " would be removed, since they are gone from " + emptied.string()
              + "; nothing was removed. If that side was emptied on purpose, run again with "
                "--confirm-empty");
    return true;
}

/// What the passes saw of a root that has gone is not what its user did. No removal decided then
/// is carried out: each job begins only while both roots are the folders they were, and the item
/// must still be gone then. A job that has begun only carries out what was decided before: what
/// it removes is gone from the other side whether that root is still there or not.
void Synchroniser::replayRemovals(const Flow &flow)
{
    for (const Path &item : flow.removals) {
        if (isStillToRemove(flow, item))
            removeAt(flow, item, "it was removed on one side, but has to stay on the other");
    }
}

/// Removes the item from `flow.to`, as it went from `flow.from`: what changed at `flow.to` since it
/// was last in step stays. Answers whether the item is gone; where it is not, and no failure
/// tells why, it fails for `whyItStays`.
bool Synchroniser::removeAt(const Flow &flow, const Path &item, const char *whyItStays)
{
    // A NAS can make sure, as it deletes a file, that it is still the one that was compared,
    // and, as it deletes a folder, that nothing has appeared in it.
    const uint32_t flags =
        (flow.to.kindOf(item) == Kind::Folder ? TOLVA_JOB_DIRECTORY : TOLVA_JOB_FILE)
        | TOLVA_SUPPORT_CHECK_PROFILE;
    // Where the item changed its kind at `flow.from`, what stands there is not the item.
    const bool isGoneAtSource = flow.kindChanges.contains(item);
    runJob(
        flow, item, flags | TOLVA_OP_REMOVE,
        [&](const Report &report) { return onRemovalReport(flow, report); }, isGoneAtSource);
    if (flow.to.kindOf(item) == Kind::Absent)
        return true;
    if (!hasProblemIn(item))
        fail(item, whyItStays);
    return false;
}

TOLVA_PROGRESS Synchroniser::onRemovalReport(const Flow &flow, const Report &report)
{
    switch (report.state) {
    case TOLVA_STATE_REMOVE_DIR_BEGIN:
        // The job announces itself with this state too. Its walk goes through the destination,
        // so there the two sides have changed places.
        if (flow.to.holds(report.src)) {
            m_item = flow.to.itemAt(report.src);
            if (isOwn(m_item) || !setCounterparts(report, flow.from))
                return TOLVA_PROGRESS_SKIP;
        }
        break;
    case TOLVA_STATE_REMOVE_FILE_BEGIN:
        m_item = flow.to.itemAt(report.dest);
        break;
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
        fail(m_item, why(flow, status == ERROR_SUCCESS ? TOLVA_STATUS_NONE : status));

    const Path record = std::exchange(m_recordAside, {});
    if (!record.empty() && left == Kind::File)
        fs::rename(record, m_pair.records / m_item);
    else if (!record.empty())
        fs::remove(record);
}

} // namespace syncfolders
