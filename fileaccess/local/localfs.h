#pragma once

/// The local backend's system calls.
///
/// Names on disk are UTF-8 whatever the locale, and are used exactly as given. Qt's file
/// information is avoided: it cannot tell "absent" from "may not look", and costs twenty times
/// as much.

#include "melkorequests.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace LocalFs {

/// A file descriptor that closes itself.
class Descriptor
{
public:
    Descriptor() = default;
    Descriptor(std::wstring_view path, int flags, mode_t mode = DEFFILEMODE)
    {
        open(path, flags, mode);
    }
    Descriptor(const Descriptor &) = delete;
    ~Descriptor() { close(); }

    explicit operator bool() const { return m_descriptor >= 0; }
    int get() const { return m_descriptor; }
    /// For one that is closed. After a failure errno tells why.
    bool open(std::wstring_view path, int flags, mode_t mode = DEFFILEMODE);
    /// The same, following no link anywhere on the path, the last part included. After a failure,
    /// metALink(errno) tells whether that may be why.
    bool openWithoutLinks(std::wstring_view path, int flags, mode_t mode = DEFFILEMODE);
    /// Whether a failed openWithoutLinks() may have met a link, or could not look: the path is then
    /// for open() to try.
    static bool metALink(int error);
    /// False when what was written did not arrive.
    bool close();

private:
    int m_descriptor = -1;
};

/// What is at a path, asked once, at construction. Links are followed.
class Item
{
public:
    explicit Item(std::wstring_view path);
    /// For a path that is no link, and is open as `opened`.
    Item(std::wstring_view path, const Descriptor &opened);

    /// ERROR_SUCCESS; ERROR_FILE_NOT_FOUND when the item is known not to exist;
    /// ERROR_FILENAME_EXCED_RANGE for a path too long to ask about; otherwise ERROR_ACCESS_DENIED.
    /// The questions below answer false or 0 unless the item exists.
    uint32_t result() const { return m_result; }
    bool exists() const { return m_result == ERROR_SUCCESS; }
    bool isUnknown() const { return !exists() && m_result != ERROR_FILE_NOT_FOUND; }

    bool isDirectory() const { return S_ISDIR(m_status.stx_mode); }
    bool isFile() const { return S_ISREG(m_status.stx_mode); }
    bool isLink() const { return m_isLink; }
    bool isSameAs(const Item &other) const;
    /// Whether both are the same file with the same content, as far as the file system can tell:
    /// a write in place changes its change time at least, to the nanosecond, whatever it keeps.
    bool isSameVersionAs(const Item &other) const;
    /// What a listing passes over: a link, dangling or not, or a special file.
    bool isPassedOver() const { return isLink() || (exists() && !isFile() && !isDirectory()); }
    /// Whether it is a file of that size and write time.
    bool fits(const Profile &profile) const;
    int64_t size() const { return int64_t(m_status.stx_size); }
    mode_t permissions() const { return m_status.stx_mode & ACCESSPERMS; }
    FileTimes times() const;
    /// The last access and the last write, as futimens() takes them.
    std::array<timespec, 2> accessAndWriteTimes() const;
    /// `withReadOnly` false leaves out FILE_ATTRIBUTE_READONLY, and the check that it takes.
    uint32_t attributes(bool withReadOnly = true) const;

    /// Fills the attributes, times and size, as far as `infoFlags` asks for them.
    void describe(uint32_t infoFlags, _MELKO_FILE_INFO &info, bool withReadOnly = true) const;

private:
    void ask(int base, const char *path, int flags);

    std::string m_path;
    struct statx m_status = {};
    bool m_isLink = false;
    uint32_t m_result = ERROR_SUCCESS;
};

/// Whether an errno value says that the item does not exist. A path that is too long says nothing
/// of the kind.
bool meansAbsent(int error);
/// The result for a failed look: `absent` when the item does not exist.
uint32_t failureOf(int error, uint32_t absent);
/// Whether an errno value says that there is no room for more data.
bool meansDiskFull(int error);
/// Whether an errno value says that the change is not allowed.
bool meansDenied(int error);

