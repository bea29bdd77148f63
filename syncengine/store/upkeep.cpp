#include "keldodllprivate.h"

using namespace Dravik;
using namespace std::chrono_literals;

namespace Keldo {

bool clearWayForFolder(const Tree &tree, PathRef folder, const PathsLine &fileInTheWay,
                       PathRef record)
{
    // With a trailing separator the path of a file would read as absent.
    const std::wstring path(withoutTrailing(folder, tree.separator()));
    const Finding isFolder = tree.isFolder(path);
    if (isFolder.no()) {
        fileInTheWay(record, folder);
        tree.remove(path);
    }
    return isFolder.yes();
}

void makeRecordFolder(const Tree &tree, RecordKind kind, PathRef record, const FolderLines &lines)
{
    const std::wstring folder = parentOf(record);
    if (folder.empty())
        return lines.noParent(record);
    if (clearWayForFolder(tree, folder, lines.fileInTheWay, record))
        return;
    if (kind == RecordKind::Cache)
        Engine::build_cache_directory(tree, folder);
    else
        Engine::build_view_directory(tree, folder);
}

bool removeObstacle(const Tree &tree, PathRef path, const OpenMode &mode, uint32_t failure,
                    const ResultLine &inTheWay)
{
    // The local backend refuses a folder opened as a file, and a folder made over a file, with the
    // last two.
    if (failure != ERROR_ACCESS_DENIED && failure != ERROR_INVALID_PARAMETER
        && failure != MELKO_ERROR_UNKNOWN)
        return false;
    const std::wstring item(withoutTrailing(path, tree.separator()));
    if (!(mode.folder ? tree.hasFile(item) : tree.hasFolder(item)).yes())
        return false;
    inTheWay(path, failure);
    tree.remove(item);
    return true;
}

Opened openMakingRoom(const Tree &tree, PathRef path, const OpenMode &mode, const OpenLines &lines,
                      const std::function<void()> &reportInvalid)
{
    constexpr int kAttempts = 5;
    constexpr auto kPause = 100ms;

    Opened opened;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        opened = tree.openWithRetries(path, mode);
        if (opened.ok())
            return opened;
        lines.failed(path, opened.result);
        if (opened.result == ERROR_INVALID_ACCESS)
            reportInvalid();
        else
            removeObstacle(tree, path, mode, opened.result, lines.inTheWay);
        pauseFor(kPause, tree.cancel);
    }
    lines.gaveUp(path, opened.result);
    return opened;
}

uint32_t refreshViewRecord(Job &job, const Tree &view, const FileInfo *source, uint32_t status,
                           const FolderLines &folderLines, const OpenLines &openLines,
                           const KeptPair *pair)
{
    closeFiles(job.hViewOpenFile);
    makeRecordFolder(view, RecordKind::View, job.tszViewFile, folderLines);
    const Opened record = openMakingRoom(view, job.tszViewFile, kNewRecord, openLines, [&] {
        reportFile(job, TOLVA_STATE_VIEW_INVALID, status);
    });
    if (!record.ok())
        return record.result;

    if (pair)
        return writeKeptPair(record.file, *pair);
    const Queried known =
        source ? Queried{.info = *source} : queryFile(job.hSrcOpenFile, &job.bCancel);
    return known.ok() ? Engine::update_view_file(&known.info, record.file)
                      : Engine::update_view_file_with_handle(job.hSrcOpenFile, record.file);
}

CachedFile CachedFile::source(Job &job)
{
    return {Tree::source(job), job.tszSrcFile, Tree::sourceCache(job), job.tszSrcCacheFile};
}

CachedFile CachedFile::destination(Job &job)
{
    return {Tree::destination(job), job.tszDestFile, Tree::destinationCache(job),
            job.tszDestCacheFile};
}

bool CachedFile::isTrusted() const
{
    return Engine::IsBuiltFilePresent(cache, parentOf(record));
}

std::optional<FileInfo> CachedFile::trustedInfo() const
{
    return isTrusted() ? readRecord(cache, record) : std::nullopt;
}

uint32_t CachedFile::writeRecord(const FileInfo &info, const CacheLines &lines) const
{
    lines.adding(path, record);
    const uint32_t result = Engine::addCacheFile(cache, record, info);
    if (result != ERROR_SUCCESS)
        lines.addFailed(record, result);
    return result;
}

std::optional<uint32_t> CachedFile::dropRecord(const CacheLines &lines) const
{
    if (!cache.hasFile(record).yes())
        return std::nullopt;
    lines.dropping(path, record);
    const uint32_t result = Engine::delete_view_file(cache, record);
    if (!isDoneOrAbsent(result))
        lines.dropFailed(record, result);
    return result;
}

CachedOpen CachedFile::openAndMirror(const CacheLines &lines, uint32_t infoFlags) const
{
    CachedOpen opened{tree.openWithInfo(path, infoFlags)};
    if (opened.ok())
        opened.upkeep = writeRecord(opened.info, lines);
    else if (isAbsent(opened.result))
        opened.upkeep = dropRecord(lines);
    return opened;
}

CachedOpen CachedFile::open(const CacheLines &lines, uint32_t infoFlags) const
{
    const std::optional<FileInfo> recorded = trustedInfo();
    if (!recorded)
        return openAndMirror(lines, infoFlags);
    CachedOpen opened{tree.open(path, kAsIs), true};
    opened.info = *recorded;
    return opened;
}

} // namespace Keldo
