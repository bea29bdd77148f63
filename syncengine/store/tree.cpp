#include "store/tree.h"

#include "melkoapi.h"

namespace Keldo {
namespace {

Tree treeOf(Job &job, HANDLE connection, uint32_t pathFlags, uint32_t scheme)
{
    return {connection, pathFlags, job.bCheckCase, job.tszExtraString, &job.bCancel, scheme};
}

Opened openThrough(decltype(TolvaOpenFile) *open, const Tree &tree, PathRef path,
                   const OpenMode &mode)
{
    Opened opened;
    opened.result = open(path, tree.pathFlags, mode.access, mode.share, mode.disposition,
                         mode.attributes, tree.connection, mode.folder, tree.checkCase, tree.extra,
                         tree.cancel, opened.file.slot());
    return opened;
}

Finding findPresent(const Tree &tree, PathRef path, bool folder)
{
    Finding present;
    present.result = TolvaIsPathPresent(tree.connection, tree.pathFlags, path, folder,
                                        tree.checkCase, tree.extra, tree.cancel, &present.value);
    return present;
}

} // namespace

Tree Tree::source(Job &job)
{
    return treeOf(job, job.hSrcConnection, job.dwSrcPathFlags, job.dwSrcScheme);
}

Tree Tree::view(Job &job)
{
    return treeOf(job, job.hViewConnection, job.dwViewPathFlags, job.dwViewScheme);
}

Tree Tree::destination(Job &job)
{
    return treeOf(job, job.hDestConnection, job.dwDestPathFlags, job.dwDestScheme);
}

Tree Tree::sourceCache(Job &job)
{
    return treeOf(job, job.hSrcCacheConnection, job.dwSrcCachePathFlags, job.dwSrcCacheScheme);
}

Tree Tree::destinationCache(Job &job)
{
    return treeOf(job, job.hDestCacheConnection, job.dwDestCachePathFlags, job.dwDestCacheScheme);
}

Tree Tree::of(HANDLE connection, uint32_t scheme, bool checkCase, LPCTSTR extra, bool *cancel)
{
    const uint32_t pathFlags =
        MELKO_PATH_FLAG_FULL_PATH | (isScheme23(scheme) ? MELKO_PATH_FLAG_SCHEME23 : 0);
    return {connection, pathFlags, checkCase, extra, cancel, scheme};
}

std::optional<Tree> Tree::ask(HANDLE connection, bool checkCase, LPCTSTR extra, bool *cancel)
{
    _MELKO_CONNECTION_INFO info;
    if (TolvaGetConnectionInformation(connection, MELKO_CONNECTION_INFO_FLAG_SCHEME, extra, cancel,
                                      &info)
        != ERROR_SUCCESS)
        return std::nullopt;
    return of(connection, info.dwScheme, checkCase, extra, cancel);
}

Tree Tree::withCheckCase(bool check) const
{
    return {connection, pathFlags, check, extra, cancel, scheme};
}

Tree Tree::forUpkeep() const
{
    return {connection, pathFlags, checkCase, L"", nullptr, scheme};
}

Tree Tree::withoutCancel() const
{
    return {connection, pathFlags, checkCase, extra, nullptr, scheme};
}

Tree Tree::asLocal() const
{
    return of(nullptr, MELKO_SCHEME_LOCAL, checkCase, extra, cancel);
}

std::wstring Tree::join(std::wstring_view folder, std::wstring_view name) const
{
    return joinPath(folder, name, separator());
}

std::wstring Tree::sibling(std::wstring_view path, std::wstring_view name) const
{
    // A bare name has no folder, which is not the same as lying in "/".
    if (withoutTrailing(path) == nameOf(path))
        return std::wstring(name);
    return join(parentOf(path), name);
}

Opened Tree::open(PathRef path, const OpenMode &mode) const
{
    return openThrough(TolvaOpenFile, *this, path, mode);
}

Opened Tree::openWithRetries(PathRef path, const OpenMode &mode) const
{
    return openThrough(TolvaOpenFile4, *this, path, mode);
}

Opened Tree::openWithInfo(PathRef path, uint32_t infoFlags, const OpenMode &mode) const
{
    _MELKO_FILE_INFO info;
    clearInfo(info);
    Opened opened;
    opened.result = TolvaOpenFile3(path, pathFlags, mode.access, mode.share, mode.disposition,
                                   mode.attributes, connection, mode.folder, infoFlags, checkCase,
                                   extra, !mode.byNameOnly, cancel, &info, opened.file.slot());
    opened.info = FileInfo::of(info);
    return opened;
}

Opened Tree::openWithExisted(PathRef path, uint32_t infoFlags, const OpenMode &mode) const
{
    _MELKO_FILE_INFO info;
    clearInfo(info);
    Opened opened;
    opened.result = TolvaOpenFile5(path, pathFlags, mode.access, mode.share, mode.disposition,
                                   mode.attributes, connection, mode.folder, infoFlags, checkCase,
                                   extra, cancel, &info, &opened.existed, opened.file.slot());
    opened.info = FileInfo::of(info);
    return opened;
}

Queried Tree::query(PathRef path, uint32_t infoFlags) const
{
    _MELKO_FILE_INFO info;
    clearInfo(info);
    return {MelkoGetPathInformation(connection, pathFlags, infoFlags, path, checkCase, extra,
                                    cancel, &info),
            FileInfo::of(info)};
}

Finding Tree::hasFile(PathRef path) const
{
    return findPresent(*this, path, false);
}

Finding Tree::hasFolder(PathRef path) const
{
    return findPresent(*this, path, true);
}

Finding Tree::isFolder(PathRef path) const
{
    Finding folder;
    folder.result =
        TolvaIsPathDirectory(connection, pathFlags, path, checkCase, extra, cancel, &folder.value);
    return folder;
}

uint32_t Tree::remove(PathRef path) const
{
    return TolvaDeleteFileByPath(connection, path, checkCase, extra, cancel);
}

uint32_t Tree::move(File &file, PathRef to) const
{
    return TolvaMoveFileToPath(file.slot(), connection, to, 0, checkCase, extra, cancel);
}

uint32_t Tree::rename(PathRef from, PathRef to) const
{
    return TolvaRenamePath(from, to, connection, scheme, checkCase, extra, cancel);
}

} // namespace Keldo
