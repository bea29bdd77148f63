// Keeping both versions of a file: second names at the destination, and the copy of a conflict
// file back to the source side.

#include "passes/copy.h"

#include <cstring>
#include <memory>

using namespace Dravik;

namespace Keldo {

std::optional<std::wstring> secondNameFor(Job &job, PathRef path)
{
    const Tree dest = Tree::destination(job);
    return hasFlag(job, TOLVA_CONFLICT_RENAME)
               ? Engine::get_conflict_file_name_from_path(dest, path, job.tszConflictTag)
               : Engine::get_new_file_name_from_path(dest, path);
}

bool redirectCopy(Job &job, PathRef path)
{
    // The cache record goes along: the one under the old name mirrors the file that stays.
    const std::wstring record =
        job.bUseDestCache ? Tree::destinationCache(job).sibling(job.tszDestCacheFile, nameOf(path))
                          : job.tszDestCacheFile;
    return fits(record) && fits(path) && setPath(job.tszDestCacheFile, record)
           && setPath(job.tszDestFile, path);
}

bool hasNumberedCopy(Job &job)
{
    if (!hasFlag(job, TOLVA_KEEP_EXISTING) || hasFlag(job, TOLVA_CONFLICT_RENAME))
        return false;
    // A file job has only looked at a local source.
    if (!job.hSrcOpenFile)
        Tree::source(job).open(job.tszSrcFile, kAsIs).file.moveTo(job.hSrcOpenFile);
    return Engine::compare_new_file_name_from_path(job.hSrcOpenFile, Tree::destination(job),
                                                   job.tszDestFile);
}

Finding KeptFiles::isInTheWay(Job &job, PathRef path)
{
    if (!hasFlag(job, TOLVA_KEEP_EXISTING))
        return {};
    const Finding exists = Tree::destination(job).hasFile(path);
    return isAbsent(exists.result) ? Finding() : exists;
}

uint32_t KeptFiles::makeWay()
{
    if (hasFlag(m_job, TOLVA_CONFLICT_RENAME))
        return moveAside(m_job.tszDestFile);
    const std::optional<std::wstring> second = secondNameFor(m_job, m_job.tszDestFile);
    return second && redirectCopy(m_job, *second) ? ERROR_SUCCESS : kNoSecondName;
}

uint32_t KeptFiles::moveAside(PathRef path)
{
    const std::optional<std::wstring> second = secondNameFor(m_job, path);
    if (!second)
        return kNoSecondName;
    // Noted first, as a NAS may do the work and fail to say so.
    m_moved.push_back({std::wstring(path.text()), *second});
    const uint32_t result = Tree::destination(m_job).withoutCancel().rename(path, *second);
    return result == ERROR_SUCCESS ? result : kNoSecondName;
}

void KeptFiles::putBack() const
{
    for (const auto &[from, to] : m_moved)
        Tree::destination(m_job).withoutCancel().rename(to, from);
}

} // namespace Keldo

using namespace Keldo;

