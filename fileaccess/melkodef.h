#pragma once

/// The records, flags and result codes of the file-access interface.
///
/// The records cross the library boundary, so their layout is fixed. Their strings are terminated
/// UTF-32; their times are seconds since 1970-01-01 UTC.

#include <cstddef>
#include <cstdint>

using HANDLE = void *;
using LPCTSTR = const wchar_t *;

// ---- Result codes -------------------------------------------------------------------------------

inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_PATH_NOT_FOUND = 3; ///< A parent or an expected folder is missing.
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;  ///< Also: whether the item exists is unknown.
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_INVALID_ACCESS = 12; ///< A path exists in another letter case.
inline constexpr uint32_t ERROR_INVALID_DATA = 13;   ///< The item has another time or size.
inline constexpr uint32_t ERROR_NO_MORE_FILES = 18;  ///< A listing has reached its end.
inline constexpr uint32_t ERROR_WRITE_FAULT = 29;
inline constexpr uint32_t ERROR_READ_FAULT = 30;
inline constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
inline constexpr uint32_t ERROR_WRONG_DISK = 34; ///< The NAS cannot move the item there.
inline constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
inline constexpr uint32_t ERROR_BAD_NETPATH = 53; ///< The network is up, the NAS out of reach.
inline constexpr uint32_t ERROR_FILE_EXISTS = 80;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_DISK_FULL = 112;
inline constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t ERROR_INVALID_NAME = 123;
inline constexpr uint32_t ERROR_DIR_NOT_EMPTY = 145;
inline constexpr uint32_t ERROR_BUSY = 170;
inline constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr uint32_t ERROR_CANNOT_COPY = 266;
inline constexpr uint32_t ERROR_NETWORK_UNREACHABLE = 1231; ///< No network interface is up.
inline constexpr uint32_t ERROR_REQUEST_ABORTED = 1235;     ///< The cancel flag was seen.
inline constexpr uint32_t ERROR_RETRY = 1237; ///< A transfer stopped and can be resumed.
inline constexpr uint32_t ERROR_LOGON_FAILURE = 1326;
inline constexpr uint32_t ERROR_TIMEOUT = 1460;
/// A folder on the way from a connection's root to the item is a link, which is not followed.
inline constexpr uint32_t ERROR_CANT_RESOLVE_FILENAME = 1921;
inline constexpr uint32_t MELKO_ERROR_MOVE_FAILED = 8579;
inline constexpr uint32_t MELKO_ERROR_UNKNOWN = uint32_t(-1);

// Results of the NAS backend.
inline constexpr uint32_t MELKO_ERROR_NAS_UID_MISMATCH = uint32_t(-6);
inline constexpr uint32_t MELKO_ERROR_LOGIN_PLAIN_REFUSED =
    uint32_t(-7); ///< https may fare better.
inline constexpr uint32_t MELKO_ERROR_LOGIN_NETWORK_UNREACHABLE = uint32_t(-8);
inline constexpr uint32_t MELKO_ERROR_LOGIN_BAD_NETPATH = uint32_t(-9);
inline constexpr uint32_t MELKO_ERROR_LOGIN_FAILED = uint32_t(-10);
inline constexpr uint32_t MELKO_ERROR_UPLOAD_OPEN_FAILED = uint32_t(-13);
inline constexpr uint32_t MELKO_ERROR_UPLOAD_FOLDER_NOT_FOUND = uint32_t(-14);
inline constexpr uint32_t MELKO_ERROR_UPLOAD_FAILED = uint32_t(-15);
inline constexpr uint32_t MELKO_ERROR_VERSION_UTILITY_UPGRADE = uint32_t(-19);
inline constexpr uint32_t MELKO_ERROR_PROXY_AUTH_REQ = uint32_t(-21);
inline constexpr uint32_t MELKO_ERROR_USE_ALTERNATE_ADDRESS = uint32_t(-25);
inline constexpr uint32_t MELKO_ERROR_KELDO_ZARN_NOT_EXIST = uint32_t(-29); ///< No sync package.
inline constexpr uint32_t MELKO_ERROR_NAS_MIGRATING = uint32_t(-30);
inline constexpr uint32_t MELKO_ERROR_NAS_RECOVERING = uint32_t(-31);

