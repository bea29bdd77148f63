// The routines that the file layer calls while a transfer runs: they report its progress, pass a
// cancel on, and stop it when its source has changed.

#include "keldodllutils.h"
#include "passes/copy.h"

using namespace Dravik;
using namespace Keldo;

namespace {

constexpr uint32_t kCheckStream = 0; ///< The transfer asks for a look at its source.
constexpr uint32_t kDataStream = 1;

// The source is looked at after this many bytes, or ticks of the processor clock.
constexpr int64_t kCheckBytes = 10 << 20;
constexpr int64_t kCheckTicks = 11'000'000;

/// The totals include the transfer's bytes only while the client looks.
uint32_t reportProgress(Job &job)
{
    _PROGRESS_UPDATE &progress = job.ProgressUpdate;
    const auto add = [&](int64_t bytes) {
        progress.llCopiedBytes += bytes;
        progress.llDoneBytes += bytes;
    };
    const int64_t transferred = progress.llTransferred;
    add(transferred);
    if (reportFile(job, TOLVA_STATE_COPY_FILE_PROGRESS) == TOLVA_PROGRESS_ABORT) {
        setFlag(job.bCancel);
        return PROGRESS_CANCEL;
    }
    add(-transferred);
    return PROGRESS_CONTINUE;
}

struct CheckLines
{
    LogFormat<LPCTSTR, uint32_t, int64_t> gone;
    LogFormat<LPCTSTR, uint32_t, int64_t, int64_t, int64_t, int64_t> changed;
};

/// A source that could not be asked, and is not known to be gone, counts as unchanged.
uint32_t judgeSource(Job &job, const Queried &source, bool isGone, const CheckLines &lines)
{
    const _PROGRESS_UPDATE &progress = job.ProgressUpdate;
    if (isGone) {
        logError(lines.gone, LPCTSTR(job.tszSrcPath), source.result, progress.llFileSize);
        job.dwStatus = source.result;
        return PROGRESS_STOP;
    }
    if (!source.ok() || source.info.hasSameStamp({progress.llFileSize, progress.llFileTime}))
        return PROGRESS_CONTINUE;
    logError(lines.changed, LPCTSTR(job.tszSrcPath), source.result, source.info.llFileSize,
             progress.llFileSize, source.info.llLastWriteTime, progress.llFileTime);
    return PROGRESS_STOP;
}

/// Until the last byte a trusted record stands for the source; otherwise it is kept in step.
Queried lookThroughCache(Job &job)
{
    constexpr CacheLines kLines{
        .adding =
            {kDebug,
             "[KeldoDLL] copy_file_progress_callback: KeldoDllPrivateFunction::addCacheFile src(%s) file not equal to src cache(%s)!"},
        .addFailed = {
            kDebug,
            "[KeldoDLL] copy_file_progress_callback: KeldoDllPrivateFunction::addCacheFile cache file(%s) failed = %d."}};

    const CachedFile cached = CachedFile::source(job);
    const std::optional<FileInfo> recorded = readRecord(cached.cache, cached.record);
    if (recorded && job.ProgressUpdate.llTransferred != job.ProgressUpdate.llFileSize
        && cached.isTrusted())
        return {.info = *recorded};

    const Queried source = queryFile(job.hSrcOpenFile, &job.bCancel);
    if (source.ok() && recorded && !recorded->hasSameStamp(source.info))
        cached.writeRecord(source.info, kLines);
    return source;
}

bool isCheckDue(const Job &job, uint32_t stream)
{
    const _PROGRESS_UPDATE &progress = job.ProgressUpdate;
    return stream == kCheckStream || progress.llTransferred > job.llNextCheckBytes
           || (progress.llTransferred == progress.llFileSize
               && job.dwSrcScheme == MELKO_SCHEME_LOCAL)
           || (job.llLastCheckClock > 0 && GetClockCount() - job.llLastCheckClock >= kCheckTicks);
}

uint32_t checkSource(Job &job, uint32_t stream)
{
    constexpr CheckLines kLines{
        "[KeldoDLL] copy_file_progress_callback: TolvaGetFileInformation(%s)(%d)(llSingleFileSize=%lld).",
        "[KeldoDLL] copy_file_progress_callback: TolvaGetFileInformation(%s)(%d)(llFileSize=%lld)(llSingleFileSize=%lld)(FileTime:%lld/%lld)."};

    const Queried source = job.bUseSrcCache && stream == kDataStream
                               ? lookThroughCache(job)
                               : queryFile(job.hSrcOpenFile, &job.bCancel);
    const bool isGone = isAbsent(source.result) || source.result == ERROR_ACCESS_DENIED;
    const uint32_t answer = judgeSource(job, source, isGone, kLines);
    if (answer == PROGRESS_CONTINUE) {
        job.llNextCheckBytes += kCheckBytes;
        job.llLastCheckClock = GetClockCount();
    }
    return answer;
}

uint32_t checkPart(Job &job)
{
    constexpr CheckLines kLines{
        "[KeldoDLL] copy_multi_part_file_progress_callback: TolvaGetFileInformation(%s)(%d)(llSingleFileSize=%lld).",
        "[KeldoDLL] copy_multi_part_file_progress_callback: TolvaGetFileInformation(%s)(%d)(llFileSize=%lld)(llSingleFileSize=%lld)(FileTime:%lld/%lld)."};
    const Queried part = queryFile(job.hSrcOpenFile, &job.bCancel);
    return judgeSource(job, part, isAbsent(part.result), kLines);
}

bool isKnownReason(uint32_t reason)
{
    return reason == CALLBACK_STREAM_SWITCH || reason == CALLBACK_CHUNK_FINISHED;
}

} // namespace

