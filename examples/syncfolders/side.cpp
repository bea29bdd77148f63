/*
 * Turns what lies on disk into kinds and names that two folders can be compared by, and gives each
 * root a connection to the engine. A listing reads its folder once and then answers from memory,
 * or goes back to the disk for each name when reading failed. A side opens its connection as it is
 * made, either straight to the local folder or through a server that it starts itself, and from
 * then on translates between items below the root and full engine paths.
 */
#include "side.h"

#include "keldoserve.h"
#include "words.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <sys/stat.h>

namespace syncfolders {
namespace {

// The served folder is known to this process only, so the address is no more than a name.
constexpr wchar_t kHost[] = L"syncfolders.invalid";
constexpr uint16_t kPort = 8080;
constexpr wchar_t kUser[] = L"syncfolders";

} // namespace

std::wstring toEngine(const Path &path)
{
    const std::u32string text = path.u32string();
    return {text.begin(), text.end()};
}

// Compares whole path components, so `/data/ab` is not within `/data/a`. An empty `outer` holds
// every path. Links are not resolved.
bool isWithin(const Path &inner, const Path &outer)
{
    return std::ranges::mismatch(inner, outer).in2 == outer.end();
}

bool isOwn(const Path &item)
{
    return item == kOwnFolder || item == KELDO_STAGING_FOLDER;
}

bool isUtf8(const std::string &text)
{
    // Qt replaces bytes that it cannot decode, so malformed text comes back changed: a lone 0xE9
    // returns as the three bytes of U+FFFD. Plain ASCII skips the round trip.
    return std::ranges::all_of(text, isAscii) || QString::fromStdString(text).toStdString() == text;
}

const char *whyUnusable(const std::string &name)
{
    if (name.find('\\') != name.npos)
        return "its name holds a backslash";
    if (!isUtf8(name))
        return "its name is not in UTF-8";
    return nullptr;
}

Kind kindOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return Kind::File;
    if (S_ISDIR(mode))
        return Kind::Folder;
    return S_ISLNK(mode) ? Kind::Link : Kind::Other;
}

Kind kindOf(const Path &path)
{
    struct stat status = {};
    if (::lstat(path.c_str(), &status) == 0)
        return kindOfMode(status.st_mode);
    // A missing parent, or one that is a file, leaves nothing there either.
    return errno == ENOENT || errno == ENOTDIR ? Kind::Absent : Kind::Unknown;
}

Listing::Listing(Path folder) : m_folder(std::move(folder))
{
    DIR *const listing = ::opendir(m_folder.c_str());
    if (!listing) {
        // A folder that is not there leaves an empty listing, so each name in it is `Absent`. Any
        // other failure, such as a denied permission, sends each lookup to the disk.
        m_isListed = errno == ENOENT;
        return;
    }
    errno = 0;
    while (const dirent *entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            m_kinds.emplace(name, kindOf(entry->d_type, name));
        // The null that ends the loop means either the end or an error, and only `errno` tells
        // them apart. Looking up a kind may have set it, so it is cleared before each read.
        errno = 0;
    }
    m_isListed = errno == 0;
    ::closedir(listing);
    // Half a listing would make the names not yet read pass for absent ones.
    if (!m_isListed)
        m_kinds.clear();
}

Kind Listing::kindOf(const std::string &name) const
{
    if (!m_isListed)
        return syncfolders::kindOf(m_folder / name);
    const auto found = m_kinds.find(name);
    return found == m_kinds.end() ? Kind::Absent : found->second;
}

/// The listing's type answers without a look at the disk, where the file system gives it.
Kind Listing::kindOf(unsigned char type, std::string_view name) const
{
    return type == DT_UNKNOWN ? syncfolders::kindOf(m_folder / name) : kindOfMode(DTTOIF(type));
}