// Refusals whose reasons are the NAS's own; they are only told apart.
inline constexpr uint32_t MELKO_ERROR_LOGIN_REFUSED_3 = uint32_t(-3);
inline constexpr uint32_t MELKO_ERROR_LOGIN_REFUSED_4 = uint32_t(-4);
inline constexpr uint32_t MELKO_ERROR_LOGIN_REFUSED_5 = uint32_t(-5);
inline constexpr uint32_t MELKO_ERROR_LOGIN_REFUSED_11 = uint32_t(-11);
inline constexpr uint32_t MELKO_ERROR_LOGIN_REFUSED_12 = uint32_t(-12);
inline constexpr uint32_t MELKO_ERROR_LOGIN_REFUSED_18 = uint32_t(-18);
inline constexpr uint32_t MELKO_ERROR_LOGIN_REFUSED_22 = uint32_t(-22);
inline constexpr uint32_t MELKO_ERROR_LOGIN_REFUSED_23 = uint32_t(-23);
inline constexpr uint32_t MELKO_ERROR_LOGIN_REFUSED_26 = uint32_t(-26);
inline constexpr uint32_t MELKO_ERROR_UPLOAD_REFUSED_16 = uint32_t(-16);
inline constexpr uint32_t MELKO_ERROR_UPLOAD_REFUSED_32 = uint32_t(-32);

/// Whether a result says that the item is known not to exist. No other failure does.
constexpr bool isAbsent(uint32_t result)
{
    return result == ERROR_FILE_NOT_FOUND || result == ERROR_PATH_NOT_FOUND;
}

// ---- Connections --------------------------------------------------------------------------------

inline constexpr uint32_t MELKO_CONNECTION_TYPE_LOCAL = 0;
inline constexpr uint32_t MELKO_CONNECTION_TYPE_PORTLEX = 4; ///< A NAS.

// The interface knows seven schemes; its two backends report 0 and 5.
inline constexpr uint32_t MELKO_SCHEME_LOCAL = 0;
inline constexpr uint32_t MELKO_SCHEME_1 = 1;
inline constexpr uint32_t MELKO_SCHEME_2 = 2;
inline constexpr uint32_t MELKO_SCHEME_3 = 3;
inline constexpr uint32_t MELKO_SCHEME_4 = 4;
inline constexpr uint32_t MELKO_SCHEME_PORTLEX = 5;
inline constexpr uint32_t MELKO_SCHEME_6 = 6;

constexpr bool isNasScheme(uint32_t scheme)
{
    return scheme == MELKO_SCHEME_PORTLEX || scheme == MELKO_SCHEME_6;
}

constexpr bool isScheme23(uint32_t scheme)
{
    return scheme == MELKO_SCHEME_2 || scheme == MELKO_SCHEME_3;
}

inline constexpr uint32_t MELKO_OPEN_CONNECTION_FLAG_NO_PATH = 0x1; ///< The path may be empty.
inline constexpr uint32_t MELKO_OPEN_CONNECTION_FLAG_KEEP_ALIVE = 0x2;

// The kinds of a NAS's addresses.
inline constexpr uint32_t MELKO_CONNECT_TYPE_LAN = 1;
inline constexpr uint32_t MELKO_CONNECT_TYPE_WAN = 2;
inline constexpr uint32_t MELKO_CONNECT_TYPE_OTHER = 3;

// The states of an address.
inline constexpr uint32_t MELKO_ADDRESS_STATE_NEW = 0xFFFFFFFF;
inline constexpr uint32_t MELKO_ADDRESS_STATE_UNUSABLE = 0x00FFFFFF;

/// The values are the client's own; a connection only stores them.
enum _MELKO_IP_CONNECTION_TYPE : uint32_t {};

// ---- Opening files ------------------------------------------------------------------------------

