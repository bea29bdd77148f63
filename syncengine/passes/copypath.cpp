// The two copies that need no job of the client's.

#include "keldodllutils.h"
#include "passes/copy.h"

#include <memory>

using namespace Dravik;
using namespace Keldo;
using namespace std::chrono_literals;

namespace {

/// One local file on its way to a connection.
class SingleCopy
{
public:
    SingleCopy(LPCTSTR source, const Tree &dest, LPCTSTR destPath)
        : m_local(dest.asLocal()), m_dest(dest), m_sourcePath(source), m_destPath(destPath)
    {}

    uint32_t run() const;

private:
    std::optional<uint32_t> createIfEmpty() const;
    uint32_t copyWithRetries(bool destExisted) const;
    uint32_t attempt() const;
    Opened openSource() const;
    std::optional<uint32_t> passOnTimes(HANDLE source, HANDLE copy) const;

    const Tree m_local, m_dest;
    const PathRef m_sourcePath, m_destPath;
};

uint32_t SingleCopy::run() const
{
    constexpr OpenMode kLook{GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS};
    if (const std::optional<uint32_t> result = createIfEmpty())
        return *result;
    const uint32_t look = m_dest.open(m_destPath, kLook).result;
    if (isDoneOrAbsent(look))
        return copyWithRetries(look == ERROR_SUCCESS);
    logError("[KeldoDLL] TolvaCopyFile: ignore to copy file %s with code %d!", m_sourcePath, look);
    return look;
}

/// An empty file needs no transfer. Nothing when one has to be tried.
std::optional<uint32_t> SingleCopy::createIfEmpty() const
{
    constexpr OpenMode kEmptied{kReadWrite, FILE_SHARE_ALL, CREATE_ALWAYS,
                                FILE_FLAG_BACKUP_SEMANTICS};
    int64_t size = 0;
    // A folder can have the size 0 as well.
    if (Engine::get_file_size(m_sourcePath, &size) != ERROR_SUCCESS || size != 0
        || !m_local.hasFile(m_sourcePath).yes())
        return std::nullopt;
    const Opened copy = m_dest.open(m_destPath, kEmptied);
    if (!copy.ok())
        return std::nullopt;
    return passOnTimes(openSource().file, copy.file).value_or(ERROR_SUCCESS);
}

uint32_t SingleCopy::copyWithRetries(bool destExisted) const
{
    constexpr int kAttempts = 5;
    constexpr auto kPause = 1s;

    for (int count = 0; count < kAttempts; ++count) {
        const uint32_t result = attempt();
        if (result == ERROR_SUCCESS)
            return result;
        logError("[KeldoDLL] TolvaCopyFile: fail to copy %s with code %d!", m_sourcePath, result);
        if (result != ERROR_SHARING_VIOLATION) {
            if (!destExisted)
                removePartialCopy(m_dest, m_destPath);
            return result;
        }
        pauseFor(kPause, m_dest.cancel);
    }
    logError("[KeldoDLL] TolvaCopyFile: retry %d times but still fail!", kAttempts);
    return ERROR_SHARING_VIOLATION;
}

uint32_t SingleCopy::attempt() const
{
    const Opened source = openSource();
    if (!source.ok())
        return source.result;
    File copy;
    if (const uint32_t failure = copyOver(source.file, m_dest, m_destPath, nullptr, copy.slot()))
        return failure;
    if (const uint32_t failure = finishWriting(m_dest, copy))
        return failure;
    if (const std::optional<uint32_t> result = passOnTimes(source.file, copy))
        return *result;
    return Engine::post_copy_file_with_handle({source.file, m_local.scheme},
                                              {{copy, m_dest.scheme}}, m_dest.cancel);
}

Opened SingleCopy::openSource() const
{
    Opened source = m_local.open(m_sourcePath, kSourceToCopy);
    // An office program holds its document for a moment while it saves.
    if (source.result == ERROR_SHARING_VIOLATION && IsMSDocFile(m_sourcePath))
        return m_local.open(m_sourcePath, kSourceToCopy);
    return source;
}

/// Nothing when the source does not tell its times.
std::optional<uint32_t> SingleCopy::passOnTimes(HANDLE source, HANDLE copy) const
{
    const Queried times = queryFile(source, m_dest.cancel, MELKO_FILE_INFO_FLAG_TIME);
    if (!times.ok())
        return std::nullopt;
    markAsCopied({source, m_local.scheme});
    return Engine::post_copy_file(&times.info, {{copy, m_dest.scheme}}, m_dest.cancel);
}

} // namespace

uint32_t TolvaCopyFile(LPCTSTR localSource, LPCTSTR destPath, HANDLE destConnection,
                       uint32_t destScheme, bool checkCase, LPCTSTR extra, bool *cancel)
try {
    if (!destConnection || isEmpty(localSource) || isEmpty(destPath))
        return ERROR_INVALID_PARAMETER;
    const Tree dest = Tree::of(destConnection, destScheme, checkCase, extra, cancel);
    return SingleCopy(localSource, dest, destPath).run();
} catch (const std::exception &) {
    return ERROR_NOT_ENOUGH_MEMORY;
}

uint32_t TolvaCopyPath(LPCTSTR source, LPCTSTR dest, uint32_t maxDepth, HANDLE destConnection,
                       uint32_t destScheme, void *context, bool checkCase, LPCTSTR extra,
                       bool *cancel, LPTOLVA_PROGRESS_CALLBACK callback)
try {
    if (isEmpty(source) || isEmpty(dest))
        return ERROR_INVALID_PARAMETER;
    const Tree local = Tree::of(nullptr, MELKO_SCHEME_LOCAL, checkCase, extra, cancel);
    const bool isFolder = local.isFolder(source).yes();

    const auto record = std::make_unique<Job>();
    Job &job = *record;
    copyToField(job.tszJobName, L"TolvaCopyPath");
    job.hJob = Engine::map_add(&job);
    job.dwFlags = TOLVA_OP_COPY | (isFolder ? TOLVA_JOB_DIRECTORY : TOLVA_JOB_FILE);
    job.dwMaxDepth = maxDepth;
    job.dwSrcPathFlags = local.pathFlags;
    job.hDestConnection = destConnection;
    job.dwDestScheme = destScheme;
    job.dwDestPathFlags = Tree::of(destConnection, destScheme, checkCase).pathFlags;
    job.lpProgressCallback = callback;
    job.lpContext = context;
    if (!setPath(job.tszSrcPath, source) || !setPath(job.tszDestPath, dest))
        return ERROR_FILENAME_EXCED_RANGE;
    copyPath(isFolder ? job.tszSrcDir : job.tszSrcFile, job.tszSrcPath);
    copyPath(isFolder ? job.tszDestDir : job.tszDestFile, job.tszDestPath);

    Engine::run_job(job);
    closeOpenFiles(job);
    // The last report of a tree is about its root folder alone.
    return job.dwStatus != ERROR_SUCCESS ? job.dwStatus : job.dwCopyFailure;
} catch (const std::exception &) {
    return ERROR_NOT_ENOUGH_MEMORY;
}
