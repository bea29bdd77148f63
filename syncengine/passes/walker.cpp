/*
 * Walks a directory tree and tells a callback of folders entered and left and of files met.
 * dir_walk prepares one zeroed record, and dir_walk_recurse runs a FolderVisit per folder, which
 * comes back to dir_walk_recurse for subfolders. A visit first lists its folder, meeting files and
 * queueing subfolders, then closes it and walks the queue. Walked subfolders write to the same
 * record, so a visit saves what the callback put there on entry and restores it before the leave
 * event.
 */
#include "keldodllprivate.h"

#include <QStringList>

#include <array>
#include <memory>

using namespace Dravik;
using namespace Keldo;

namespace {

uint32_t indentOf(int depth)
{
    constexpr uint32_t kIndentPerLevel = 3;
    return uint32_t(depth) * kIndentPerLevel;
}

/// What the callback wrote on entering a folder, kept while its subfolders use the walk record.
class SavedLevel
{
public:
    explicit SavedLevel(const _DIRWALKDATA &walk);
    void restore(_DIRWALKDATA &walk) const;

private:
    // One field list serves both directions: a const record gives references that the constructor
    // copies from, a mutable one gives references that restore() assigns through. Order and types
    // must match m_fields.
    static auto fieldsOf(auto &walk)
    {
        return std::tie(walk.dwSyncDirection, walk.dwOldSyncDirection, walk.bSkipOld,
                        walk.dwDirLevel, walk.bLeaveFlag, walk.bDirCheckCase);
    }

    std::array<std::wstring, kLevelSlots> m_slots;
    std::tuple<uint32_t, uint32_t, bool, uint32_t, bool, bool> m_fields;
};

SavedLevel::SavedLevel(const _DIRWALKDATA &walk) : m_fields(fieldsOf(walk))
{
    for (int slot = 0; slot < kLevelSlots; ++slot)
        m_slots[slot] = fieldText(walk.tszLevelDir[slot]);
}

void SavedLevel::restore(_DIRWALKDATA &walk) const
{
    // An empty destination means something: the client has given this folder none.
    for (int slot = 0; slot < kLevelSlots; ++slot) {
        if (slot == kDestSlot || !m_slots[slot].empty())
            copyToField(walk.tszLevelDir[slot], m_slots[slot]);
    }
    fieldsOf(walk) = m_fields;
}

/// The handling of one folder. It lives on the heap, for a tree may be a thousand levels deep.
class FolderVisit
{
public:
    FolderVisit(PathRef path, File directory, _DIRWALKDATA &walk, WalkPlan &plan, uint32_t level)
        : m_path(path.text()), m_directory(std::move(directory)), m_walk(walk), m_plan(plan),
          m_level(level)
    {}

    TOLVA_PROGRESS run();

private:
    void enter();
    void cutOff();
    void visitContents();
    TOLVA_PROGRESS leave();

    void list();
    void visitEntry();
    void meetFile(PathRef path);
    bool previsit(PathRef path);
    void walkQueue();
    void walkSubfolder(const std::wstring &path);

    void call(uint32_t event) { m_answer = m_plan.lpFileCallback(event, m_plan.context, &m_walk); }
    bool isAborted() const { return m_answer == TOLVA_PROGRESS_ABORT; }
    bool isCancelled() const { return Dravik::isCancelled(m_plan.tree.cancel); }
    // With a limit of 2, levels 0 to 2 are listed and level 3 is cut off.
    bool isTooDeep() const { return m_plan.pdwMaxDepth && m_level > *m_plan.pdwMaxDepth; }
    void noteFailure(uint32_t result) { m_failure = m_failure.value_or(folderStatusOf(result)); }

    const std::wstring m_path;
    File m_directory;
    _DIRWALKDATA &m_walk;
    WalkPlan &m_plan;
    const uint32_t m_level;