/// The path is used as given, without the connection's path in front.
inline constexpr uint32_t MELKO_PATH_FLAG_ABSOLUTE = 0x1;
/// The path begins with the connection's path.
inline constexpr uint32_t MELKO_PATH_FLAG_FULL_PATH = 0x2;
/// Set by the sync engine for schemes 2 and 3.
inline constexpr uint32_t MELKO_PATH_FLAG_SCHEME23 = 0x4;

// Desired access.
inline constexpr uint32_t GENERIC_READ = 0x80000000;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000;
inline constexpr uint32_t FILE_LIST_DIRECTORY = 0x1; ///< Opens the path as a folder.

// Share modes; both backends ignore them.
inline constexpr uint32_t FILE_SHARE_READ = 0x1;
inline constexpr uint32_t FILE_SHARE_WRITE = 0x2;
inline constexpr uint32_t FILE_SHARE_DELETE = 0x4;
inline constexpr uint32_t FILE_SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Creation dispositions.
inline constexpr uint32_t MELKO_OPEN_AS_IS = 0; ///< A file: by name only, without looking.
inline constexpr uint32_t CREATE_NEW = 1;
inline constexpr uint32_t CREATE_ALWAYS = 2; ///< Empties what is there, a whole folder too.
inline constexpr uint32_t OPEN_EXISTING = 3;
inline constexpr uint32_t OPEN_ALWAYS = 4;
inline constexpr uint32_t TRUNCATE_EXISTING = 5;

inline constexpr uint32_t FILE_FLAG_BACKUP_SEMANTICS = 0x2000000; ///< Both backends ignore it.

// Seek methods.
inline constexpr uint32_t FILE_BEGIN = 0;
inline constexpr uint32_t FILE_CURRENT = 1;
inline constexpr uint32_t FILE_END = 2; ///< A positive distance counts back from the end.

// ---- Properties of files ------------------------------------------------------------------------

inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400; ///< A symbolic link to a file.
/// Of a listing entry that stands for what a listing passes over: see
/// MELKO_FILE_INFO_FLAG_PASSED_OVER.
inline constexpr uint32_t MELKO_FILE_ATTRIBUTE_PASSED_OVER = 0x80000000;
inline constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

inline constexpr uint32_t MELKO_ACCESS_RIGHT_NONE = 0;
inline constexpr uint32_t MELKO_ACCESS_RIGHT_READ = 1;
inline constexpr uint32_t MELKO_ACCESS_RIGHT_WRITE = 2;
inline constexpr uint32_t MELKO_ACCESS_RIGHT_READ_WRITE = 3; ///< The only usable one.
/// Of a connection's root: the user's home folder does not exist.
inline constexpr uint32_t MELKO_ACCESS_RIGHT_NO_HOME = 0xFFFFFFFF;
/// Of `dwCheckedAccessRight`: the NAS reported none.
inline constexpr uint32_t MELKO_ACCESS_RIGHT_NOT_REPORTED = 0xFFFFFFFF;

inline constexpr std::size_t MELKO_MAX_PATH = 4096; ///< Characters of a path field.
inline constexpr std::size_t MELKO_MAX_NAME = 260;  ///< Characters of a short text field.

inline constexpr uint32_t MELKO_FILE_INFO_FLAG_PATH = 0x1;
inline constexpr uint32_t MELKO_FILE_INFO_FLAG_FILE_NAME = 0x2;
inline constexpr uint32_t MELKO_FILE_INFO_FLAG_ALT_FILE_NAME = 0x4;
inline constexpr uint32_t MELKO_FILE_INFO_FLAG_ACCESS_RIGHT = 0x10;
inline constexpr uint32_t MELKO_FILE_INFO_FLAG_ATTRIBUTES = 0x40;
inline constexpr uint32_t MELKO_FILE_INFO_FLAG_TIME = 0x80;
inline constexpr uint32_t MELKO_FILE_INFO_FLAG_SIZE = 0x100;
inline constexpr uint32_t MELKO_FILE_INFO_FLAG_EXTRA = 0x200;
inline constexpr uint32_t MELKO_FILE_INFO_FLAG_LIST_MODE = 0x400; ///< NAS: list folders only.
inline constexpr uint32_t MELKO_FILE_INFO_FLAG_CHECK_ACCESS = 0x800;
inline constexpr uint32_t MELKO_FILE_INFO_FLAG_CHECK_ACCESS_EX = 0x1000;
inline constexpr uint32_t MELKO_FILE_INFO_FLAG_REMOTE_FLAG = 0x2000;
/// Listings: also hand out an entry for each item that they pass over otherwise (a link, a special
/// file, a name that cannot be opened), with only its attributes, which are
/// MELKO_FILE_ATTRIBUTE_PASSED_OVER, and the folder's own path. It tells that the folder holds
/// more than its listing shows.
inline constexpr uint32_t MELKO_FILE_INFO_FLAG_PASSED_OVER = 0x4000;
/// Opens of local files that ask for no attributes: the attribute word, which an open fills all the
/// same to tell a folder from a file, goes without its read-only bit, and so without the check of
/// the access rights that it takes.
inline constexpr uint32_t MELKO_FILE_INFO_FLAG_NO_ACCESS_CHECK = 0x8000;

