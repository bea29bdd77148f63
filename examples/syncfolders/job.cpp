/*
 * Runs one engine job from creation to close and passes its reports to a C++ handler. run() keeps
 * the handler and an empty exception slot in a Context on its own stack, and the engine gives that
 * address back to onReport. What the handler throws waits in the slot until the job is closed, and
 * only then leaves run().
 */
#include "job.h"

#include <exception>

namespace syncfolders {
namespace {

struct Context
{
    const Job::Handler &handler;
    std::exception_ptr exception;
};

TOLVA_PROGRESS onReport(HANDLE job, void *context, uint32_t state, uint32_t status,
                        uint32_t syncStatus, wchar_t *src, wchar_t *view, wchar_t *dest, wchar_t *,
                        wchar_t *, _PROGRESS_UPDATE *progress, uint32_t *, uint32_t *,
                        _RESUME_FILE_INFO *, _DELTA_FILE_INFO *, uint32_t updateType, bool *, bool,
                        bool, bool, bool *, uint32_t *, _THUMBNAIL_INFO *, _MULTI_PART_FILE_INFO *)
{
    auto &run = *static_cast<Context *>(context);
    try {
        return run.handler(
            {job, state, status, syncStatus, updateType, src, view, dest, *progress});
    } catch (...) {
        // An exception must not unwind through the engine's own frames, so it is kept here and the
        // job is told to stop.
        run.exception = std::current_exception();
        TolvaCancelJob(job);
        return TOLVA_PROGRESS_ABORT;
    }
}

} // namespace

bool Report::setCounterparts(const std::wstring &destFolder, const std::wstring &viewFolder) const
{
    // The longest path let through has TOLVA_MAX_PATH - 1 characters, which the terminating null
    // brings to TOLVA_MAX_PATH. Both are checked before either is copied, so a refusal changes
    // neither.
    if (destFolder.size() >= TOLVA_MAX_PATH || viewFolder.size() >= TOLVA_MAX_PATH)
        return false;
    std::wcscpy(dest, destFolder.c_str());
    std::wcscpy(view, viewFolder.c_str());
    return true;
}

uint32_t Job::run(const Handler &handler) const
{
    constexpr LPCTSTR none = nullptr;
    Context context{handler, nullptr};
    HANDLE job = nullptr;
    // clang-format off
    const uint32_t created = TolvaCreateJob(&job, L"syncfolders",
        src.c_str(), view.c_str(), dest.c_str(), none, none,    // the five roots
        none, none, none, none, none,                           // where they were before a rename
        none,                                                   // records are named like their files
        srcTempFolder.c_str(), destTempFolder.c_str(), 0,       // nothing is resumed
        flags, TOLVA_NO_DEPTH_LIMIT, 0, 0,                      // no size limit, no reserve
        onReport, &context,
        srcConnection, nullptr, destConnection, nullptr, nullptr,
        false, none, none);
    // clang-format on
    if (created != ERROR_SUCCESS)
        return created;

    const uint32_t result = TolvaExecuteJob(job);
    TolvaCloseJob(job);
    // Thrown only after the close, or the job would stay open. The engine's result is then
    // dropped.
    if (context.exception)
        std::rethrow_exception(context.exception);
    return result;
}

} // namespace syncfolders