    TOLVA_PROGRESS m_answer = TOLVA_PROGRESS_CONTINUE;
    std::optional<SavedLevel> m_saved;
    QStringList m_queue;
    uint32_t m_queued = 0;
    std::optional<uint32_t> m_failure; ///< The first one that hid a part of this folder.
};

TOLVA_PROGRESS FolderVisit::run()
{
    enter();
    if (skipsItem(m_answer))
        m_walk.bSkipDir = true;
    else if (isTooDeep())
        cutOff();
    else
        visitContents();
    return leave();
}

void FolderVisit::enter()
{
    logDebug("[KeldoDLL] dir_walk_recurse: enter root = %s.", m_path);
    copyToField(m_walk.tszPath, m_path);
    m_walk.dwStatus = ERROR_SUCCESS;
    m_walk.dwDirLevel = 0;
    m_walk.phConnection = &m_plan.tree.connection;
    call(WALK_ENTER_DIR);
}

/// The folder is not listed, but it is indented as its own level.
void FolderVisit::cutOff()
{
    m_walk.dwStatus = ERROR_STACK_OVERFLOW;
    // nDepth itself stays, as nothing lowers it again on this way: entered at 1, the folder gets
    // (1 + 1) * 3 = 6, just as visitContents() would set it.
    m_walk.dwIndent = indentOf(m_walk.nDepth + 1);
}

void FolderVisit::visitContents()
{
    m_saved.emplace(m_walk);
    bool complete = m_walk.bComplete;
    // The root is entered at -1, so its contents have depth 0 and indent 0, and those of its
    // subfolders depth 1 and indent 3.
    m_walk.dwIndent = indentOf(++m_walk.nDepth);

    if (m_directory)
        list();
    // Closed before the descent, so that a deep tree does not hold one open folder per level.
    m_directory.close();
    complete = complete && !m_failure && !isCancelled();
    if (m_queued > 0)
        walkQueue();

    --m_walk.nDepth;
    m_saved->restore(m_walk);
    // Subfolders may have set bComplete anew in the shared record, so this folder's own verdict,
    // taken before they ran, is joined in here.
    m_walk.bComplete = m_walk.bComplete && complete;
    m_walk.dwStatus = m_failure.value_or(m_walk.dwStatus);
}

TOLVA_PROGRESS FolderVisit::leave()
{
    // The files met and the subfolders walked have left their own paths here.
    copyToField(m_walk.tszPath, m_path);
    m_directory.close();
    if (!isAborted()) {
        logDebug(
            "[KeldoDLL] dir_walk_recurse: lpFileCallback(WALK_LEAVE_DIR) = %s - get backupProg return value",
            m_path);
        call(WALK_LEAVE_DIR);
    }
    // The record goes on to the next folder, which must not inherit these.
    m_walk.bSkipDir = m_walk.bSkipOld = false;
    logDebug("[KeldoDLL] dir_walk_recurse: leave root = %s.", m_path);
    return isCancelled() ? TOLVA_PROGRESS_ABORT : m_answer;
}

void FolderVisit::list()
{
    const uint32_t mode =
        m_plan.dwFlags & TOLVA_SCAN_DIRS_ONLY ? MELKO_FILE_INFO_FLAG_LIST_MODE : 0;
    Listing listing(m_directory, m_walk.FindData, m_plan.tree.cancel, {kEntryInfo | mode});
    while (!isAborted() && (m_walk.bFindOk = listing.next()) && !isCancelled()) {
        visitEntry();
        logDebug("[KeldoDLL] path = %s.", m_walk.FindData.tszPathName);
    }
    if (listing.result() != ERROR_SUCCESS && !listing.reachedEnd())
        noteFailure(listing.result());
}

// A subfolder of a recursive walk is only queued here, to be walked once the listing is over.
// Under the rename or remove flag it is queued at once; otherwise previsit() decides.
void FolderVisit::visitEntry()
{
    const PathRef path = m_walk.FindData.tszPathName;
    m_walk.bIsDir = m_walk.FindData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;

    if (!fits(path)) {
        logError("[KeldoDLL] dir_walk_recurse: path too long, passed over (%s).", path);
    } else if (nameOf(path).find(L'\\') != std::wstring_view::npos) {
        // The file layer reads it as a separator, so "..\..\x" would lie outside the trees.
        logError("[KeldoDLL] dir_walk_recurse: backslash in name, passed over (%s).", path);
    } else if (!m_walk.bIsDir || !m_walk.bRecursive) {
        if (!m_walk.bIsDir || Engine::is_child_dir(m_walk.FindData))
            meetFile(path);
    } else if ((m_plan.dwFlags & (TOLVA_OP_RENAME | TOLVA_OP_REMOVE)) || previsit(path)) {
        uint32_t unused = 0;
        Engine::find_file_list2(m_queue, &m_queued, &unused, path);
    }
}

void FolderVisit::meetFile(PathRef path)
{
    logDebug("[KeldoDLL] dir_walk_recurse: lpFileCallback(WALK_MEET_FILE) = %s.", path);
    // Cleared first, since the record may still hold what the callback set for an earlier file.
    m_walk.bReindex = false;
    copyToField(m_walk.tszPath, path);
    call(WALK_MEET_FILE);
    if (m_walk.bReindex)
        MelkoUpdateFindFileIndex(m_directory, 1);
}

/// Enters and leaves a subfolder on a copy of the record. True when it is to be walked.
bool FolderVisit::previsit(PathRef path)
{
    // The listing is still under way and needs its FindData and slots, so the callback writes to a
    // copy, of which only bComplete is carried back.
    const auto copy = std::make_unique<_DIRWALKDATA>(m_walk);
    // With an empty File nothing is listed or queued. The level passed is this folder's own, so a
    // subfolder just beyond the depth limit is cut off in its real walk, not here.
    m_answer = Engine::dir_walk_recurse(path, {}, *copy, m_plan, m_level);
    m_walk.bComplete = m_walk.bComplete && copy->bComplete;
    if (m_answer != TOLVA_PROGRESS_CONTINUE)
        logDebug("[KeldoDLL] dir_walk_recurse path = %s(SKIP/ABORT(%d)).", path, m_answer);
    else if (m_plan.dwFlags & TOLVA_BUILD_FULL_CACHE)
        logDebug("[KeldoDLL] dir_walk_recurse path = %s(During Build Cache)(%d)).", path, m_answer);
    else
        return true;
    return false;
}

void FolderVisit::walkQueue()
{
    logDebug("[KeldoDLL] dir_walk_recurse: dir_walk_recurse(%s) ", m_path);
    while (!m_queue.isEmpty() && !isAborted())
        walkSubfolder(toWide(m_queue.takeFirst()));
    // The status left by the last subfolder must not pass for this folder's; visitContents() then
    // puts in m_failure, if there is one.
    m_walk.dwStatus = ERROR_SUCCESS;
}

void FolderVisit::walkSubfolder(const std::wstring &path)
{
    while (!isCancelled()) {
        // Opened anew for each retry, because the File was moved into the walk before. A subfolder
        // that has vanished since the listing is passed over without counting as a failure.
        Opened folder = m_plan.tree.open(path, kExistingFolder);
        if (!isDoneOrAbsent(folder.result))
            noteFailure(folder.result);
        if (!folder.ok())
            return;
        m_answer =
            Engine::dir_walk_recurse(path, std::move(folder.file), m_walk, m_plan, m_level + 1);
        if (m_answer != TOLVA_PROGRESS_RETRY)
            return;
    }
}

} // namespace

