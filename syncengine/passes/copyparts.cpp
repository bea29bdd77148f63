// A group of files that the client wants to arrive together, uploaded in one request.

#include "passes/copy.h"

#include <algorithm>

using namespace Dravik;
using namespace Keldo;

namespace {

constexpr std::wstring_view kPartViewSuffix = L".file";

std::wstring_view partName(const Part &part)
{
    return fieldText(part.tszFileName);
}

class PartGroup
{
public:
    explicit PartGroup(Job &job)
        : m_job(job), m_srcFolder(parentOf(job.tszSrcFile)),
          m_destFolder(parentOf(job.tszDestFile)), m_kept(job)
    {
        std::ranges::copy_if(partsOf(job), std::back_inserter(m_parts), std::identity());
    }

    uint32_t transfer(const FileInfo &source);

private:
    bool openParts(const FileInfo &source);
    bool isCurrentSource(PathRef path) const;
    uint32_t keepExistingParts();
    uint32_t upload();
    void settle(Part &part, uint32_t groupResult);
    void closeParts();
    /// The source folder as the lines about parts show it: ready for a part's name.
    std::wstring shownFolder() const
    {
        return m_srcFolder.empty() ? m_srcFolder : Tree::source(m_job).join(m_srcFolder, L"");
    }

    Job &m_job;
    const std::wstring m_srcFolder, m_destFolder;
    std::vector<Part *> m_parts;
    std::vector<File> m_files;
    KeptFiles m_kept;
};

uint32_t PartGroup::transfer(const FileInfo &source)
{
    for (Part *part : m_parts)
        part->dwStatus = MELKO_ERROR_UNKNOWN;
    const uint32_t refusal = openParts(source) ? keepExistingParts() : MELKO_ERROR_UNKNOWN;
    const uint32_t result = refusal == ERROR_SUCCESS ? upload() : refusal;
    closeParts();

    for (Part *part : m_parts) {
        if (refusal == ERROR_SUCCESS)
            settle(*part, result);
        else
            logError("[KeldoDLL] copy_multi_part_file: !bRet (%s)(%s)!", shownFolder(),
                     partName(*part));
    }
    if (result != ERROR_SUCCESS)
        m_kept.putBack();
    return result;
}

bool PartGroup::openParts(const FileInfo &source)
{
    if (m_parts.empty() || m_srcFolder.empty() || m_destFolder.empty())
        return false;
    bool isSourceTaken = false;
    for (Part *part : m_parts) {
        if (partName(*part).empty())
            continue;
        const FilePaths paths = FilePaths::of(m_job, *part);
        if (!paths.allFit())
            return false;

        FileInfo info = source;
        if (!isSourceTaken && isCurrentSource(paths.src)) {
            isSourceTaken = true;
            part->hFile = m_job.hSrcOpenFile;
        } else {
            Opened opened = Tree::source(m_job).openWithInfo(paths.src, kTimeAndSize, kForReading);
            if (!opened.ok())
                return false;
            info = opened.info;
            part->hFile = m_files.emplace_back(std::move(opened.file));
        }
        part->llFileSize = info.llFileSize;
        part->llLastWriteTime = info.llLastWriteTime;
    }
    return true;
}

/// Another letter case names the same file, unless there is a file of just that spelling.
bool PartGroup::isCurrentSource(PathRef path) const
{
    const std::wstring_view name = nameOf(path), current = nameOf(m_job.tszSrcFile);
    return name == current
           || (equalsIgnoringCase(name, current) && Tree::source(m_job).hasFile(path).no());
}

/// A group cannot go up under other names, so it is always the existing file that gives way.
uint32_t PartGroup::keepExistingParts()
{
    for (const Part *part : m_parts) {
        const std::wstring path = FilePaths::of(m_job, *part).dest;
        const Finding inTheWay = KeptFiles::isInTheWay(m_job, path);
        if (const uint32_t failure = inTheWay.yes() ? m_kept.moveAside(path) : inTheWay.result)
            return failure;
    }
    return ERROR_SUCCESS;
}

uint32_t PartGroup::upload()
{
    // The progress routine makes each part in turn the job's current file.
    const FilePaths paths = FilePaths::current(m_job);
    File source;
    *source.slot() = std::exchange(m_job.hSrcOpenFile, nullptr);

    const std::span<Part *> group = partsOf(m_job);
    const std::wstring folder = Tree::destination(m_job).join(m_destFolder, L"");
    const uint32_t result = MelkoCopyandMoveMultiPartFileToPath(
        group.data(), uint32_t(group.size()), folder.c_str(), m_job.hDestConnection,
        Engine::copy_multi_part_file_progress_callback, &m_job, m_job.tszExtraString,
        &m_job.bCancel);
    m_job.hSrcOpenFile = nullptr;
    logDebug(
        "[KeldoDLL] copy_multi_part_file (Status=%d, SrcFile=%s, DestFile=%s, NumofMultiPartFileNum = %d)",
        result, m_job.tszSrcFile, m_job.tszDestFile, uint32_t(group.size()));
    paths.makeCurrent(m_job);
    m_job.dwUpdateType = TOLVA_UPDATE_ADD;
    return result;
}

void PartGroup::settle(Part &part, uint32_t groupResult)
{
    if (part.dwStatus != ERROR_SUCCESS && groupResult == ERROR_TIMEOUT) {
        const FilePaths paths = FilePaths::of(m_job, part);
        logError("[KeldoDLL] copy_multi_part_file: fail to copy %s with TimeOut!", paths.src);
        if (Arrival::check(m_job, paths.src, paths.dest).isConfirmed())
            part.dwStatus = ERROR_SUCCESS;
    }
    if (part.dwStatus == ERROR_SUCCESS) {
        part.dwStatus = Engine::post_copy_multi_file(m_job, part);
    } else {
        logError("[KeldoDLL] copy_multi_part_file: fail to copy (%s)(%s) (%d)!", shownFolder(),
                 partName(part), part.dwStatus);
    }
}

void PartGroup::closeParts()
{
    for (Part *part : m_parts)
        part->hFile = nullptr;
    m_files.clear();
    closeOpenFiles(m_job);
}

} // namespace

