// Whether two files, or two folders, are equal by their sizes and times.

#include "keldodllprivate.h"

using namespace Dravik;
using namespace Keldo;

namespace {

Queried infoOf(const Side &side, bool *cancel)
{
    return side.info ? Queried{.info = *side.info} : queryFile(side.file, cancel);
}

Finding compareFolderTimes(const Queried &src, HANDLE dest, bool *cancel)
{
    constexpr uint64_t kFirstDifference = 2;
    const Queried other = src.ok() ? queryTimes(dest, cancel) : src;
    return {other.result,
            other.ok()
                && secondsBetween(src.info.llLastWriteTime, other.info.llLastWriteTime)
                       < kFirstDifference};
}

Opened openCompared(const ComparedPath &item)
{
    if (!item.isRecord)
        return item.tree.openWithInfo(item.path);
    Opened record = item.tree.openWithRetries(item.path, kForReading);
    if (const auto recorded = readRecord(record.file))
        record.info = *recorded;
    else if (record.ok())
        record.result = ERROR_INTERNAL_DB_ERROR;
    return record;
}

/// A record of the caller's stands for the file, when it has a write time.
Opened openCompared(const Tree &tree, LPCTSTR path, const _MELKO_FILE_INFO *given)
{
    if (!given || given->llLastWriteTime == 0)
        return tree.openWithInfo(path);
    Opened item = tree.open(path, kAsIs);
    item.info = FileInfo::of(*given);
    return item;
}

template <typename OpenDest>
bool areEqual(const Opened &src, OpenDest openDest)
{
    if (!src.ok())
        return false;
    const Opened dest = openDest();
    return dest.ok() && src.info.matches(dest.info);
}

/// An open source folder, compared by its times where it tells them and else by its handle.
class SourceFolder
{
public:
    SourceFolder(HANDLE folder, bool *cancel)
        : m_folder(folder), m_cancel(cancel),
          m_times(queryFile(folder, cancel, MELKO_FILE_INFO_FLAG_TIME))
    {
        if (m_times.ok())
            clearAttribute(folder, FILE_ATTRIBUTE_ARCHIVE);
    }

    bool equals(HANDLE other) const
    {
        return m_times.ok()
                   ? Engine::compare_directories(&m_times.info, {other}, m_cancel).yes()
                   : Engine::compare_directories_with_handle(m_folder, other, m_cancel).yes();
    }

    void updateView(const Tree &view, LPCTSTR path) const
    {
        OpenMode mode{kReadWrite, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, true};
        if (equals(view.openWithRetries(path, mode).file))
            return;
        mode.access = GENERIC_WRITE;
        mode.disposition = OPEN_ALWAYS;
        const Opened record = view.openWithRetries(path, mode);
        if (m_times.ok())
            Engine::update_view_file(&m_times.info, record.file);
        else
            Engine::update_view_file_with_handle(m_folder, record.file);
    }

private:
    const HANDLE m_folder;
    bool *const m_cancel;
    const Queried m_times;
};

} // namespace

Finding Engine::compare_files(Side src, Side dest, bool *cancel, int64_t *srcSize)
{
    const Queried source = infoOf(src, cancel);
    if (srcSize)
        *srcSize = source.info.llFileSize;
    if (!source.ok() || !dest.file)
        return {source.result};
    const Queried other = infoOf(dest, cancel);
    return {isAbsent(other.result) ? ERROR_SUCCESS : other.result,
            other.ok() && source.info.matches(other.info)};
}

Finding Engine::compare_directories(const FileInfo *src, Side dest, bool *cancel)
{
    if (!src || !dest.file)
        return {};
    if (dest.info && dest.info->hasValidTime())
        return {ERROR_SUCCESS, true};
    return compareFolderTimes({.info = *src}, dest.file, cancel);
}

Finding Engine::compare_directories_with_handle(HANDLE src, HANDLE dest, bool *cancel)
{
    return src && dest ? compareFolderTimes(queryTimes(src, cancel), dest, cancel) : Finding();
}

