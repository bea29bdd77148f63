// The folder half of a copy pass, for one folder and without a job.

#include "keldodllprivate.h"

#include <memory>

using namespace Dravik;
using namespace Keldo;

namespace {

constexpr OpenMode kWritableFolder{
    .access = GENERIC_WRITE, .disposition = OPEN_ALWAYS, .folder = true};

/// The members that the caller fills in come first. The job only holds the paths, and carries the
/// reports.
struct FolderUpdate
{
    // TolvaUpdateDir() fills these members by position, so their order must match the braces
    // there.
    Job &job;
    const Tree source, view, dest, destCache;
    bool destExisted = false;
    // Stays ERROR_SUCCESS when run() stops without an error of its own, so a false answer together
    // with success means that nothing was to be done or the source did not open.
    uint32_t lastResult = ERROR_SUCCESS;

    bool run();

private:
    bool isNameTaken(const Opened &attempt) const;
    bool createDestination();
    bool markSource(const Opened &folder) const;
    uint32_t provideView() const;
    uint32_t provideCache() const;
    uint32_t provideFolder(const Tree &tree, PathRef path, uint32_t invalidState,
                           const OpenLines &lines) const;

    // Returns false so that it can end an expression: "look == ERROR_SUCCESS || stop(look)" is
    // true on success and otherwise stores the code.
    bool stop(uint32_t result)
    {
        lastResult = result;
        return false;
    }
    bool hasView() const { return !isEmpty(job.tszViewPath); }
    bool hasCache() const { return !isEmpty(job.tszDestCachePath); }
};

bool FolderUpdate::run()
{
    const Opened folder =
        source.openWithInfo(job.tszSrcPath, MELKO_FILE_INFO_FLAG_TIME, kExistingFolder);
    const Opened counterpart =
        dest.openWithExisted(job.tszDestPath, MELKO_FILE_INFO_FLAG_TIME, kExistingFolder);
    // Set before the source is judged, so the caller learns of the destination even if the source
    // did not open.
    destExisted = counterpart.ok();
    if (!folder.ok())
        return false;

    if (!counterpart.ok()) {
        // A folder that the view knows has been made before, and somebody removed it.
        if (hasView() && view.openWithRetries(job.tszViewPath, kExistingFolder).ok())
            return false;
        // Asked before anything is created, because on a tree that ignores letter case the
        // creation would end up in the other folder.
        if (isNameTaken(counterpart))
            return stop(ERROR_INVALID_ACCESS);
    }
    // Only an existing NAS folder spares the creation. Elsewhere it is tried even for an existing
    // folder, and createDestination() sorts out the ERROR_ALREADY_EXISTS.
    const bool isSettled = counterpart.ok() && dest.isNas();
    if ((!isSettled && !createDestination()) || !markSource(folder))
        return false;

    // The folder itself is done by now. What the view and the cache return goes into lastResult
    // and no longer turns the answer into false.
    if (hasView())
        lastResult = provideView();
    if (hasCache())
        lastResult = provideCache();
    return true;
}

/// Whether a file, or a folder in another letter case, stands where the destination would go.
bool FolderUpdate::isNameTaken(const Opened &attempt) const
{
    if (dest.isOnDisk()) {
        const std::wstring path(withoutTrailing(job.tszDestPath));
        // The exact spelling is asked for with the letter case checked, and only a definite "no"
        // counts as taken.
        const bool isTaken =
            Engine::CheckCaseDisMatch(path) || dest.withCheckCase(true).isFolder(path).no();
        if (isTaken)
            logDebug("[KeldoDLL] TolvaUpdateDir: CaseDisMatch(lpszDestPath=%s)!", job.tszDestPath);
        return isTaken;
    }
    // Off the disk, the signs are an open that found the name absent although something existed,
    // or a clash at the cache path. Without a cache the name is taken to be free.
    const bool isTaken = hasCache()
                         && ((isAbsent(attempt.result) && attempt.existed)
                             || Engine::CheckCaseDisMatch(job.tszDestCachePath));
    if (isTaken) {
        logDebug("[KeldoDLL] TolvaUpdateDir: CaseDisMatch(lpszDestPath=%s)lpszDestCachePath=(%s)!",
                 job.tszDestPath, job.tszDestCachePath);
    }
    return isTaken;
}

bool FolderUpdate::createDestination()
{
    // CREATE_NEW fails if the name exists, which is how the code below tells a folder made here
    // from one that was there.
    constexpr OpenMode kNewFolder{.access = kReadWrite, .disposition = CREATE_NEW, .folder = true};
    const PathRef path = job.tszDestPath;
    const uint32_t creation =
        Engine::TolvaOpenFile2(dest, path, kNewFolder, Engine::create_dir_progress_callback, &job)
            .result;
    // A folder that came into being behind a time-out is left to the next call.
    if (creation == ERROR_TIMEOUT)
        return stop(dest.hasFolder(path).yes() ? ERROR_SUCCESS : ERROR_TIMEOUT);
    // Success and every other error are final here; only an existing name needs the second look
    // below.
    if (creation != ERROR_ALREADY_EXISTS)
        return creation == ERROR_SUCCESS || stop(creation);

    destExisted = true;
    const uint32_t look =
        dest.openWithInfo(path, MELKO_FILE_INFO_FLAG_TIME, kExistingFolder).result;
    // The name exists and yet no such folder can be opened, so something else holds it. Any other
    // outcome of the look stands as it is.
    if (!isAbsent(look))
        return look == ERROR_SUCCESS || stop(look);
    logError("[KeldoDLL] TolvaUpdateDir: TolvaOpenFile3 ERROR_INVALID_ACCESS (%s)(%d)!", path,
             look);
    return stop(ERROR_INVALID_ACCESS);
}

/// False when the source has a cache and does not tell its time.
bool FolderUpdate::markSource(const Opened &folder) const
{
    // A time that came with the open spares the query, and 0 counts as not told.
    const bool hasTime = folder.info.llLastWriteTime != 0
                         || queryFile(folder.file, source.cancel, MELKO_FILE_INFO_FLAG_TIME).ok();
    // With a source cache, the folder is not marked as copied here, and a missing time stops run()
    // before view and cache are touched.
    if (!isEmpty(job.tszSrcCachePath))
        return hasTime;
    if (hasTime)
        markAsCopied({folder.file, source.scheme});
    return true;
}

uint32_t FolderUpdate::provideView() const
{
    return provideFolder(
        view, job.tszViewPath, TOLVA_STATE_VIEW_INVALID,
        {.failed = {kDebug, "[KeldoDLL] TolvaUpdateDir: open view failed(%d)(%s)!"},
         .inTheWay = {kError, "[KeldoDLL] TolvaUpdateDir: open view failed(%d)(%s) is a file!"}});
}

uint32_t FolderUpdate::provideCache() const
{
    constexpr FolderLines kParentLines{
        .noParent =
            {kError,
             "[KeldoDLL] TolvaUpdateDir: KeldoDllPrivateFunction::get_dir_name_from_path(%s) failed"},
        .fileInTheWay = {
            kError,
            "[KeldoDLL] TolvaUpdateDir: TolvaBuildCacheDirectory(%s)(%s) failed! tszFolder is a file"}};
    constexpr OpenLines kLines{
        .failed = {kDebug, "[KeldoDLL] TolvaUpdateDir: open cache failed(%d)(%s)!"},
        .inTheWay = {kError, "[KeldoDLL] TolvaUpdateDir: open cache failed(%d)(%s) is a file!"}};

    const PathRef path = job.tszDestCachePath;
    // Comes first because opening a folder creates only the last part of its path, and the parent
    // may be missing.
    makeRecordFolder(destCache, RecordKind::Cache, path, kParentLines);
    // Must be asked before provideFolder(), after which the folder exists in any case.
    const bool isNew = destCache.hasFolder(path).no();
    const uint32_t result = provideFolder(destCache, path, TOLVA_STATE_DEST_CACHE_INVALID, kLines);
    // Only a folder made by this call gets the mark. One that was there may lack records, and the
    // mark would turn those gaps into absent folders.
    if (result == ERROR_SUCCESS && isNew)
        Engine::AddBuiltFile(destCache, path);
    return result;
}

uint32_t FolderUpdate::provideFolder(const Tree &tree, PathRef path, uint32_t invalidState,
                                     const OpenLines &lines) const
{
    // Passed on as a callback, so the client hears of it only if openMakingRoom() calls it.
    const auto reportInvalid = [&] {
        report(job, invalidState, ERROR_INVALID_ACCESS, PathGroup::roots(job));
    };
    return openMakingRoom(tree, path, kWritableFolder, lines, reportInvalid).result;
}

// Callers may pass null for an output they do not need.
template <typename T>
void setOutput(T *output, T value)
{
    if (output)
        *output = value;
}

} // namespace