// Both the context and pdwMaxDepth point into the job, which must therefore outlive the walk.
WalkPlan WalkPlan::of(Job &job, const Tree &tree, LPDIRWALK_CALLBACK callback)
{
    return {.tree = tree,
            .lpFileCallback = callback,
            .context = &job,
            .dwFlags = job.dwFlags,
            .pdwMaxDepth = &job.dwMaxDepth,
            .bReverse = hasFlag(job, TOLVA_FLOW_REVERSE)};
}

TOLVA_PROGRESS Engine::dir_walk(PathRef path, File directory, WalkPlan plan)
{
    const auto walk = std::make_unique<_DIRWALKDATA>();
    walk->nDepth = -1;
    walk->bRecursive = plan.bRecursive;
    return dir_walk_recurse(path, std::move(directory), *walk, plan, 0);
}

TOLVA_PROGRESS Engine::dir_walk_recurse(PathRef path, File directory, _DIRWALKDATA &walk,
                                        WalkPlan &plan, uint32_t level)
{
    if (Dravik::isCancelled(plan.tree.cancel))
        return TOLVA_PROGRESS_ABORT;
    return std::make_unique<FolderVisit>(path, std::move(directory), walk, plan, level)->run();
}

void Engine::find_file_list2(QStringList &list, uint32_t *count, uint32_t *count2, LPCTSTR path)
{
    if (!count || !count2 || isEmpty(path))
        return;
    list.append(toQString(path));
    ++*count;
    ++*count2;
}

// Appends a copy of the path and returns the array to use from then on, as growing deletes the old
// one. The array must come from new[], and the caller owns it and its entries. When a path is
// refused or memory runs out, the same array comes back with the count unchanged.
wchar_t **Engine::find_file_list(wchar_t **list, uint32_t *count, uint32_t *capacity, LPCTSTR path)
{
    constexpr uint32_t kGrowth = 100;
    if (!count || !capacity || !path || !fits(path))
        return list;

    std::unique_ptr<wchar_t[]> entry(new (std::nothrow) wchar_t[TOLVA_MAX_PATH]);
    if (!entry)
        return list;
    // With 100 of 100 places used, a new array of 200 takes over the 100 pointers. A null list
    // with 0 of 0 gets room for 100.
    if (*count >= *capacity) {
        wchar_t **const grown = new (std::nothrow) wchar_t *[*capacity + kGrowth];
        if (!grown)
            return list;
        std::copy_n(list, *count, grown);
        delete[] std::exchange(list, grown);
        *capacity += kGrowth;
    }
    std::wcscpy(entry.get(), path);
    list[(*count)++] = entry.release();
    return list;
}
