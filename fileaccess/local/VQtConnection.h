#pragma once

#include "MelkoBase.h"

#include <optional>

/// A local folder tree. One that was never opened has an empty root, and takes paths as they are.
///
/// Opens and presence tests take a path below the root, or a full path that lies in it. The other
/// operations take full paths, which on a rooted connection must lie in it. A path that climbs out
/// of the root with ".." is refused with ERROR_INVALID_PARAMETER, as is any other path outside it.
/// Opens, copies, moves and deletions below the root follow no link on the way to their item, and
/// answer ERROR_CANT_RESOLVE_FILENAME where a folder there is one.
/// Copies and moves report no progress and cannot be cancelled.
class CVQtConnection : public CVConnectionBase
{
public:
    CVQtConnection();

    uint32_t Open(const ConnectRequest &request) override;
    uint32_t Close(bool slaveAware) override;
    uint32_t Reconnect(bool *) override { return ERROR_SUCCESS; }
    std::wstring GetPathName() const override { return m_strRootPath; }
    uint32_t GetInformation(uint32_t flags, LPCTSTR context, bool *cancel,
                            _MELKO_CONNECTION_INFO &info) override;

    uint32_t OpenFile(const OpenRequest &request, CVFile *&file) override;
    uint32_t CloseFile(CVFile *file) override { return disposeFile(file); }

    bool IsPathPresent(const PathRequest &request) override;
    /// ERROR_CANT_RESOLVE_FILENAME, logged, where a folder between the root and the full path
    /// `path` is a link: what it leads to lies outside the tree. A path taken as it is has no root
    /// to be reached from.
    uint32_t checkWay(std::wstring_view path) const;
    uint32_t IsPathPresent(const PathRequest &request, bool wantDirectory, bool *present) override;
    uint32_t IsPathDirectory(const PathRequest &request, bool *isDirectory) override;
    uint32_t GetFileAttribute(LPCTSTR path, bool checkCase, uint32_t &attributes) override;
    uint32_t GetPathInformation(const PathRequest &request, uint32_t infoFlags,
                                _MELKO_FILE_INFO &info) override;
    /// False only for a path that is known not to exist.
    bool IsPathValid(LPCTSTR path);
    /// The right on `path` as a folder; a file has none.
    static uint32_t GetFolderAccessRight(LPCTSTR path, uint32_t &right);
    static uint32_t ProcessInfoFlags(LPCTSTR path, uint32_t infoFlags, _MELKO_FILE_INFO &info);
    static uint32_t ExtendPathName(LPCTSTR path, bool localForm, std::wstring &out);

    uint32_t DeletePath(const PathRequest &request) override;
    static uint32_t RemovePath(LPCTSTR path);
    uint32_t DeletePathWithCheckProfile(const PathRequest &request,
                                        const Profile &expected) override;
    uint32_t CopyFile(CVFile *source, CVFile *destination, const Transfer &transfer) override;
    uint32_t CopyFileToPath(CVFile *source, LPCTSTR destPath, const Transfer &transfer,
                            bool checkCase, CVFile *&newFile) override;
    uint32_t MoveFile(CVFile *source, CVFile *destination, const Transfer &transfer) override;
    uint32_t MoveFileToPath(CVFile *&file, LPCTSTR destPath, const Transfer &transfer) override;

private:
    using CVConnectionBase::Close;
    using CVConnectionBase::Open;

    /// The path without the root in front; nothing for a full path outside the root, or for one
    /// that climbs out of it.
    std::optional<std::wstring_view> belowRoot(uint32_t pathFlags, std::wstring_view path) const;
    /// A full path that is taken as it is, with the root in its own letter case; nothing for one
    /// outside the root.
    std::optional<std::wstring> inRoot(LPCTSTR path) const;
    /// For both ends of a copy or move; once where both lie in one folder.
    uint32_t checkWays(std::wstring_view from, std::wstring_view to) const;
    /// The path on disk that a presence test looks at.
    std::optional<std::wstring> presencePath(const PathRequest &request) const;

    std::wstring m_strRootPath; ///< Without a trailing '/'.
    std::wstring m_strExtRootPath;
    uint32_t m_dwOpenValue = 0;
    uint32_t m_dwOpenFlags = 0;
};
