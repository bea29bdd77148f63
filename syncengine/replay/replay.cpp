#include "replay/replay.h"

#include <QScopeGuard>

#include <array>

using namespace Dravik;

namespace Keldo {
namespace {

Finding isThere(const Tree &tree, PathRef path, bool isFolder)
{
    return isFolder ? tree.hasFolder(path) : tree.hasFile(path);
}

std::optional<uint32_t> dropRecords(const CachedFile &item, bool isFolder, const DropLines &lines)
{
    if (!isFolder)
        return item.dropRecord({.dropping = lines.dropping, .dropFailed = lines.failed});
    if (!item.cache.hasFolder(item.record).yes())
        return std::nullopt;
    lines.dropping(item.path, item.record);
    const uint32_t result = item.cache.remove(item.record);
    if (!isDoneOrAbsent(result))
        lines.failed(item.record, result);
    return result;
}

/// Where the server's path begins in a URL; 0 in a path on disk. Scheme and host are no part of a
/// tree, and their letter case never counts.
std::size_t serverPathIn(std::wstring_view path)
{
    constexpr std::wstring_view kMark = L"://";
    const std::size_t scheme = path.find(kMark);
    if (scheme == path.npos || path.substr(0, scheme).find(L'/') != path.npos)
        return 0;
    return std::min(path.find(L'/', scheme + kMark.size()), path.size());
}

} // namespace

bool mayReplay(Job &job, uint32_t operation)
{
    if (isCancelled(job) || !hasFlag(job, operation))
        return false;
    if (!job.lpProgressCallback)
        job.dwStatus = ERROR_INVALID_PARAMETER;
    return job.lpProgressCallback != nullptr;
}

bool checksProfile(const Job &job)
{
    return hasFlag(job, TOLVA_SUPPORT_CHECK_PROFILE) && isNasScheme(job.dwDestScheme);
}

bool goesBySourceCache(const Job &job)
{
    return hasFlag(job, TOLVA_SUPPORT_CHECK_PROFILE) && job.bUseSrcCache;
}

bool goesByDestCache(const Job &job)
{
    return hasFlag(job, TOLVA_SUPPORT_CHECK_PROFILE) && job.bUseDestCache;
}

void limitNasSpeed(Job &job, LogFormat<uint32_t> line)
{
    if (isNasScheme(job.dwDestScheme))
        limitSpeed(job, line);
}

std::optional<std::wstring_view> relativePath(const Tree &tree, std::wstring_view path,
                                              std::wstring_view root)
{
    const std::wstring_view base = withoutTrailing(root);
    if (base.empty() || !startsWithIgnoringCase(path, base))
        return std::nullopt;
    std::wstring_view below = path.substr(base.size());
    // A ".." leads out of the root however deep it starts. The file layers read a backslash as a
    // separator.
    if ((!below.empty() && !below.starts_with(L'/')) || climbsToParent(below, L"/\\"))
        return std::nullopt;
    // A listing need not spell the root as the job does, but where the tree tells letter case
    // apart, another spelling is another folder. Where the root is gone, no spelling is the root.
    const std::wstring spelled(path.substr(0, base.size())), given(base);
    const std::size_t start = serverPathIn(given);
    if (spelled.substr(start) != given.substr(start)
        && !(tree.hasFolder(spelled).yes() && tree.hasFolder(given).yes()
             && areSpellingsOfOneItem(tree, spelled, given)))
        return std::nullopt;
    return below.empty() ? below : below.substr(1);
}

TOLVA_PROGRESS walkFolder(Job &job, const Tree &tree, PathRef root, File folder,
                          LPDIRWALK_CALLBACK callback)
{
    constexpr std::array kDirs{&Job::tszSrcDir, &Job::tszViewDir, &Job::tszDestDir,
                               &Job::tszSrcCacheDir, &Job::tszDestCacheDir};

    std::array<std::wstring, kDirs.size()> before;
    for (std::size_t i = 0; i < kDirs.size(); ++i)
        before[i] = fieldText(job.*kDirs[i]);
    const TOLVA_PROGRESS answer =
        Engine::dir_walk(root, std::move(folder), WalkPlan::of(job, tree, callback));
    for (std::size_t i = 0; i < kDirs.size(); ++i)
        copyToField(job.*kDirs[i], before[i]);
    return answer;
}

TOLVA_PROGRESS replayMetFile(Job &job, TOLVA_PROGRESS (&replay)(Job &))
{
    const auto restoreFlags = qScopeGuard([&job, flags = job.dwFlags] { job.dwFlags = flags; });
    job.dwFlags = (job.dwFlags & ~TOLVA_JOB_DIRECTORY) | TOLVA_JOB_FILE;
    return replay(job);
}

TOLVA_PROGRESS Item::report(uint32_t state, uint32_t status) const
{
    return Keldo::report(job, state, status, paths);
}

Finding Item::isInSource() const
{
    return isThere(Tree::source(job), paths.src, isFolder);
}

Finding Item::isInDestination() const
{
    return isThere(Tree::destination(job), paths.dest, isFolder);
}

Opened Item::openView() const
{
    if (!hasFlag(job, TOLVA_USE_VIEW))
        return {{ERROR_FILE_NOT_FOUND}};
    return Tree::view(job).openWithRetries(paths.view, isFolder ? kExistingFolder : kForReading);
}

std::optional<uint32_t> Item::dropSourceCache(const DropLines &lines) const
{
    if (!job.bUseSrcCache)
        return std::nullopt;
    return dropRecords({Tree::source(job), paths.src, Tree::sourceCache(job), paths.srcCache},
                       isFolder, lines);
}

std::optional<uint32_t> Item::dropDestCache(const DropLines &lines) const
{
    if (!job.bUseDestCache)
        return std::nullopt;
    return dropRecords(
        {Tree::destination(job), paths.dest, Tree::destinationCache(job), paths.destCache},
        isFolder, lines);
}

std::optional<uint32_t> Item::dropView(const DropLines &lines) const
{
    if (!hasFlag(job, TOLVA_USE_VIEW))
        return std::nullopt;
    return dropRecords({Tree::destination(job), paths.dest, Tree::view(job), paths.view}, isFolder,
                       lines);
}

std::optional<uint32_t> Item::dropMetadataView() const
{
    return isMetadataPath(paths.view) ? dropView() : std::nullopt;
}

} // namespace Keldo
