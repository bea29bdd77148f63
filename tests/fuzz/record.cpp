/*
 * Feeds arbitrary bytes to the record functions as a file that exists only in memory, opened by
 * its path under /proc and closed again for every input.
 */
#include "keldodll.h"

#include <QString>

#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return int(TolvaInitialize(0, QString(), false, false));
}

/// The input is a record file in memory; each field is read by itself, as any may be missing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    static const int file = ::memfd_create("record", 0);
    static const std::wstring path = L"/proc/self/fd/" + std::to_wstring(file);
    HANDLE record = nullptr;
    // Cutting the file to nothing first keeps the tail of a longer earlier input out of this one.
    if (::ftruncate(file, 0) != 0 || ::pwrite(file, data, size, 0) != ssize_t(size)
        || TolvaOpenFile(path.c_str(), MELKO_PATH_FLAG_FULL_PATH, GENERIC_READ, FILE_SHARE_ALL,
                         OPEN_EXISTING, 0, nullptr, false, false, nullptr, nullptr, &record))
        std::abort();

    static _VIEW_FILE_INFO info;
    // Doubling visits one flag bit at a time: 1, 2, 4 and so on.
    for (uint32_t field = 1; field <= TOLVA_VIEW_FILE_INFO_FLAG_VERSION_LOCK_ID; field <<= 1)
        TolvaGetViewFileInfo(record, field, &info);
    TolvaCloseFile(&record);
    return 0;
}