/// One file or folder; a request fills the fields that its MELKO_FILE_INFO_FLAG_… word names.
/// Queries zero the record first, listings do not.
struct _MELKO_FILE_INFO
{
    wchar_t tszPathName[MELKO_MAX_PATH]; ///< The full path or URL; a folder's ends with '/'.
    wchar_t tszFileName[MELKO_MAX_PATH];
    wchar_t tszAltFileName[MELKO_MAX_PATH]; ///< The same as tszFileName.
    uint8_t reserved1[16];
    uint32_t dwAccessRight;
    uint8_t reserved2[4];
    uint32_t dwFileAttributes;
    uint8_t bRemoteFlag; ///< NAS listings only.
    uint8_t reserved3[3];
    uint32_t dwCheckedAccessRight; ///< NAS path queries only.
    uint8_t reserved4[4];
    int64_t llCreationTime;   ///< Local only.
    int64_t llLastAccessTime; ///< Local only.
    int64_t llLastWriteTime;
    int64_t llFileSize;
    wchar_t tszExtra[MELKO_MAX_NAME]; ///< NAS only.
    uint32_t dwExtra;                 ///< NAS only.
    uint8_t reserved5[4];
};

inline constexpr uint32_t MELKO_EXIF_FLAG_DATE_TIME_ORIGINAL = 0x1;
inline constexpr uint32_t MELKO_EXIF_FLAG_DATE_TIME = 0x2;

/// The dates of an image, as "year:month:day hour:minute:second".
struct _MELKO_FILE_EXIF_INFO
{
    wchar_t tszDateTimeOriginal[20];
    wchar_t tszDateTime[20];
};

// ---- Properties of connections ------------------------------------------------------------------

/// The addresses under which a NAS can be reached.
struct _MELKO_NAS_DOMAIN_LIST_INFO
{
    uint32_t dwLanPort;
    uint32_t dwLanSSLPort;
    uint32_t dwWanPort;
    uint32_t dwWanSSLPort;
    wchar_t tszAddress4[MELKO_MAX_NAME]; ///< The LAN address.
    wchar_t tszAddressText[2080];        ///< Not interpreted.
    wchar_t tszAddress3[MELKO_MAX_NAME]; ///< The second WAN address.
    wchar_t tszAddress5[MELKO_MAX_NAME]; ///< Not interpreted.
    wchar_t tszAddress1[MELKO_MAX_NAME]; ///< An address of another kind.
    wchar_t tszAddress2[MELKO_MAX_NAME]; ///< The first WAN address.
};

