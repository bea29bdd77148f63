// The view and destination-cache records of a file that has arrived.

#include "passes/copy.h"

using namespace Dravik;

namespace Keldo {
namespace {

constexpr ResultLine kNoParent{
    kError,
    "[KeldoDLL] KeldoDllPrivateFunction::copy_file: KeldoDllPrivateFunction::get_dir_name_from_path(%s) failed"};

constexpr RecordLines kViewLines{
    {kNoParent,
     {kError,
      "[KeldoDLL] KeldoDllPrivateFunction::copy_file: KeldoDllPrivateFunction::build_view_directory(%s)(%s) failed! tszFolder is a file"}},
    {{kError, "[KeldoDLL] KeldoDllPrivateFunction::copy_file: open view failed(%d)(%s)!"},
     {kError,
      "[KeldoDLL] KeldoDllPrivateFunction::copy_file: open view failed(%d)(%s) is a folder!"},
     {kError, "[KeldoDLL] KeldoDllPrivateFunction::copy_file: open view failed(%s)!"}}};

constexpr RecordLines kCacheLines{
    {kNoParent,
     {kError,
      "[KeldoDLL] KeldoDllPrivateFunction::copy_file: TolvaBuildCacheDirectory(%s)(%s) failed! tszFolder is a file"}},
    {{kError, "[KeldoDLL] KeldoDllPrivateFunction::copy_file: open dest cache failed(%d)(%s)!"},
     {kError,
      "[KeldoDLL] KeldoDllPrivateFunction::copy_file: open destcache failed(%d)(%s) is a folder!"},
     {kError, "[KeldoDLL] KeldoDllPrivateFunction::copy_file: open destcache failed(%s)!"}}};

Opened createRecord(Job &job, RecordKind kind, const PathGroup &paths, const RecordLines &lines)
{
    const bool isView = kind == RecordKind::View;
    const Tree tree = isView ? Tree::view(job) : Tree::destinationCache(job);
    // A local tree's own connection knows its root, from which no link on the way is followed.
    const Tree local = tree.isLocal() ? tree : tree.asLocal();
    const PathRef path = isView ? paths.view : paths.destCache;
    if (Opened record = local.open(path, kNewRecord); record.ok())
        return record;

    makeRecordFolder(tree, kind, path, lines.folder);
    const auto reportInvalid = [&] {
        report(job, isView ? TOLVA_STATE_VIEW_INVALID : TOLVA_STATE_DEST_CACHE_INVALID,
               ERROR_SUCCESS, paths);
    };
    return openMakingRoom(local, path, kNewRecord, lines.open, reportInvalid);
}

/// After a copy that replaced the file and did not take the source's times: records of what the
/// destination now holds. The next run then finds it unchanged and copies again, where an empty
/// record would make the pair a conflict.
void recordDestinationAsIs(Job &job, const NewRecords &records)
{
    const Queried dest = queryFile(job.hDestOpenFile, nullptr);
    if (!dest.validInfo())
        return;
    for (const HANDLE record : {HANDLE(records.view), HANDLE(records.cache)}) {
        if (record)
            Engine::update_view_file(&dest.info, record);
    }
}

struct Paired
{
    uint32_t result = ERROR_SUCCESS;
    std::optional<KeptPair> pair;
};

/// The pair of the version that kept the name at `keptPath` and the copy beside it. Under the
/// source's stamp alone, the kept version would look like an edit that a copy towards the
/// destination may overwrite. One that has gone since leaves a plain record.
Paired pairWith(Job &job, PathRef keptPath, const FileInfo &copied)
{
    const Opened kept = Tree::destination(job).openWithInfo(keptPath);
    if (isAbsent(kept.result))
        return {};
    if (!kept.ok())
        return {kept.result};
    if (!kept.validInfo())
        return {ERROR_INVALID_DATA};
    return {ERROR_SUCCESS, KeptPair{kept.info, copied}};
}

uint32_t recordCopyByHandle(Job &job, bool replaced)
{
    logError(
        "[KeldoDLL] KeldoDllPrivateFunction::copy_file: get src info failed (sync completed)(%s)!",
        job.tszSrcFile);
    RecordLines cacheLines = kCacheLines;
    cacheLines.open.failed = {
        kError, "[KeldoDLL] KeldoDllPrivateFunction::copy_file: open destcache failed(%d)(%s)!"};
    const NewRecords records(job, PathGroup::files(job), cacheLines, kViewLines);
    uint32_t result = Engine::post_copy_file_with_handle(
        {job.hSrcOpenFile, job.dwSrcScheme},
        {{job.hDestOpenFile, job.dwDestScheme}, records.view, records.cache}, &job.bCancel);
    if (result == ERROR_SUCCESS)
        result = records.failure;
    if (result != ERROR_SUCCESS && replaced)
        recordDestinationAsIs(job, records);
    return result;
}

} // namespace

NewRecords::NewRecords(Job &job, const PathGroup &paths, const RecordLines &cacheLines,
                       const RecordLines &viewLines)
{
    const auto create = [&](File &record, RecordKind kind, const RecordLines &lines) {
        Opened created = createRecord(job, kind, paths, lines);
        if (!created.ok() && failure == ERROR_SUCCESS)
            failure = created.result;
        record = std::move(created.file);
    };
    if (job.bUseDestCache && !isEmpty(paths.destCache))
        create(cache, RecordKind::Cache, cacheLines);
    if (hasFlag(job, TOLVA_USE_VIEW) && !isEmpty(paths.view))
        create(view, RecordKind::View, viewLines);
}

uint32_t recordIdentical(Job &job, const FileInfo &source, uint32_t status)
{
    constexpr OpenLines kLines{
        {kDebug, "[KeldoDLL] KeldoDllPrivateFunction::copy_file: open view failed(%d)(%s)!"},
        kViewLines.open.inTheWay};
    return refreshViewRecord(job, Tree::view(job), &source, status, kViewLines.folder, kLines);
}

uint32_t recordKeptPair(Job &job, const KeptPair &pair)
{
    return refreshViewRecord(job, Tree::view(job), &pair.beside, ERROR_SUCCESS, kViewLines.folder,
                             kViewLines.open, &pair);
}

uint32_t recordCopy(Job &job, FileInfo &source, bool replaced, bool hasTimes, PathRef keptPath)
{
    if (!source.hasValidTime()) {
        const Queried again = queryFile(job.hSrcOpenFile, &job.bCancel);
        if (!again.validInfo())
            return recordCopyByHandle(job, replaced);
        source = again.info;
    }
    logDebug(
        "[KeldoDLL] KeldoDllPrivateFunction::copy_file: update view and cache info (size=%lld)(time=%lld)!",
        source.llFileSize, source.llLastWriteTime);
    if (source.dwFileAttributes & FILE_ATTRIBUTE_ARCHIVE)
        markAsCopied({job.hSrcOpenFile, job.dwSrcScheme});

    const NewRecords records(job, PathGroup::files(job), kCacheLines, kViewLines);
    const Paired paired =
        keptPath.empty() || !records.view ? Paired{} : pairWith(job, keptPath, source);
    // The file has arrived; a cancel must not keep it from being recorded.
    const HANDLE toStamp = hasTimes ? nullptr : job.hDestOpenFile;
    uint32_t result = Engine::post_copy_file(
        &source,
        {{toStamp, job.dwDestScheme}, paired.pair ? nullptr : HANDLE(records.view), records.cache},
        isCancelled(job) ? nullptr : &job.bCancel);
    if (result == ERROR_SUCCESS)
        result = paired.result;
    if (result == ERROR_SUCCESS && paired.pair)
        result = writeKeptPair(records.view, *paired.pair);
    // A file without the record that it should have would pass for new, or for removed, later.
    if (result == ERROR_SUCCESS)
        result = records.failure;
    if (result != ERROR_SUCCESS) {
        logError(
            "[KeldoDLL] KeldoDllPrivateFunction::copy_file: post_copy_file failed(%d)(hDestOpenFile=%d)(hViewOpenFile=%d)(hDestCacheOpenFile=%d).",
            result, bool(job.hDestOpenFile), bool(records.view), bool(records.cache));
        if (replaced)
            recordDestinationAsIs(job, records);
    }
    return result;
}

void countCopy(Job &job, int64_t size)
{
    _PROGRESS_UPDATE &progress = job.ProgressUpdate;
    ++progress.dwCopiedFiles;
    progress.llCopiedBytes += size;
    progress.llDoneBytes += size;
}

} // namespace Keldo