// Returns true once the destination folder is in place and the source has been dealt with;
// lastResult may still hold a failure of the view or the cache. Empty view and cache paths switch
// those parts off.
bool TolvaUpdateDir(LPCTSTR srcDir, LPCTSTR viewDir, LPCTSTR destDir, LPCTSTR srcCacheDir,
                    LPCTSTR destCacheDir, HANDLE srcConnection, uint32_t srcScheme,
                    HANDLE viewConnection, uint32_t viewScheme, HANDLE destConnection,
                    uint32_t destScheme, HANDLE, uint32_t, HANDLE destCacheConnection,
                    uint32_t destCacheScheme, bool checkCase, LPCTSTR extra, bool *cancel,
                    LPTOLVA_PROGRESS_CALLBACK callback, void *context, uint32_t speedDelay,
                    bool *destExisted, uint32_t *lastResult)
try {
    // Returns before anything is written, so both outputs keep the caller's values.
    if (!srcConnection || !destConnection)
        return false;
    if (speedDelay != 0 && isNasScheme(destScheme)) {
        logDebug("[KeldoDLL] TolvaUpdateDir: reduce sync speed %d ms!", speedDelay);
        // Waits once per call, and only for a NAS destination. The cancel flag is passed along to
        // the wait.
        pauseFor(std::chrono::milliseconds(speedDelay), cancel);
    }

    const auto job = std::make_unique<Job>();
    job->lpProgressCallback = callback;
    job->lpContext = context;
    // Stops at the first path that does not fit. The update then does not run, and the caller gets
    // ERROR_FILENAME_EXCED_RANGE.
    const bool allFit = setPath(job->tszSrcPath, textOf(srcDir))
                        && setPath(job->tszViewPath, textOf(viewDir))
                        && setPath(job->tszDestPath, textOf(destDir))
                        && setPath(job->tszSrcCachePath, textOf(srcCacheDir))
                        && setPath(job->tszDestCachePath, textOf(destCacheDir));

    const auto treeOf = [&](HANDLE connection, uint32_t scheme) {
        return Tree::of(connection, scheme, checkCase, extra, cancel);
    };
    // Refers to the job, which is declared earlier and so outlives it.
    FolderUpdate update{*job, treeOf(srcConnection, srcScheme), treeOf(viewConnection, viewScheme),
                        treeOf(destConnection, destScheme),
                        treeOf(destCacheConnection, destCacheScheme)};
    const bool isDone = allFit && update.run();
    setOutput(destExisted, update.destExisted);
    setOutput(lastResult, allFit ? update.lastResult : ERROR_FILENAME_EXCED_RANGE);
    return isDone;
} catch (const std::exception &) {
    // Every standard exception comes out as this one code, and destExisted is left as it was if
    // the exception came before it was set.
    setOutput(lastResult, ERROR_NOT_ENOUGH_MEMORY);
    return false;
}
