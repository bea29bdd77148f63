#pragma once

/// The engine's two long argument lists, cut down to what a simple client needs.

#include "keldodll.h"

#include <functional>
#include <string>

namespace syncfolders {

/// One report of a running job.
struct Report
{
    HANDLE job;
    uint32_t state;
    uint32_t status;
    uint32_t syncStatus;
    uint32_t updateType;
    wchar_t *src;
    wchar_t *view;
    wchar_t *dest;
    const _PROGRESS_UPDATE &progress;

    /// The path contract: on entering a folder, the client tells the engine its counterparts.
    /// False when one of them is too long.
    bool setCounterparts(const std::wstring &destFolder, const std::wstring &viewFolder) const;
};

struct Job
{
    uint32_t flags = 0;
    std::wstring src;
    std::wstring view;
    std::wstring dest;
    std::wstring srcTempFolder;
    std::wstring destTempFolder;
    HANDLE srcConnection = nullptr;
    HANDLE destConnection = nullptr;

    using Handler = std::function<TOLVA_PROGRESS(const Report &)>;
    /// Creates the job, runs it to its end and closes it. The result only says whether it ran;
    /// what became of each item is in the reports. An exception from `handler` cancels the job,
    /// and is thrown on from here.
    uint32_t run(const Handler &handler) const;
};

} // namespace syncfolders