/// The path's last component; empty when it ends with '/'.
std::wstring_view nameOf(std::wstring_view path);
/// The folder that holds the path's last component, with its trailing '/'.
std::wstring folderOf(std::wstring_view path);
/// A temporary name in that folder, which may be taken: it is created only where nothing is, and
/// another drawn where something is.
std::wstring temporaryPathBeside(std::wstring_view path);
/// How often a name is drawn before the creation gives up.
inline constexpr int kTemporaryNameDraws = 10;

uint32_t accessRightOf(std::wstring_view path);
/// Fills the two name fields, as far as `infoFlags` asks for them and there is a name.
void describeName(std::wstring_view name, uint32_t infoFlags, _MELKO_FILE_INFO &info);

struct Entry
{
    std::wstring name;
    bool isDirectory;
};

/// The folder's entries in no order, "." and ".." among them. Names that are not valid UTF-8 are
/// left out, and a link is never a directory.
uint32_t listFolder(std::wstring_view path, std::vector<Entry> &entries);

/// Whether `path`, which lies in the folder `root`, is reached from there one part at a time
/// without a link among the folders on the way: ERROR_SUCCESS, or ERROR_CANT_RESOLVE_FILENAME
/// where one is a link. A link in the root's own path, or as the last part, is the caller's to
/// judge; a part that is missing or no folder leaves the rest to the operation itself.
uint32_t checkWayBelow(std::wstring_view root, std::wstring_view path);

/// Creates the folder and its missing parents. True when it exists afterwards.
bool makeFolders(std::wstring_view path);

/// Removes whatever is at the path, a folder with all it holds and a link as a link. A folder that
/// holds, at any depth, what a listing passes over (a link, a special file) stays whole.
/// ERROR_ACCESS_DENIED when something is left; ERROR_FILENAME_EXCED_RANGE for a path too long to
/// remove.
uint32_t removeTree(std::wstring_view path);

/// Removes the file at the path, a link as a link, only while it still has the expected size and
/// write time, else ERROR_INVALID_DATA. Where the profile is of a folder, a folder that is empty
/// goes, whatever its times; one that holds anything stays. Results as for removeTree().
uint32_t removeFileOfProfile(std::wstring_view path, const Profile &expected);
/// Removes the folder while it is empty: ERROR_INVALID_DATA where it holds anything.
uint32_t removeEmptyFolder(const std::wstring &folder);

/// A file system without permissions refuses this, which is no reason to fail.
void setPermissions(std::wstring_view path, mode_t permissions);
/// Those of a file at the path, a link followed; none where no file is.
std::optional<mode_t> permissionsOfFile(std::wstring_view path);
/// Those of the item when it is a file; the set-id and sticky bits never count.
std::optional<mode_t> permissionsOf(const Item &item);

/// Copies a file and its permissions. The destination appears whole or not at all.
/// ERROR_INVALID_DATA when the source was written to during the copy, else ERROR_CANNOT_COPY.
uint32_t copyFile(std::wstring_view source, std::wstring_view destination, bool mayReplace);

/// Moves a file, replacing another, or a folder, replacing nothing. After a failure both paths hold
/// what they held: ERROR_ACCESS_DENIED when a file there may not be replaced, else
/// MELKO_ERROR_MOVE_FAILED.
uint32_t moveItem(std::wstring_view source, std::wstring_view destination);
/// The same for a source without a trailing '/' that was found a moment ago to be `item`. With
/// `replaces`, a file at the destination is replaced only while it has that size and write time,
/// else ERROR_INVALID_DATA.
uint32_t moveItem(const Item &item, std::wstring_view source, std::wstring_view destination,
                  const Profile *replaces = nullptr);
/// Moves what is at `source` where nothing is; false, and nothing done, where anything is in the
/// way or the file system cannot tell.
bool moveOntoNothing(std::wstring_view source, std::wstring_view destination);

} // namespace LocalFs
