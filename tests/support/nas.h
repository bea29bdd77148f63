#pragma once

/// A NAS to test against: a temporary folder, served by the NAS client.

#include "melko.h"
#include "nasscript.h"
#include "site.h"

#include <set>

inline constexpr wchar_t kNasUser[] = L"alice";
inline constexpr wchar_t kNasPassword[] = L"open-sesame";
inline constexpr uint16_t kHttpPort = 8080;
inline constexpr uint16_t kHttpsPort = 443;

/// A NAS with the share "Public", at a host of its own. When the last one goes, it fails the test
/// if a session or a clone of one is left.
class ServedNas
{
public:
    explicit ServedNas(
        const std::filesystem::path &parent = std::filesystem::temp_directory_path());
    ~ServedNas();

    /// Serves it at a further address; without one, at its own again.
    void serve(const std::wstring &atHost, uint16_t port = kHttpPort,
               LPCTSTR password = kNasPassword);
    void serve() { serve(host); }
    /// Makes every address unreachable, also in the middle of a transfer. Sessions stay good.
    void stop();

    /// The URL of a path that begins with a share, at its own address.
    std::wstring url(std::string_view path = "Public") const;
    /// Where uploads into the share are staged, out of every request's reach.
    Folder staging() const;

    const TempFolder top; ///< Its subfolders are the shares.
    const Folder share = top.subfolder("Public");
    const std::wstring host;

private:
    std::set<std::pair<std::wstring, uint16_t>> m_addresses;
};

/// The arguments of a login that tests vary.
struct NasLogin
{
    LPCTSTR user = kNasUser;
    LPCTSTR password = kNasPassword;
    uint32_t flags = 0;
    std::wstring nasUid, nasSuid; ///< Of the NAS that is expected.
    LPCTSTR appVersion = nullptr;
    std::wstring liveSid, liveSlaveId; ///< Of a session that stands in for the password.
    bool *cancel = nullptr;
};

/// An attempt to log in; it closes what it opened.
class NasConnection
{
public:
    explicit NasConnection(const std::wstring &url, const NasLogin &login = {});
    NasConnection(const NasConnection &) = delete;
    ~NasConnection();

    operator HANDLE() const { return handle; }

    /// The fields of those MELKO_CONNECTION_INFO_FLAG_…; fails the test when they cannot be had.
    std::unique_ptr<_MELKO_CONNECTION_INFO> information(uint32_t flags) const;

    HANDLE handle = nullptr;
    bool sameNas = false;
    _MELKO_PROXY_INFO proxy = {};
    _MELKO_NAS_DOMAIN_LIST_INFO domainList = {};
    uint32_t result; ///< Of the open.
};

/// The folder "Public/sync" of a NAS, and an open connection rooted there. The NAS stages uploads
/// outside it, at the top of the share.
struct NasTree
{
    explicit NasTree(const std::filesystem::path &parent = std::filesystem::temp_directory_path());

    ServedNas nas;
    const Folder folder = nas.share.subfolder("sync");
    const NasConnection connection{nas.url("Public/sync")};
    const Site site{folder, nas.url("Public/sync"), connection};
};