// With `a` and `b` in one and `b` and `c` in the other, the first loop visits `a` and `b`, and the
// second only `c`.
void forEachName(const Listing &one, const Listing &other,
                 const std::function<void(const std::string &, Kind, Kind)> &visit)
{
    for (const auto &[name, kind] : one.entries())
        visit(name, kind, other.kindOf(name));
    for (const auto &[name, kind] : other.entries()) {
        if (!one.entries().contains(name))
            visit(name, one.kindOf(name), kind);
    }
}

const char *whyPassedOver(Kind one, Kind other)
{
    for (const Kind kind : {one, other}) {
        if (kind == Kind::Link)
            return "it is a link";
        if (kind == Kind::Other)
            return "it is a special file";
    }
    return nullptr;
}

bool differInKind(Kind one, Kind other)
{
    const auto isFileOrFolder = [](Kind kind) {
        return kind == Kind::File || kind == Kind::Folder;
    };
    return one != other && isFileOrFolder(one) && isFileOrFolder(other);
}

Side::Side(Path root, Route route) : m_root(std::move(root))
{
    const uint32_t result = route == Nas
                                ? logInToServedFolder()
                                : open(MELKO_CONNECTION_TYPE_LOCAL, toEngine(m_root), {}, {});
    if (result != ERROR_SUCCESS) {
        // The destructor does not run for an object whose constructor throws, so a server already
        // started is stopped here.
        close();
        throw std::runtime_error(m_root.string() + ": " + inWords(result));
    }
    TolvaGetConnectionPathName(m_connection, m_engineRoot);
}

Side::~Side()
{
    close();
}

/// The root's parent plays the NAS, and the root is one of its shares.
uint32_t Side::logInToServedFolder()
{
    const std::wstring password = QUuid::createUuid().toString().toStdWString();
    const std::wstring parent = toEngine(m_root.parent_path());
    if (const uint32_t result =
            KeldoServeFolder(kHost, kPort, parent.c_str(), kUser, password.c_str()))
        return result;
    // Set before the connection is opened, so that `close` also stops the server when opening
    // fails.
    m_isServed = true;

    QUrl url;
    url.setScheme("http");
    url.setHost(QString::fromWCharArray(kHost));
    url.setPort(kPort);
    url.setPath(QString::fromStdString('/' + m_root.filename().string()));
    const std::wstring address = url.toString(QUrl::FullyEncoded).toStdWString();
    return open(MELKO_CONNECTION_TYPE_PORTLEX, address, kUser, password.c_str());
}

uint32_t Side::open(uint32_t type, const std::wstring &path, LPCTSTR user, LPCTSTR password)
{
    // What is left out concerns proxies, and who the client and the NAS are.
    return TolvaOpenConnection(type, 0, path.c_str(), user, password, {}, {}, {}, {}, {}, {}, {},
                               {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, &m_connection, {},
                               {});
}

void Side::close()
{
    TolvaCloseConnection(&m_connection, false);
    if (m_isServed)
        KeldoStopServing(kHost, kPort);
}

std::wstring Side::enginePath(const Path &item) const
{
    return item.empty() ? m_engineRoot : m_engineRoot + L'/' + toEngine(item);
}

// The slash keeps a sibling out: `/data/ab` does not belong to the root `/data/a`.
bool Side::holds(std::wstring_view enginePath) const
{
    return enginePath == m_engineRoot || enginePath.starts_with(m_engineRoot + L'/');
}

// The path must be one that `holds` accepts, as the root's length is cut off unchecked. Below
// `/data/a`, `/data/a/x/y/` gives `x/y`, and the root itself gives the empty path.
Path Side::itemAt(std::wstring_view enginePath) const
{
    enginePath.remove_prefix(m_engineRoot.size());
    while (enginePath.starts_with(L'/'))
        enginePath.remove_prefix(1);
    if (enginePath.ends_with(L'/'))
        enginePath.remove_suffix(1);
    return std::u32string(enginePath.begin(), enginePath.end());
}

} // namespace syncfolders