uint32_t Engine::copy_file_progress_callback(int64_t, int64_t totalTransferred, int64_t streamSize,
                                             int64_t, uint32_t stream, uint32_t reason,
                                             void *source, void *destination, void *context)
{
    if (!isKnownReason(reason))
        return PROGRESS_CONTINUE;
    Job &job = *static_cast<Job *>(context);
    const bool starts = reason == CALLBACK_STREAM_SWITCH;
    if (starts) {
        job.llNextCheckBytes = kCheckBytes;
        job.llLastCheckClock = GetClockCount();
    }
    job.hCopySrcFile = source;
    job.hCopyDestFile = destination;
    if (isCancelled(job))
        return PROGRESS_CANCEL;

    if (stream == kDataStream) {
        _PROGRESS_UPDATE &progress = job.ProgressUpdate;
        progress.llTransferred = totalTransferred;
        if (starts && (progress.llFileSize != streamSize || progress.llFileTime < 0))
            return PROGRESS_STOP;
        if (const uint32_t answer = reportProgress(job))
            return answer;
    }
    return isCheckDue(job, stream) ? checkSource(job, stream) : PROGRESS_CONTINUE;
}

uint32_t Engine::copy_multi_part_file_progress_callback(int64_t, int64_t totalTransferred,
                                                        int64_t streamSize, int64_t,
                                                        uint32_t stream, uint32_t reason,
                                                        void *partName, void *, void *context)
{
    if (!context || !partName || !isKnownReason(reason))
        return PROGRESS_CONTINUE;
    Job &job = *static_cast<Job *>(context);
    const bool starts = reason == CALLBACK_STREAM_SWITCH;
    if (starts)
        switchToPart(job, static_cast<LPCTSTR>(partName));
    if (stream != kDataStream)
        return stream == kCheckStream ? checkPart(job) : PROGRESS_CONTINUE;

    _PROGRESS_UPDATE &progress = job.ProgressUpdate;
    progress.llTransferred = totalTransferred;
    if (starts && (progress.llFileSize != streamSize || progress.llFileTime <= 0))
        return PROGRESS_STOP;
    return reportProgress(job);
}