inline constexpr uint32_t MELKO_CONNECTION_INFO_FLAG_PATH = 0x1;
inline constexpr uint32_t MELKO_CONNECTION_INFO_FLAG_TYPE = 0x2;
inline constexpr uint32_t MELKO_CONNECTION_INFO_FLAG_SCHEME = 0x4;
inline constexpr uint32_t MELKO_CONNECTION_INFO_FLAG_ACCESS_RIGHT = 0x8;
inline constexpr uint32_t MELKO_CONNECTION_INFO_FLAG_SID = 0x20;
inline constexpr uint32_t MELKO_CONNECTION_INFO_FLAG_IS_ADMIN = 0x40;
inline constexpr uint32_t MELKO_CONNECTION_INFO_FLAG_UID = 0x80;
inline constexpr uint32_t MELKO_CONNECTION_INFO_FLAG_DOMAIN_LIST = 0x100;
inline constexpr uint32_t MELKO_CONNECTION_INFO_FLAG_CONTEXT_SID = 0x200;
inline constexpr uint32_t MELKO_CONNECTION_INFO_FLAG_HOST_NAME = 0x400;
inline constexpr uint32_t MELKO_CONNECTION_INFO_FLAG_PORT = 0x800; ///< Into DomainList.dwLanPort.
inline constexpr uint32_t MELKO_CONNECTION_INFO_FLAG_USE_SSL = 0x1000;
inline constexpr uint32_t MELKO_CONNECTION_INFO_FLAG_HOME_PATH = 0x2000;
inline constexpr uint32_t MELKO_CONNECTION_INFO_FLAG_NAS_VERSION = 0x4000;
inline constexpr uint32_t MELKO_CONNECTION_INFO_FLAG_VERSION = 0x8000;
inline constexpr uint32_t MELKO_CONNECTION_INFO_FLAG_NAS_STATIC_INFO = 0x10000;
inline constexpr uint32_t MELKO_CONNECTION_INFO_FLAG_IDENTITY3 = 0x20000;
inline constexpr uint32_t MELKO_CONNECTION_INFO_FLAG_PASSWORD = 0x40000; ///< Fills nothing.
inline constexpr uint32_t MELKO_CONNECTION_INFO_FLAG_COMPUTER_NAME = 0x80000;
inline constexpr uint32_t MELKO_CONNECTION_INFO_FLAG_VETO_FILES = 0x100000;
inline constexpr uint32_t MELKO_CONNECTION_INFO_FLAG_SLAVE_ID = 0x200000;
inline constexpr uint32_t MELKO_CONNECTION_INFO_FLAG_TEVO_CGI = 0x400000;

/// One connection; a request fills the fields that its MELKO_CONNECTION_INFO_FLAG_… word names.
/// The caller zeroes it first.
struct _MELKO_CONNECTION_INFO
{
    wchar_t tszPathName[MELKO_MAX_PATH];
    wchar_t tszSID[MELKO_MAX_NAME]; ///< The session id of the last login.
    wchar_t tszUID[MELKO_MAX_NAME];
    wchar_t tszSUID[MELKO_MAX_NAME];
    wchar_t tszContextSID[MELKO_MAX_NAME]; ///< The session id that the NAS client holds.
    wchar_t tszHostName[MELKO_MAX_NAME];
    wchar_t tszHomePath[MELKO_MAX_NAME];
    wchar_t tszNASVersion[MELKO_MAX_NAME];
    wchar_t tszVersionString1[MELKO_MAX_NAME];
    wchar_t tszVersionString2[MELKO_MAX_NAME];
    wchar_t tszIdentity3[MELKO_MAX_NAME];
    wchar_t tszPassword[MELKO_MAX_NAME]; ///< Never filled.
    wchar_t tszComputerName[MELKO_MAX_NAME];
    wchar_t tszSlaveID[MELKO_MAX_NAME];
    wchar_t tszVetoFiles[MELKO_MAX_PATH];
    uint32_t dwType;
    uint32_t dwScheme;
    uint32_t dwAccessRight; ///< Of the connection's root.
    uint8_t reserved1[6];
    uint8_t bIsAdmin;
    uint8_t bUseSSL;
    uint8_t bUseTevoCGI; ///< The NAS's alternative web interface is in use.
    uint8_t reserved2[3];
    wchar_t tszNASStaticInfo1[MELKO_MAX_NAME];
    wchar_t tszNASStaticInfo2[MELKO_MAX_NAME];
    uint64_t llNASStaticInfo1;
    uint64_t llNASStaticInfo2;
    _MELKO_NAS_DOMAIN_LIST_INFO DomainList;
};

