#pragma once

#include "store/file.h"
#include "store/paths.h"

namespace Keldo {

using Job = _BACKUP_JOB;

inline constexpr uint32_t kReadWrite = GENERIC_READ | GENERIC_WRITE;

/// How to open an item. The default looks at an existing file.
struct OpenMode
{
    uint32_t access = 0;
    uint32_t share = FILE_SHARE_ALL;
    uint32_t disposition = OPEN_EXISTING;
    uint32_t attributes = 0;
    bool folder = false;
    bool byNameOnly = false; ///< For openWithInfo(): the file cannot be read or written.
};

inline constexpr OpenMode kForReading{.access = GENERIC_READ};
/// Without looking, for a file that a cache record stands for.
inline constexpr OpenMode kAsIs{.disposition = MELKO_OPEN_AS_IS};
inline constexpr OpenMode kExistingFolder{.folder = true};
/// Made, with its parents, where it is missing.
inline constexpr OpenMode kAnyFolder{.disposition = OPEN_ALWAYS, .folder = true};

/// The answer to a question about a path, which may be neither yes nor no.
struct Finding
{
    uint32_t result = ERROR_SUCCESS;
    bool value = false;

    bool ok() const { return result == ERROR_SUCCESS; }
    bool yes() const { return ok() && value; }
    bool no() const { return ok() && !value; }
};

/// One of a job's five trees: what every call on it repeats.
struct Tree
{
    HANDLE connection = nullptr;
    uint32_t pathFlags = MELKO_PATH_FLAG_FULL_PATH;
    bool checkCase = false;
    LPCTSTR extra = L"";
    bool *cancel = nullptr;
    uint32_t scheme = MELKO_SCHEME_LOCAL;

    static Tree source(Job &job);
    static Tree view(Job &job);
    static Tree destination(Job &job);
    static Tree sourceCache(Job &job);
    static Tree destinationCache(Job &job);
    /// With the path flags that go with the scheme.
    static Tree of(HANDLE connection, uint32_t scheme, bool checkCase, LPCTSTR extra = L"",
                   bool *cancel = nullptr);
    /// Asks the connection for its scheme. Nothing for a null one, or when it does not tell.
    static std::optional<Tree> ask(HANDLE connection, bool checkCase, LPCTSTR extra = L"",
                                   bool *cancel = nullptr);

    Tree withCheckCase(bool check) const;
    /// Without the extra string and the cancel flag: the upkeep of records is not given up halfway.
    Tree forUpkeep() const;
    /// For undoing or finishing a change that a cancel must not leave half made.
    Tree withoutCancel() const;
    /// The same paths, reached through the local file system.
    Tree asLocal() const;

    bool isNas() const { return isNasScheme(scheme); }
    bool isLocal() const { return scheme == MELKO_SCHEME_LOCAL; }
    /// Whether the names on it can be looked up with CheckCaseDisMatch.
    bool isOnDisk() const { return isLocal() || scheme == MELKO_SCHEME_1; }

    std::wstring separator() const { return TolvaGetConnectionPathSymbol(connection); }
    std::wstring join(std::wstring_view folder, std::wstring_view name) const;
    /// The path of `name` in the folder that holds `path`.
    std::wstring sibling(std::wstring_view path, std::wstring_view name) const;

    /// TolvaOpenFile.
    Opened open(PathRef path, const OpenMode &mode = {}) const;
    /// TolvaOpenFile3.
    Opened openWithInfo(PathRef path, uint32_t infoFlags = kTimeAndSize,
                        const OpenMode &mode = {}) const;
    /// TolvaOpenFile4.
    Opened openWithRetries(PathRef path, const OpenMode &mode = {}) const;
    /// TolvaOpenFile5: with the information, and whether anything was there.
    Opened openWithExisted(PathRef path, uint32_t infoFlags, const OpenMode &mode = {}) const;

    /// For a local tree; a NAS reads `infoFlags` differently.
    Queried query(PathRef path, uint32_t infoFlags = kFullInfo) const;
    Finding hasFile(PathRef path) const;
    Finding hasFolder(PathRef path) const;
    /// no(): a file is there. An absent item is a failure.
    Finding isFolder(PathRef path) const;

    /// TolvaDeleteFileByPath: a file, or a folder with all it holds.
    uint32_t remove(PathRef path) const;
    /// TolvaMoveFileToPath.
    uint32_t move(File &file, PathRef to) const;
    /// TolvaRenamePath.
    uint32_t rename(PathRef from, PathRef to) const;
};

} // namespace Keldo
