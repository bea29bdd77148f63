// The drivers run a job's passes in their order, each between its two reports.

#include "passes/copy.h"

#include <functional>

using namespace Dravik;
using namespace Keldo;

namespace {

using PassWork = TOLVA_PROGRESS (&)(Job &);

TOLVA_PROGRESS runPasses(
    Job &job, PassWork calc, PassWork copy, PassWork scan,
    const std::function<void()> &beforeEachPass = [] {})
{
    const struct
    {
        uint32_t flag, beginState, endState;
        PassWork work;
    } passes[] = {
        {TOLVA_OP_CALC, TOLVA_STATE_CALC_BEGIN, TOLVA_STATE_CALC_END, calc},
        {TOLVA_OP_COPY, TOLVA_STATE_COPY_BEGIN, TOLVA_STATE_COPY_END, copy},
        {TOLVA_OP_SCAN, TOLVA_STATE_SCAN_BEGIN, TOLVA_STATE_SCAN_END, scan},
    };

    TOLVA_PROGRESS answer = TOLVA_PROGRESS_CONTINUE;
    for (const auto &pass : passes) {
        if (!hasFlag(job, pass.flag) || isCancelled(job) || answer == TOLVA_PROGRESS_ABORT)
            continue;
        beforeEachPass();
        report(job, pass.beginState, job.dwStatus);
        answer = pass.work(job);
        closeOpenFiles(job);
        report(job, pass.endState, job.dwStatus);
    }
    return answer;
}

// ---- Directory jobs -----------------------------------------------------------------------------

/// Nothing when the root cannot be opened; the job's status then tells why.
std::optional<TOLVA_PROGRESS> walkSource(Job &job, LPDIRWALK_CALLBACK callback)
{
    const Tree source = Tree::source(job);
    Opened root = source.open(job.tszSrcPath, kExistingFolder);
    job.dwStatus = folderStatusOf(root.result);
    if (!root.ok())
        return std::nullopt;
    return Engine::dir_walk(job.tszSrcPath, std::move(root.file),
                            WalkPlan::of(job, source, callback));
}

/// The cache of a source that is gone goes too.
TOLVA_PROGRESS walkSourceOrDropCache(Job &job, LPDIRWALK_CALLBACK callback,
                                     const ResultLine &openFailed, const ResultLine &dropFailed)
{
    if (const auto answer = walkSource(job, callback))
        return *answer;
    openFailed(job.tszSrcPath, job.dwStatus);

    const Tree cache = Tree::sourceCache(job);
    if (isAbsent(job.dwStatus) && buildsSourceCache(job)
        && cache.hasFolder(job.tszSrcCachePath).yes()) {
        logDebug(
            "[KeldoDLL] tolva_dir: TOLVA_OP_COPY tszSrcPath(%s) not exist, tszSrcCachePath exist, delete tszSrcCachePath(%s))",
            job.tszSrcPath, job.tszSrcCachePath);
        if (const uint32_t result = cache.remove(job.tszSrcCachePath))
            dropFailed(job.tszSrcCachePath, result);
    }
    return TOLVA_PROGRESS_SKIP;
}

TOLVA_PROGRESS calcTree(Job &job)
{
    return walkSource(job, Engine::calc_dir_progress_callback).value_or(TOLVA_PROGRESS_SKIP);
}

TOLVA_PROGRESS copyTree(Job &job)
{
    return walkSourceOrDropCache(
        job, Engine::copy_dir_progress_callback,
        {kDebug, "[KeldoDLL] tolva_dir: TOLVA_OP_COPY open src file failed = %d.(%s)"},
        {kError, "[KeldoDLL] tolva_dir: TOLVA_OP_COPY delete srccache file failed = %d.(%s)"});
}

TOLVA_PROGRESS scanTree(Job &job)
{
    return walkSourceOrDropCache(
        job, Engine::scan_dir_progress_callback,
        {kDebug, "[KeldoDLL] tolva_dir: TOLVA_OP_SCAN open src file failed = %d.(%s)"},
        {kError, "[KeldoDLL] tolva_dir: TOLVA_OP_SCAN delete srccache file failed = %d.(%s)"});
}

// ---- File jobs ----------------------------------------------------------------------------------

constexpr PathsLine kDroppingRecord{
    kDebug,
    "[KeldoDLL] tolva_dir: TOLVA_OP_COPY tszSrcFile(%s) not exist, tszSrcCachePath exist, delete tszSrcCachePath(%s))"};

/// Makes it the job's open source, and its result the job's status.
Queried adopt(Job &job, Opened source)
{
    source.file.moveTo(job.hSrcOpenFile);
    job.dwStatus = source.result;
    return source;
}

TOLVA_PROGRESS calcOneFile(Job &job)
{
    if (!adopt(job, Tree::source(job).open(job.tszSrcFile, kForReading)).ok())
        return TOLVA_PROGRESS_SKIP;
    return Engine::calc_file(job, nullptr);
}

Opened openSourceToCopy(Job &job)
{
    constexpr CacheLines kLines{
        .adding =
            {kDebug,
             "[KeldoDLL] tolva_file(TOLVA_OP_COPY): addCacheFile src file exist(%s), src cache not exist and add it(%s)!"},
        .addFailed = {kError, "[KeldoDLL] tolva_file(TOLVA_OP_COPY): addCacheFile failure %s(%d)."},
        .dropping = kDroppingRecord,
        .dropFailed = {
            kError, "[KeldoDLL] tolva_file(TOLVA_OP_COPY): delete srccache file failure %s(%d)."}};

    const Tree source = Tree::source(job);
    if (job.bUseSrcCache)
        return CachedFile::source(job).open(kLines, kFullInfo);
    return source.isNas() ? source.openWithInfo(job.tszSrcFile, kFullInfo)
                          : Opened{source.query(job.tszSrcFile)};
}

TOLVA_PROGRESS copyOneFile(Job &job)
{
    const Queried source = adopt(job, openSourceToCopy(job));
    return Engine::copy_file(job, source.validInfo());
}

/// With TOLVA_FIX_CACHE the source is a record; nothing when it cannot be read as one.
std::optional<Opened> openSourceToScan(Job &job)
{
    const Tree source = Tree::source(job);
    if (!hasFlag(job, TOLVA_FIX_CACHE))
        return source.openWithInfo(job.tszSrcFile, kFullInfo);

    const std::optional<FileInfo> recorded = readRecord(source, job.tszSrcFile);
    if (!recorded) {
        logError(
            "[KeldoDLL] tolva_file: TOLVA_OP_SCAN(TOLVA_FIX_CACHE): TolvaGetViewFileInfoByPath(%s) failed",
            job.tszSrcFile);
        return std::nullopt;
    }
    Opened record = source.open(job.tszSrcFile);
    record.info = *recorded;
    return record;
}

TOLVA_PROGRESS scanOneFile(Job &job)
{
    constexpr CacheLines kLines{
        .adding =
            {kDebug,
             "[KeldoDLL] tolva_file(TOLVA_OP_SCAN): addCacheFile src file exist(%s), src cache not exist and add it(%s)!"},
        .addFailed =
            {kError,
             "[KeldoDLL] tolva_file: TOLVA_OP_SCAN(TOLVA_BUILD_FULL_CACHE): addCacheFile(%s) failed = %d."},
        .dropping = kDroppingRecord,
        .dropFailed = {
            kError, "[KeldoDLL] tolva_file: TOLVA_OP_SCAN delete srccache file failed = %d.(%s)"}};

    std::optional<Opened> opened = openSourceToScan(job);
    if (!opened)
        return Engine::scan_file(job, nullptr);

    const Queried source = adopt(job, std::move(*opened));
    if (!source.ok()) {
        logDebug("[KeldoDLL] tolva_file: TOLVA_OP_SCAN open src file failed = %d.(%s)",
                 source.result, job.tszSrcFile);
    }
    if (buildsSourceCache(job) && source.validInfo())
        CachedFile::source(job).writeRecord(source.info, kLines);
    else if (buildsSourceCache(job) && isAbsent(source.result))
        CachedFile::source(job).dropRecord(kLines);
    return Engine::scan_file(job, source.validInfo());
}

} // namespace

TOLVA_PROGRESS Engine::tolva_dir(Job &job)
{
    return runPasses(job, calcTree, copyTree, scanTree);
}

TOLVA_PROGRESS Engine::tolva_file(Job &job)
{
    // A copy may leave other files current, where the new version took a number or travelled in
    // parts; every pass looks at the file that the job names all the same.
    const FilePaths named = FilePaths::current(job);
    return runPasses(job, calcOneFile, copyOneFile, scanOneFile, [&] { named.makeCurrent(job); });
}
