// The copy through a temporary file: the target is not touched until the new data is whole.

#include "passes/copy.h"

using namespace Dravik;
using namespace Keldo;
using namespace std::chrono_literals;

namespace {

class TemporaryCopy
{
public:
    /// `compared` as for transferWithRetries().
    TemporaryCopy(Job &job, const FileInfo *compared)
        : m_job(job), m_dest(Tree::destination(job)), m_kept(job), m_compared(compared)
    {}

    uint32_t run(const FileInfo &source, std::wstring *movedAside);

private:
    bool create();
    uint32_t fill(const FileInfo &source);
    uint32_t clearTarget();
    uint32_t moveIntoPlace();

    Job &m_job;
    Tree m_dest;
    KeptFiles m_kept;
    const FileInfo *const m_compared;
    std::wstring m_path;
    File m_file;
};

uint32_t TemporaryCopy::run(const FileInfo &source, std::wstring *movedAside)
{
    // Also after a cancel: the attempts end on the job's cancel flag, not on the result.
    if (!create())
        return MELKO_ERROR_UNKNOWN;
    uint32_t result = fill(source);

    // From here on a cancel would leave the target's name empty, or the temporary file behind.
    m_dest = m_dest.withoutCancel();
    if (result == ERROR_SUCCESS)
        result = clearTarget();
    if (result == ERROR_SUCCESS)
        result = moveIntoPlace();
    m_file.close();

    if (result == ERROR_SUCCESS) {
        if (movedAside)
            *movedAside = m_kept.movedAside();
        m_dest.open(m_job.tszDestFile, {.access = kReadWrite}).file.moveTo(m_job.hDestOpenFile);
        clearAttribute(m_job.hDestOpenFile, FILE_ATTRIBUTE_READONLY);
    } else {
        m_dest.remove(m_path);
        m_kept.putBack();
    }
    return result;
}

bool TemporaryCopy::create()
{
    constexpr int kAttempts = 5;
    // Other jobs use the same folder.
    constexpr OpenMode kExclusively{GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW,
                                    FILE_FLAG_BACKUP_SEMANTICS};

    for (int attempt = 0; attempt < kAttempts && !m_file; ++attempt) {
        QString name;
        if (!GenerateRandomFileName(name))
            continue;
        m_path = m_dest.join(m_job.tszDestTempDir, toWide(name));
        Opened created = m_dest.open(m_path, kExclusively);
        if (isAbsent(created.result))
            Engine::build_view_directory(m_dest, m_job.tszDestTempDir);
        m_file = std::move(created.file);
    }
    return m_file;
}

uint32_t TemporaryCopy::fill(const FileInfo &source)
{
    uint32_t result = MelkoCopyFile(m_job.hSrcOpenFile, m_file, Engine::copy_file_progress_callback,
                                    &m_job, m_dest.cancel, 0, m_dest.extra);
    if (isCancelled(m_job))
        return ERROR_REQUEST_ABORTED;
    if (result == ERROR_SUCCESS)
        result = finishWriting(m_dest, m_file);
    if (result != ERROR_SUCCESS)
        return result;

    // The file layer fails a copy whose local source was written to while the data moved. This
    // catches a source that has changed since it was compared.
    const Queried now = queryFile(m_job.hSrcOpenFile, m_dest.cancel);
    if (!now.ok() || !now.info.hasSameStamp(source))
        return ERROR_INVALID_DATA;
    result = Engine::post_copy_file(&now.info, {{m_file, m_dest.scheme}}, m_dest.cancel);
    if (isCancelled(m_job))
        return ERROR_REQUEST_ABORTED;
    // A local move keeps these times, and nothing sets them again afterwards. Elsewhere the
    // records' step gives the file its times once more.
    return m_dest.isLocal() ? result : ERROR_SUCCESS;
}

uint32_t TemporaryCopy::clearTarget()
{
    constexpr int kPasses = 5;
    constexpr auto kPause = 200ms;

    for (int pass = 0; pass < kPasses; ++pass) {
        const uint32_t look = m_dest.open(m_job.tszDestFile, {.access = GENERIC_WRITE}).result;
        if (look != ERROR_SUCCESS)
            return isAbsent(look) ? ERROR_SUCCESS : look;
        if (hasFlag(m_job, TOLVA_KEEP_EXISTING))
            return m_kept.makeWay();
        // A local move replaces the file in one step, so that its name is never empty.
        if (m_dest.isLocal() || m_dest.remove(m_job.tszDestFile) != ERROR_SHARING_VIOLATION)
            break;
        pauseFor(kPause, &m_job.bCancel);
    }
    return ERROR_SUCCESS;
}

uint32_t TemporaryCopy::moveIntoPlace()
{
    // A local file edited since it was compared stays, unless it has been moved aside already.
    const bool checks = m_compared && m_dest.isLocal() && m_kept.movedAside().empty();
    const auto move = [&] {
        if (checks)
            return MelkoReplaceFileWithCheckProfile(
                m_file.slot(), m_dest.connection, m_job.tszDestFile, m_compared->llLastWriteTime,
                m_compared->llFileSize, m_dest.extra, m_dest.cancel);
        return MelkoMoveFileToPath(m_file.slot(), m_dest.connection, m_job.tszDestFile, 0,
                                   m_dest.checkCase, m_dest.extra, m_dest.cancel);
    };
    m_dest.open(parentOf(m_job.tszDestFile), kAnyFolder);
    if (const uint32_t result = move();
        result == ERROR_SUCCESS || result == ERROR_INVALID_DATA || m_file)
        return result;

    // The failed move has used up the handle.
    Opened again = m_dest.open(
        m_path, {GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS});
    m_file = std::move(again.file);
    return again.ok() ? move() : again.result;
}

} // namespace

uint32_t Engine::copy_file_with_locked(Job &job, const FileInfo &source, std::wstring *movedAside,
                                       const FileInfo *compared)
{
    if (!job.hSrcOpenFile || isEmpty(job.tszSrcFile) || isEmpty(job.tszDestFile)
        || isEmpty(job.tszDestTempDir))
        return ERROR_INVALID_PARAMETER;
    return TemporaryCopy(job, compared).run(source, movedAside);
}