TOLVA_PROGRESS Engine::copy_multi_part_file(Job &job, const FileInfo &source)
{
    const uint32_t result = PartGroup(job).transfer(source);
    job.ProgressUpdate.bCanRetry = false;
    ++job.ProgressUpdate.dwDoneFiles;
    return reportFile(job, TOLVA_STATE_COPY_FILE_END, result);
}

uint32_t Engine::post_copy_multi_file(Job &job, const Part &part)
{
    constexpr RecordLines kCacheLines{
        {.fileInTheWay =
             {kError,
              "[KeldoDLL] post_copy_multi_file: TolvaBuildCacheDirectory(%s)(%s) failed! tszFolder is a file"}},
        {{kError, "[KeldoDLL] post_copy_multi_file: open destcache failed(%d)(%s)!"},
         {kError, "[KeldoDLL] post_copy_multi_file: open destcache failed(%d)(%s) is a folder!"},
         {kError, "[KeldoDLL] post_copy_multi_file: open destcache failed(%s)!"}}};
    constexpr RecordLines kViewLines{
        .open = {{kError, "[KeldoDLL] post_copy_multi_file: open view failed(%d)(%s)!"},
                 {kError, "[KeldoDLL] post_copy_multi_file: open view failed(%d)(%s) is a folder!"},
                 {kError, "[KeldoDLL] post_copy_multi_file: open view failed(%s)!"}}};

    if (isEmpty(part.tszFileName))
        return ERROR_INVALID_PARAMETER;
    const FilePaths paths = FilePaths::of(job, part);
    ReportedPath src(paths.src), view(paths.view), dest(paths.dest), destCache(paths.destCache);
    const NewRecords records(job, {src, view, dest, nullptr, destCache}, kCacheLines, kViewLines);
    if (!records.view && !records.cache)
        return ERROR_SUCCESS;

    const FileInfo info{part.llFileSize, part.llLastWriteTime};
    const uint32_t result = post_copy_file(
        &info, {{nullptr, job.dwDestScheme}, records.view, records.cache}, &job.bCancel);
    if (result != ERROR_SUCCESS) {
        logError(
            "[KeldoDLL] post_copy_multi_file: post_copy_file failed(%d)(hViewOpenFile=%d)(hDestCacheOpenFile=%d).",
            result, bool(records.view), bool(records.cache));
    }
    countCopy(job, part.llFileSize);
    return result;
}

void Keldo::switchToPart(Job &job, std::wstring_view name)
{
    // Two local files may differ in letter case alone, so the exact name goes first.
    const std::span<Part *> parts = partsOf(job);
    const auto find = [&](auto equal) {
        return std::ranges::find_if(
            parts, [&](const Part *part) { return part && equal(partName(*part), name); });
    };
    auto found = find(std::equal_to());
    if (found == parts.end())
        found = find(equalsIgnoringCase);
    if (name.empty() || found == parts.end())
        return;

    const Part &part = **found;
    FilePaths::of(job, part).makeCurrent(job);
    job.ProgressUpdate.llFileSize = part.llFileSize;
    job.ProgressUpdate.llFileTime = part.llLastWriteTime;
    job.hSrcOpenFile = part.hFile; // Lent until the upload is over.
}

FilePaths Keldo::FilePaths::of(Job &job, const Part &part)
{
    const auto beside = [&](const Tree &tree, PathRef file, std::wstring_view suffix = {}) {
        return file.empty() ? std::wstring() : tree.sibling(file, partName(part)).append(suffix);
    };
    return {beside(Tree::source(job), job.tszSrcFile),
            beside(Tree::view(job), job.tszViewFile, kPartViewSuffix),
            beside(Tree::destination(job), job.tszDestFile), job.tszSrcCacheFile,
            beside(Tree::destinationCache(job), job.tszDestCacheFile)};
}