bool Engine::compareTwoFileEqual(const ComparedPath &src, const ComparedPath &dest)
{
    return src.path && dest.path && areEqual(openCompared(src), [&] { return openCompared(dest); });
}

uint32_t Engine::get_file_size(PathRef path, int64_t *size)
{
    const Queried file = Tree().query(path, MELKO_FILE_INFO_FLAG_SIZE);
    if (path.empty() || !file.ok())
        return ERROR_FILE_NOT_FOUND;
    *size = file.info.llFileSize;
    return ERROR_SUCCESS;
}

bool TolvaAreFilesEqual(HANDLE file1, HANDLE file2)
{
    return Engine::compare_files({file1}, {file2}, nullptr).yes();
}

bool TolvaCompareTwoFileEqual(HANDLE srcConnection, HANDLE destConnection, uint32_t srcScheme,
                              uint32_t destScheme, LPCTSTR srcPath, LPCTSTR destPath,
                              _MELKO_FILE_INFO *srcInfo, _MELKO_FILE_INFO *destInfo,
                              bool useSrcInfo, bool useDestInfo, bool checkCase, LPCTSTR extra,
                              bool *cancel)
{
    const Tree source = Tree::of(srcConnection, srcScheme, checkCase, extra, cancel);
    const Tree dest = Tree::of(destConnection, destScheme, checkCase, extra, cancel);
    return srcPath && destPath
           && areEqual(openCompared(source, srcPath, useSrcInfo ? srcInfo : nullptr), [&] {
                  return openCompared(dest, destPath, useDestInfo ? destInfo : nullptr);
              });
}

bool TolvaCompareTwoDirectoryEqual(HANDLE srcConnection, HANDLE viewConnection,
                                   HANDLE destConnection, uint32_t srcScheme, uint32_t viewScheme,
                                   uint32_t destScheme, LPCTSTR srcDir, LPCTSTR viewPath,
                                   LPCTSTR destDir, bool checkCase, LPCTSTR extra, bool *cancel)
try {
    const auto treeOf = [&](HANDLE connection, uint32_t scheme) {
        return Tree::of(connection, scheme, checkCase, extra, cancel);
    };
    if (!srcDir || !destDir)
        return false;
    const Opened src = treeOf(srcConnection, srcScheme).open(srcDir, kExistingFolder);
    if (!src.ok())
        return false;
    const Opened dest = treeOf(destConnection, destScheme).open(destDir, kExistingFolder);
    if (!dest.ok())
        return false;

    const SourceFolder source(src.file, cancel);
    if (!source.equals(dest.file))
        return false;
    if (!isEmpty(viewPath))
        source.updateView(treeOf(viewConnection, viewScheme), viewPath);
    return true;
} catch (const std::exception &) {
    return false;
}

uint32_t TolvaGetFileSyncStatus(HANDLE srcFile, HANDLE destFile, HANDLE viewFile,
                                _MELKO_FILE_INFO *srcInfo, _MELKO_FILE_INFO *destInfo, bool *cancel,
                                uint32_t *syncStatus)
try {
    FileInfo src = srcInfo ? FileInfo::of(*srcInfo) : FileInfo();
    FileInfo dest = destInfo ? FileInfo::of(*destInfo) : FileInfo();
    const Decision decision = Engine::get_file_sync_status(
        {{srcFile, srcInfo ? &src : nullptr}, {destFile, destInfo ? &dest : nullptr}, viewFile},
        cancel);
    if (syncStatus)
        *syncStatus = decision.syncStatus;
    return decision.result;
} catch (const std::exception &) {
    return ERROR_NOT_ENOUGH_MEMORY;
}

Decision Engine::get_file_sync_status(const Sides &sides, bool *cancel)
{
    if (sides.view)
        return compare_scan_files(nullptr, sides, TOLVA_SYNC_DIRECTION_BOTH, cancel);
    const Finding equal = compare_files(sides.src, sides.dest, cancel);
    return {equal.yes() ? TOLVA_SYNC_SKIP : TOLVA_SYNC_TO_DEST, equal.result};
}
