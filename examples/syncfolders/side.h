#pragma once

#include "keldodll.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <sys/types.h>

namespace syncfolders {

using Path = std::filesystem::path;

/// The folder in which a side keeps what is not to be synchronised.
inline const Path kOwnFolder = ".keldo";

/// Whether an item below a root belongs to the program rather than to the user: the root's own
/// folder, or the folder at the top of a served share in which the NAS stages uploads, which the
/// NAS shows nobody. A `.keldo` further down is the user's, and is synchronised like any name.
bool isOwn(const Path &item);

/// The engine's strings are UTF-32. Throws for a path that is not UTF-8.
std::wstring toEngine(const Path &path);

/// Whether `inner` is `outer`, or lies below it.
bool isWithin(const Path &inner, const Path &outer);

/// Whether the byte stands for itself in UTF-8.
constexpr bool isAscii(unsigned char c)
{
    return c < 0x80;
}

/// Whether the text is in UTF-8: the engine takes no other.
bool isUtf8(const std::string &text);

/// Why the engine cannot take this name, or null when it can: it reads a backslash as a separator,
/// and takes Unicode only.
const char *whyUnusable(const std::string &name);

/// `Other` is a special file: a device, a pipe or a socket.
enum class Kind { Absent, File, Folder, Link, Other, Unknown };

/// What a file of this mode is: its type bits, as `stat` gives them.
Kind kindOfMode(mode_t mode);

/// What is at a path on disk, without following a link. `Absent` is certain.
Kind kindOf(const Path &path);

/// The names in one folder and what they are, from one listing. Where the folder cannot be listed,
/// each name is looked at on its own.
class Listing
{
public:
    explicit Listing(Path folder);

    /// An absent folder counts as listed, and empty.
    bool isListed() const { return m_isListed; }

    Kind kindOf(const std::string &name) const;

    /// Empty where the folder could not be listed.
    const std::map<std::string, Kind> &entries() const { return m_kinds; }

private:
    Kind kindOf(unsigned char type, std::string_view name) const;

    Path m_folder;
    std::map<std::string, Kind> m_kinds;
    bool m_isListed = false;
};

/// Calls `visit` once for each name in either listing, with what it is in each.
void forEachName(const Listing &one, const Listing &other,
                 const std::function<void(const std::string &, Kind, Kind)> &visit);

/// Why an item that is of these kinds on its two sides cannot be synchronised, or null.
const char *whyPassedOver(Kind one, Kind other);

/// Whether the item is a file on one side and a folder on the other. That is synchronised as a
/// change of kind on one side: the old item goes, and the new one takes its place.
bool differInKind(Kind one, Kind other);

/// One of the two folders, and the engine's connection to it. Items are named by their path below
/// the root; the root itself is the empty path.
class Side
{
public:
    enum Route { Local, Nas };

    /// Throws when the connection cannot be opened.
    Side(Path root, Route route);
    Side(const Side &) = delete;
    ~Side();

    HANDLE connection() const { return m_connection; }
    Path onDisk(const Path &item) const { return m_root / item; }
    Kind kindOf(const Path &item) const { return syncfolders::kindOf(onDisk(item)); }

    /// The item's full path on the connection: a local path or a URL.
    std::wstring enginePath(const Path &item) const;
    bool holds(std::wstring_view enginePath) const;
    /// The way back, for a path that this side holds.
    Path itemAt(std::wstring_view enginePath) const;

private:
    uint32_t logInToServedFolder();
    uint32_t open(uint32_t type, const std::wstring &path, LPCTSTR user, LPCTSTR password);
    void close();

    const Path m_root;
    HANDLE m_connection = nullptr;
    std::wstring m_engineRoot;
    bool m_isServed = false;
};

} // namespace syncfolders