/// One alternative address of a NAS.
struct _MELKO_CONNECT_ADDR_PORT
{
    uint32_t dwConnectType; ///< MELKO_CONNECT_TYPE_…
    uint32_t dwPort;
    uint32_t dwState; ///< MELKO_ADDRESS_STATE_…
    wchar_t tszAddress[MELKO_MAX_NAME];
};

inline constexpr uint32_t MELKO_NAS_INFO_FLAG_ADDRESS_LIST = 0x1;
inline constexpr uint32_t MELKO_NAS_INFO_FLAG_SSL_PORTS = 0x2;
inline constexpr uint32_t MELKO_NAS_INFO_FLAG_PORTS = 0x4;
inline constexpr uint32_t MELKO_NAS_INFO_FLAG_TUNNEL_PORT = 0x8;      ///< Set only.
inline constexpr uint32_t MELKO_NAS_INFO_FLAG_TUNNEL_HOST = 0x10;     ///< Set only.
inline constexpr uint32_t MELKO_NAS_INFO_FLAG_MERGE_ADDRESSES = 0x20; ///< Set only.
inline constexpr uint32_t MELKO_NAS_INFO_FLAG_ADDRESS_COUNT = 0x40;   ///< Get only.

/// The addressing of a NAS. The caller allocates it with room for its address pointers.
struct _MELKO_NAS_INFO
{
    wchar_t tszTunnelHost[MELKO_MAX_NAME];
    uint32_t dwLanPort;
    uint32_t dwLanSSLPort;
    uint32_t dwWanPort;
    uint32_t dwWanSSLPort;
    uint32_t dwTunnelPort;
    uint32_t dwAddressCount;
    __extension__ _MELKO_CONNECT_ADDR_PORT *pAddresses[]; ///< The caller owns the records.
};

struct _MELKO_PROXY_INFO
{
    uint32_t dwProxyType;
    uint32_t dwProxyPort;
    wchar_t tszProxyServer[MELKO_MAX_NAME];
    wchar_t tszProxyExtra[MELKO_MAX_NAME]; ///< Set by automatic proxy detection.
    uint32_t dwReserved;
    wchar_t tszProxyUser[MELKO_MAX_NAME];
    wchar_t tszProxyPassword[MELKO_MAX_NAME];
};

/// A request to the client to open a tunnel to the NAS.
struct _MELKO_TUNNEL_INFO
{
    uint8_t bCancel;    ///< The caller's cancel flag at the time of the call.
    uint32_t dwPort;    ///< Out: the tunnel's local port; 0 when there is no tunnel.
    uint64_t llContext; ///< The callback context given to MelkoReopenConnection.
};

using LPMELKO_TUNNEL_CALLBACK = void (*)(_MELKO_TUNNEL_INFO *);

// ---- Transfers ----------------------------------------------------------------------------------

inline constexpr uint32_t COPY_FILE_FAIL_IF_EXISTS = 0x1;

// Why the progress routine is called.
inline constexpr uint32_t CALLBACK_CHUNK_FINISHED = 0;
inline constexpr uint32_t CALLBACK_STREAM_SWITCH = 1; ///< A file, or a part of a group, starts.

// What it answers. NAS transfers obey it; local copies stop on the cancel flag only.
inline constexpr uint32_t PROGRESS_CONTINUE = 0;
inline constexpr uint32_t PROGRESS_CANCEL = 1;
inline constexpr uint32_t PROGRESS_STOP = 2;

/// Called on the thread that runs the transfer. In a multi-part upload `source` is the name of
/// the current part.
using LPMELKO_PROGRESS_ROUTINE = uint32_t (*)(int64_t totalSize, int64_t totalTransferred,
                                              int64_t streamSize, int64_t streamTransferred,
                                              uint32_t streamNumber, uint32_t reason, void *source,
                                              void *destination, void *context);

/// One part of a multi-part upload, owned by the caller.
struct _MELKO_MULTI_PART_FILE_INFO
{
    uint32_t dwStatus;         ///< Out: this part's result; MELKO_ERROR_UNKNOWN when it got none.
    HANDLE hFile;              ///< The open local part.
    wchar_t tszFileName[2048]; ///< Without folder.
    int64_t llFileSize;
    int64_t llLastWriteTime;
};