namespace {

/// Without the job's open files. Its two flags, which other threads write, are read atomically.
std::unique_ptr<Job> cloneOf(const Job &job)
{
    auto clone = std::make_unique<Job>();
    const auto copyBytes = [&](std::size_t begin, std::size_t end) {
        std::memcpy(reinterpret_cast<char *>(clone.get()) + begin,
                    reinterpret_cast<const char *>(&job) + begin, end - begin);
    };
    copyBytes(0, offsetof(Job, bCancel));
    copyBytes(offsetof(Job, lpProgressCallback), sizeof(Job));
    clone->bCancel = isCancelled(job);
    clone->hSrcOpenFile = clone->hDestOpenFile = clone->hViewOpenFile = nullptr;
    clone->hSrcCacheOpenFile = clone->hDestCacheOpenFile = nullptr;
    return clone;
}

uint32_t reversedFlags(uint32_t flags)
{
    constexpr uint32_t kFlows = TOLVA_FLOW_FORWARD | TOLVA_FLOW_REVERSE;
    const uint32_t flow = flags & TOLVA_FLOW_FORWARD   ? TOLVA_FLOW_REVERSE
                          : flags & TOLVA_FLOW_REVERSE ? TOLVA_FLOW_FORWARD
                                                       : 0;
    return (flags & ~(kFlows | TOLVA_KEEP_EXISTING | TOLVA_COPY_CONFLICT)) | flow;
}

void exchangeSides(Job &job)
{
    job.dwFlags = reversedFlags(job.dwFlags);
    std::swap(job.hSrcConnection, job.hDestConnection);
    std::swap(job.dwSrcScheme, job.dwDestScheme);
    std::swap(job.dwSrcPathFlags, job.dwDestPathFlags);
    std::swap(job.tszSrcTempDir, job.tszDestTempDir);
    std::swap(job.tszSrcFile, job.tszDestFile);

    std::swap(job.bUseSrcCache, job.bUseDestCache);
    std::swap(job.hSrcCacheConnection, job.hDestCacheConnection);
    std::swap(job.dwSrcCacheScheme, job.dwDestCacheScheme);
    std::swap(job.dwSrcCachePathFlags, job.dwDestCachePathFlags);
    std::swap(job.tszSrcCacheFile, job.tszDestCacheFile);
}

/// Gives each of the job's current files that name. False when a path does not fit.
bool setFileName(Job &job, const std::wstring &name)
{
    bool allFit = true;
    const auto rename = [&](const Tree &tree, TOLVA_PATH &path, const std::wstring &to) {
        allFit &= setPath(path, tree.sibling(path, to));
    };
    rename(Tree::source(job), job.tszSrcFile, name);
    rename(Tree::destination(job), job.tszDestFile, name);
    if (hasFlag(job, TOLVA_USE_VIEW))
        rename(Tree::view(job), job.tszViewFile, name + job.tszViewFileSuffix);
    if (job.bUseSrcCache)
        rename(Tree::sourceCache(job), job.tszSrcCacheFile, name);
    if (job.bUseDestCache)
        rename(Tree::destinationCache(job), job.tszDestCacheFile, name);
    return allFit;
}

/// Opens the reversed job's source, and answers what is known of it.
std::optional<FileInfo> openConflictFile(Job &reversed, bool *cancel)
{
    constexpr CacheLines kLines{
        .adding =
            {kDebug,
             "[KeldoDLL] copy_conflict_file: KeldoDllPrivateFunction::addCacheFile src file exist(%s), src cache not exist and add it(%s)!"},
        .addFailed =
            {kError,
             "[KeldoDLL] copy_conflict_file: KeldoDllPrivateFunction::addCacheFile failure %s(%d)."},
        .dropping =
            {kDebug,
             "[KeldoDLL] copy_conflict_file: src file not exist(%s), src cache exist and delete it(%s)!"},
        .dropFailed = {kError,
                       "[KeldoDLL] copy_conflict_file: TolvaDeleteFileByPath failure %s(%d)."}};

    CachedFile file = CachedFile::source(reversed);
    file.tree.cancel = file.cache.cancel = cancel;
    CachedOpen opened = reversed.bUseSrcCache
                            ? file.open(kLines, kFullInfo)
                            : CachedOpen{file.tree.openWithInfo(file.path, kFullInfo)};
    opened.file.moveTo(reversed.hSrcOpenFile);
    const bool isKnown =
        opened.upkeep.value_or(opened.result) == ERROR_SUCCESS && opened.info.hasValidTime();
    return isKnown ? std::optional(opened.info) : std::nullopt;
}

} // namespace

TOLVA_PROGRESS Engine::copy_conflict_file(Job &job, PathRef conflictPath)
{
    logDebug("[KeldoDLL] copy_conflict_file start(%s)", conflictPath);
    if (conflictPath.empty())
        return TOLVA_PROGRESS_CONTINUE;

    const std::unique_ptr<Job> clone = cloneOf(job);
    Job &reversed = *clone;
    exchangeSides(reversed);
    if (!setFileName(reversed, std::wstring(nameOf(conflictPath))))
        return reportFileTooLong(reversed, TOLVA_STATE_COPY_FILE_BEGIN, TOLVA_STATE_COPY_FILE_END);
    // The name was free at the destination only: here it may hold the loser of an earlier conflict.
    // A two-way job with views replaces that only when it has been removed at the destination.
    const bool goesByView =
        hasFlag(job, TOLVA_USE_VIEW) && job.dwSyncDirection == TOLVA_SYNC_DIRECTION_BOTH;
    if (!goesByView && !Tree::destination(reversed).hasFile(reversed.tszDestFile).no())
        reversed.dwFlags = (reversed.dwFlags | TOLVA_KEEP_EXISTING) & ~TOLVA_CONFLICT_RENAME;

    const std::optional<FileInfo> source = openConflictFile(reversed, &job.bCancel);
    return copy_file(reversed, source ? &*source : nullptr);
}
