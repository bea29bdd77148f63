#pragma once

/// libKeldoAPI: the NAS client. This header is all that libMelko knows of it, so any library that
/// implements it can take its place. Every function may be called from any thread.
///
/// - A function answers a parse result (PLX_PARSE_…), which tells whether the NAS was heard. Only
///   then does `status` tell what it said: 0, a PLX_ERROR_… or a PLX_STATUS_….
/// - A login yields a session, which a logout ends and frees. Requests run on clones of it.
/// - A server path begins with '/' and the name of a share.
/// - `context` is a string of the caller's that goes with a request, and `cancel` a flag that any
///   thread may set to end it. Both may be null, as may strings and time-outs.
/// - The caller zeroes a record before it is filled. Times are seconds since 1970.

#include <cstddef>
#include <cstdint>

// ---- Parse results ------------------------------------------------------------------------------

inline constexpr uint32_t PLX_PARSE_OK = 0;
inline constexpr uint32_t PLX_PARSE_NO_SESSION = 1; ///< The NAS does not know the session.
inline constexpr uint32_t PLX_PARSE_UNREACHABLE = 2;
inline constexpr uint32_t PLX_PARSE_BUSY = 3; ///< Downloads only.
inline constexpr uint32_t PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL = 4;
inline constexpr uint32_t PLX_PARSE_BUFFER_TOO_SMALL = 9; ///< The length argument holds the need.
inline constexpr uint32_t PLX_PARSE_CGI_NOT_FOUND = 10;
inline constexpr uint32_t PLX_PARSE_PROXY_AUTH_REQUIRED = 11;
inline constexpr uint32_t PLX_PARSE_EXCHANGE_FAILED = 12;
inline constexpr uint32_t PLX_PARSE_UPLOAD_REFUSED = 13; ///< PLXKeldoCheckPermission may know why.
inline constexpr uint32_t PLX_PARSE_NOT_SENT = 14;
inline constexpr uint32_t PLX_PARSE_PROBE_REFUSED = 15;

// ---- Statuses -----------------------------------------------------------------------------------

inline constexpr uint32_t PLX_STATUS_OK = 0;

// Of queries, listings, operations, downloads, plain uploads and the parts of a multi-part upload.
// They are the Win32 numbers. Only the first two say that an item does not exist.
inline constexpr uint32_t PLX_ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t PLX_ERROR_PATH_NOT_FOUND = 3;
inline constexpr uint32_t PLX_ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t PLX_ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t PLX_ERROR_CHANGED = 13; ///< The item has another time or size.
inline constexpr uint32_t PLX_ERROR_NO_MORE_ENTRIES = 18;
inline constexpr uint32_t PLX_ERROR_WRITE_FAULT = 29;
inline constexpr uint32_t PLX_ERROR_READ_FAULT = 30;
inline constexpr uint32_t PLX_ERROR_OTHER_DISK = 34;
inline constexpr uint32_t PLX_ERROR_NOT_SUPPORTED = 50;
inline constexpr uint32_t PLX_ERROR_FILE_IN_THE_WAY = 80;
inline constexpr uint32_t PLX_ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t PLX_ERROR_DISK_FULL = 112;
inline constexpr uint32_t PLX_ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t PLX_ERROR_ALREADY_EXISTS = 183;
inline constexpr uint32_t PLX_ERROR_NAME_TOO_LONG = 206;
inline constexpr uint32_t PLX_ERROR_CANCELLED = 1235;
inline constexpr uint32_t PLX_ERROR_INTERRUPTED = 1237; ///< What has arrived can be built on.

// Of logins and of the other uploads.
inline constexpr uint32_t PLX_STATUS_NONE = uint32_t(-1);
inline constexpr uint32_t PLX_STATUS_FAILED = uint32_t(-2); ///< Also: a wrong user or password.
inline constexpr uint32_t PLX_STATUS_PERMISSION_DENIED = uint32_t(-3);
inline constexpr uint32_t PLX_STATUS_FOLDER_NOT_FOUND = uint32_t(-4);
inline constexpr uint32_t PLX_OPEN_FILE_FAILED = uint32_t(-5);
inline constexpr uint32_t PLX_STATUS_DISK_FULL = uint32_t(-6);
inline constexpr uint32_t PLX_STATUS_PLAIN_REFUSED = uint32_t(-8); ///< https may fare better.
inline constexpr uint32_t PLX_STATUS_UID_MISMATCH = uint32_t(-11);
inline constexpr uint32_t PLX_STATUS_INVALID_DATA = uint32_t(-31);
inline constexpr uint32_t PLX_STATUS_USE_ALTERNATE_ADDRESS = uint32_t(-37);
inline constexpr uint32_t PLX_FILE_NAME_TOO_LONG = uint32_t(-42);
inline constexpr uint32_t PLX_CHUNK_UPLOAD_CONTINUE = uint32_t(-43);

// Refusals whose reasons are the NAS's own; they are only told apart.
inline constexpr uint32_t PLX_STATUS_REFUSED_7 = uint32_t(-7);
inline constexpr uint32_t PLX_STATUS_REFUSED_9 = uint32_t(-9);
inline constexpr uint32_t PLX_STATUS_REFUSED_10 = uint32_t(-10);
inline constexpr uint32_t PLX_STATUS_REFUSED_12 = uint32_t(-12);
inline constexpr uint32_t PLX_STATUS_REFUSED_13 = uint32_t(-13);
inline constexpr uint32_t PLX_STATUS_REFUSED_14 = uint32_t(-14);
inline constexpr uint32_t PLX_STATUS_REFUSED_17 = uint32_t(-17);
inline constexpr uint32_t PLX_STATUS_REFUSED_24 = uint32_t(-24);
inline constexpr uint32_t PLX_STATUS_REFUSED_36 = uint32_t(-36);
inline constexpr uint32_t PLX_STATUS_REFUSED_40 = uint32_t(-40);
inline constexpr uint32_t PLX_STATUS_REFUSED_44 = uint32_t(-44);

// ---- Records ------------------------------------------------------------------------------------

inline constexpr uint32_t PLX_MAX_NAME = 260;
inline constexpr uint32_t PLX_MAX_UPLOAD_ID = 2048;

/// Who a NAS is, and in which state.
struct _PLX_USER_UID
{
    uint8_t bBooting;
    uint8_t bRecovering;
    uint8_t bMigrating;
    uint8_t bKeldoLogin; ///< It offers KeldoLogin, the login of its sync package.
    uint8_t bLoginFlag;  ///< To be handed to that login.
    uint32_t dwUserType;
    wchar_t tszUID[PLX_MAX_NAME];
    wchar_t tszSUID[PLX_MAX_NAME];
    wchar_t tszThirdID[PLX_MAX_NAME];
    wchar_t tszNASVersion[2 * PLX_MAX_NAME];
};

/// A proxy that a call has detected; none when the server is empty.
struct _PLX_PROXY_INFO
{
    uint32_t dwProxyType;
    uint32_t dwProxyPort;
    wchar_t tszProxyServer[PLX_MAX_NAME];
    wchar_t tszProxyExtra[PLX_MAX_NAME];
    uint32_t dwReserved;
    wchar_t tszProxyUser[PLX_MAX_NAME];
    wchar_t tszProxyPassword[PLX_MAX_NAME];
};

struct _PLX_DOMAIN_IP_LIST
{
    wchar_t tszOtherAddress[PLX_MAX_NAME];
    wchar_t tszWanAddress1[PLX_MAX_NAME];
    wchar_t tszWanAddress2[PLX_MAX_NAME];
    wchar_t tszLanAddress[PLX_MAX_NAME];
    wchar_t tszFurtherAddress[PLX_MAX_NAME];
    wchar_t tszAddressText[8 * PLX_MAX_NAME];
    uint32_t dwLanPort;
    uint32_t dwLanSSLPort;
    uint32_t dwWanPort;
    uint32_t dwWanSSLPort;
};

struct _PLX_VERSION_INFO
{
    wchar_t tszVersion1[PLX_MAX_NAME];
    wchar_t tszVersion2[PLX_MAX_NAME];
};

struct _PLX_NAS_STATIC_INFO
{
    wchar_t tszText1[PLX_MAX_NAME];
    wchar_t tszText2[PLX_MAX_NAME];
    uint64_t llNumber1;
    uint64_t llNumber2;
};

struct _PLX_KELDO_INFORMATION
{
    uint8_t reserved[2];
    uint8_t bHomeExists;
};

// What a query or a share list asks for; with no bit, only whether the item exists.
inline constexpr uint32_t PLX_PATH_INFO_ACCESS_RIGHT = 0x1;
inline constexpr uint32_t PLX_PATH_INFO_TIME = 0x2;
inline constexpr uint32_t PLX_PATH_INFO_DIRECTORY = 0x8;
inline constexpr uint32_t PLX_PATH_INFO_SIZE = 0x10;
inline constexpr uint32_t PLX_PATH_INFO_NAME = 0x20;
inline constexpr uint32_t PLX_PATH_INFO_EXTRA = 0x40;
inline constexpr uint32_t PLX_PATH_INFO_CHECK_ACCESS = 0x80;
inline constexpr uint32_t PLX_PATH_INFO_CHECK_ACCESS_EX = 0x100;
inline constexpr uint32_t PLX_PATH_INFO_ALL = 0xFFFFFFFF;

// What the caller expects at a path. It is a hint: an item of the other kind is found too.
inline constexpr uint32_t PLX_PATH_TYPE_FILE = 1;
inline constexpr uint32_t PLX_PATH_TYPE_FOLDER = 2;
inline constexpr uint32_t PLX_PATH_TYPE_ANY = 3;

// The bits of a listing mode.
inline constexpr uint32_t PLX_LIST_FILES = 0x1;
inline constexpr uint32_t PLX_LIST_FOLDERS = 0x2;
inline constexpr uint32_t PLX_LIST_WITH_FLAG = 0x4;

inline constexpr uint32_t PLX_ACCESS_NONE = 0;
inline constexpr uint32_t PLX_ACCESS_READ = 1;
inline constexpr uint32_t PLX_ACCESS_READ_WRITE = 2;

/// The folder whose entries are the shares.
inline constexpr wchar_t PLX_SHARE_ROOT[] = L"share_root";

/// One file or folder.
struct _PLX_PATH_INFORMATION
{
    wchar_t tszName[4096];
    uint32_t dwAccessRight;
    /// Of an item that does not exist: the right to the nearest folder above it that does.
    uint32_t dwCheckedAccessRight;
    uint8_t bIsFolder;
    uint8_t reserved1;
    uint8_t bFlag; ///< The NAS's own.
    int64_t llSize;
    int64_t llModifiedTime; ///< Invalid when negative.
    uint8_t reserved2[8];
    uint32_t dwExtra;               ///< The NAS's own.
    wchar_t tszExtra[PLX_MAX_NAME]; ///< The NAS's own.
};

/// One part of a multi-part upload.
struct _PLX_MULTI_PART_FILE_INFO
{
    uint32_t dwStatus; ///< Out; left as it is for a part whose turn never came.
    void *hFile;
    wchar_t tszFileName[2048];
    int64_t llFileSize;
    int64_t llLastWriteTime;
    uint8_t reserved[1040];
};

static_assert(sizeof(_PLX_USER_UID) == 5212);
static_assert(offsetof(_PLX_USER_UID, dwUserType) == 8);
static_assert(offsetof(_PLX_USER_UID, tszUID) == 12);
static_assert(offsetof(_PLX_USER_UID, tszSUID) == 1052);
static_assert(offsetof(_PLX_USER_UID, tszThirdID) == 2092);
static_assert(offsetof(_PLX_USER_UID, tszNASVersion) == 3132);
static_assert(sizeof(_PLX_PROXY_INFO) == 4172);
static_assert(offsetof(_PLX_PROXY_INFO, tszProxyServer) == 8);
static_assert(offsetof(_PLX_PROXY_INFO, tszProxyExtra) == 1048);
static_assert(sizeof(_PLX_DOMAIN_IP_LIST) == 13536);
static_assert(offsetof(_PLX_DOMAIN_IP_LIST, tszLanAddress) == 780 * sizeof(wchar_t));
static_assert(offsetof(_PLX_DOMAIN_IP_LIST, tszAddressText) == 1300 * sizeof(wchar_t));
static_assert(offsetof(_PLX_DOMAIN_IP_LIST, dwLanPort) == 13520);
static_assert(sizeof(_PLX_VERSION_INFO) == 2080);
static_assert(offsetof(_PLX_NAS_STATIC_INFO, llNumber1) == 2080);
static_assert(offsetof(_PLX_NAS_STATIC_INFO, llNumber2) == 2088);
static_assert(offsetof(_PLX_KELDO_INFORMATION, bHomeExists) == 2);
static_assert(sizeof(_PLX_PATH_INFORMATION) == 17472);
static_assert(offsetof(_PLX_PATH_INFORMATION, dwAccessRight) == 0x4000);
static_assert(offsetof(_PLX_PATH_INFORMATION, dwCheckedAccessRight) == 0x4004);
static_assert(offsetof(_PLX_PATH_INFORMATION, bIsFolder) == 0x4008);
static_assert(offsetof(_PLX_PATH_INFORMATION, bFlag) == 0x400A);
static_assert(offsetof(_PLX_PATH_INFORMATION, llSize) == 0x4010);
static_assert(offsetof(_PLX_PATH_INFORMATION, llModifiedTime) == 0x4018);
static_assert(offsetof(_PLX_PATH_INFORMATION, dwExtra) == 0x4028);
static_assert(offsetof(_PLX_PATH_INFORMATION, tszExtra) == 0x402C);
static_assert(sizeof(_PLX_MULTI_PART_FILE_INFO) == 9264);
static_assert(offsetof(_PLX_MULTI_PART_FILE_INFO, hFile) == 0x0008);
static_assert(offsetof(_PLX_MULTI_PART_FILE_INFO, tszFileName) == 0x0010);
static_assert(offsetof(_PLX_MULTI_PART_FILE_INFO, llFileSize) == 0x2010);
static_assert(offsetof(_PLX_MULTI_PART_FILE_INFO, llLastWriteTime) == 0x2018);

// ---- Progress -----------------------------------------------------------------------------------

inline constexpr uint32_t PLX_CALLBACK_CHUNK_FINISHED = 0;
inline constexpr uint32_t PLX_CALLBACK_STREAM_SWITCH = 1;

inline constexpr uint32_t PLX_STREAM_CHECK = 0; ///< Asks whether a part's source is unchanged.
inline constexpr uint32_t PLX_STREAM_DATA = 1;

inline constexpr uint32_t PLX_PROGRESS_CONTINUE = 0;
inline constexpr uint32_t PLX_PROGRESS_CANCEL = 1; ///< As the cancel flag.
inline constexpr uint32_t PLX_PROGRESS_STOP = 2;   ///< The source has changed.

/// Called on the transfer's thread: when a file starts, and after each piece of it. The last call
/// comes before an upload takes its place. `source` is the name of a multi-part upload's part, and
/// otherwise null, like `destination`.
using PLX_PROGRESS_ROUTINE = uint32_t (*)(int64_t totalSize, int64_t totalTransferred,
                                          int64_t streamSize, int64_t streamTransferred,
                                          uint32_t streamNumber, uint32_t reason, void *source,
                                          void *destination, void *routineContext);

using PLX_TEXT = const wchar_t *;

extern "C" {

// ---- Start-up and the log; each answers 0 on success --------------------------------------------

/// With `enableLogFile`, lines of `debugLevel` and above go to a file in `logFolder`.
uint32_t PLXInitialization(int debugLevel, PLX_TEXT logFolder, bool enableLogFile, bool append);
uint32_t PLXUnInitialization();
uint32_t PLXUpdateDebugLevel(int level);
uint32_t PLXReOpenLogFile();
uint32_t PLXClearLog();

// ---- The probe and the logins -------------------------------------------------------------------

uint32_t PLXGetNASUserUID(PLX_TEXT host, uint16_t port, uint16_t sslPort, bool ssl, PLX_TEXT user,
                          PLX_TEXT agentName, uint32_t proxyType, PLX_TEXT proxyServer,
                          PLX_TEXT proxyUser, PLX_TEXT proxyPassword, PLX_TEXT loginStringA,
                          uint32_t *timeoutMs, bool *cancel, _PLX_USER_UID *identity,
                          _PLX_PROXY_INFO *proxy);
/// The plain login. `sid` holds `sidLength` characters and receives the session's id.
uint32_t PLXLogin(PLX_TEXT host, uint16_t port, PLX_TEXT user, PLX_TEXT password, bool ssl,
                  PLX_TEXT computerName, PLX_TEXT userUid, PLX_TEXT agentName, uint32_t deviceType,
                  uint32_t sidLength, uint32_t proxyType, PLX_TEXT proxyServer, PLX_TEXT proxyUser,
                  PLX_TEXT proxyPassword, PLX_TEXT loginStringA, PLX_TEXT loginStringB,
                  bool *cancel, uint32_t *timeoutMs, wchar_t *sid, bool *isAdmin, uint32_t *status,
                  void **session, _PLX_PROXY_INFO *proxy);
/// The login of the sync package. With `activate` set, KeldoActivateSid is to follow and the
/// session has a slave id. PLX_STATUS_USE_ALTERNATE_ADDRESS comes with `addresses`.
uint32_t KeldoLogin(PLX_TEXT host, uint16_t port, PLX_TEXT user, PLX_TEXT password, bool ssl,
                    PLX_TEXT computerName, PLX_TEXT userUid, PLX_TEXT agentName,
                    uint32_t deviceType, uint32_t sidLength, uint32_t proxyType,
                    PLX_TEXT proxyServer, PLX_TEXT proxyUser, PLX_TEXT proxyPassword,
                    PLX_TEXT loginStringA, PLX_TEXT loginStringB, bool *cancel, uint32_t *timeoutMs,
                    bool loginFlag, wchar_t *sid, bool *isAdmin, bool *activate, uint32_t *status,
                    void **session, _PLX_PROXY_INFO *proxy, _PLX_DOMAIN_IP_LIST *addresses);
/// Confirms that the session is live, and so the one with the id `sid` unless that is empty.
uint32_t KeldoActivateSid(PLX_TEXT host, uint16_t port, void *session, PLX_TEXT sid,
                          uint32_t *status);
/// Logs in without a password, on the strength of a live session's id and slave id.
uint32_t KeldoActivateSid2(PLX_TEXT host, uint16_t port, bool ssl, PLX_TEXT liveSid,
                           PLX_TEXT liveSlaveId, PLX_TEXT agentName, PLX_TEXT computerName,
                           uint32_t sidLength, uint32_t proxyType, PLX_TEXT proxyServer,
                           PLX_TEXT proxyUser, PLX_TEXT proxyPassword, PLX_TEXT loginStringA,
                           bool loginFlag, uint32_t *status, wchar_t *sid, bool *isAdmin,
                           void **session);
uint32_t PLXGetSlaveID(void *session, uint32_t *length, wchar_t *slaveId);
/// Frees the session whatever it answers. Without `entirely` a NAS may remember the slave id.
uint32_t PLXLogout(PLX_TEXT host, uint16_t port, bool entirely, void *session);
uint32_t KeldoLogout(PLX_TEXT host, uint16_t port, bool entirely, void *session);

// ---- Sessions and proxies; nothing is sent ------------------------------------------------------

/// `*clone` becomes null when there is no session.
uint32_t PLXCloneAuthContext(void *session, void **clone);
uint32_t PLXFreeAuthContext(void *clone);
/// Whether a request on the clone has detected a proxy.
bool PLXAutoProxyContextUpdate(void *clone);
/// Hands that proxy to the session, and describes it.
bool PLXSetAutoProxyContext(void *session, void *clone, _PLX_PROXY_INFO *proxy);
uint32_t PLXSetProxyContext(void *session, uint32_t type, uint32_t port, PLX_TEXT server,
                            PLX_TEXT extra, PLX_TEXT user, PLX_TEXT password);
uint32_t PLXUpdateTeamFolderInfo(void *session, int count, PLX_TEXT *names, PLX_TEXT *paths,
                                 PLX_TEXT *third);

// ---- Information --------------------------------------------------------------------------------

/// Answers 0 or a PLX_ERROR_…; with PLX_ERROR_INSUFFICIENT_BUFFER `length` holds the need.
uint32_t PLXGetSid(void *clone, uint32_t *length, wchar_t *sid);
uint32_t PLXGetUseTevoCGI(void *clone, bool *inUse);
uint32_t PLXGetUserHomePath(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT user,
                            uint32_t length, PLX_TEXT context, bool *cancel, wchar_t *homePath);
uint32_t PLXGetVersion(PLX_TEXT host, uint16_t port, PLX_TEXT agentName, bool ssl,
                       uint32_t proxyType, PLX_TEXT proxyServer, PLX_TEXT proxyUser,
                       PLX_TEXT proxyPassword, PLX_TEXT loginStringA, bool *cancel,
                       uint32_t *status, _PLX_VERSION_INFO *version);
uint32_t PLXGetDomainIPList(void *clone, PLX_TEXT host, uint16_t port, uint32_t reserved,
                            PLX_TEXT context, bool *cancel, _PLX_DOMAIN_IP_LIST *addresses,
                            uint32_t *status);
/// The names that the NAS does not accept.
uint32_t PLXKeldoGetVetoFiles(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT context,
                              bool *cancel, uint32_t *length, wchar_t *vetoFiles);
uint32_t PLXKeldoGetNASStaticInfo(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT context,
                                  bool *cancel, _PLX_NAS_STATIC_INFO *info, uint32_t *status);
uint32_t VantrelQueryUID(void *clone, PLX_TEXT host, uint16_t port, bool *cancel,
                         _PLX_USER_UID *identity);
uint32_t VantrelGetKeldoInformation(void *clone, PLX_TEXT host, uint16_t port, bool *cancel,
                                    PLX_TEXT context, bool *answered, _PLX_KELDO_INFORMATION *info);

// ---- Queries ------------------------------------------------------------------------------------

uint32_t PLXGetPathInformation(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT context,
                               PLX_TEXT name, PLX_TEXT folder, uint32_t mask, uint32_t pathType,
                               bool physical, bool *cancel, uint32_t *status,
                               _PLX_PATH_INFORMATION *info);
/// PLX_ERROR_PATH_NOT_FOUND when no folder is there. In "/", the name "*" or none stands for "/"
/// itself. `info` may be null.
uint32_t PLXGetFolderInformation(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT context,
                                 PLX_TEXT folder, PLX_TEXT name, uint32_t mask, bool physical,
                                 bool *cancel, uint32_t *status, _PLX_PATH_INFORMATION *info);
/// An item of the other kind is not `present`, but its status is 0.
uint32_t PLXIsPathPresent(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT context,
                          PLX_TEXT path, bool isDirectory, bool physical, bool *cancel,
                          uint32_t *status, bool *present);
uint32_t PLXIsPathDirectory(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT context,
                            PLX_TEXT path, bool *cancel, uint32_t *status, bool *isDirectory);
/// The bytes of all the files below a folder.
uint32_t PLXGetFolderSize(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT context,
                          PLX_TEXT name, PLX_TEXT folder, bool *cancel, uint32_t *status,
                          int64_t *size);
uint32_t PLXSetFileTime(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT context, PLX_TEXT name,
                        PLX_TEXT folder, int64_t lastWriteTime, bool *cancel, uint32_t *status);

// ---- Listings; the caller hands a list back to PLXFreePathInfoList ------------------------------

/// All the subfolders of `folder`, which may be PLX_SHARE_ROOT.
uint32_t PLXGetFolderList(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT context,
                          uint32_t mask, PLX_TEXT folder, bool *cancel, uint32_t *status,
                          uint32_t *count, _PLX_PATH_INFORMATION ***list);
/// One page of a folder, in a stable order; PLX_ERROR_NO_MORE_ENTRIES past its end.
///
/// The page begins at the index `*start`, which moves past it. `total` may be null. The two page
/// words are the library's bookmark: the caller sets `*pageInfo1` to 0 for a first page, and hands
/// both back for the next.
uint32_t PLXGetNodeList(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT context,
                        PLX_TEXT pattern, PLX_TEXT folder, uint32_t mode, uint32_t mask,
                        bool *cancel, uint32_t pageSize, bool more, uint32_t *status,
                        uint32_t *total, uint32_t *start, uint32_t *count, uint32_t *pageInfo1,
                        uint32_t *pageInfo2, _PLX_PATH_INFORMATION ***list);
/// Leaves `*list` null.
uint32_t PLXFreePathInfoList(uint32_t count, _PLX_PATH_INFORMATION ***list);

// ---- Operations ---------------------------------------------------------------------------------

/// PLX_ERROR_ALREADY_EXISTS says that the folder is there; for a file, PLX_ERROR_FILE_IN_THE_WAY.
uint32_t PLXCreateFolder(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT context,
                         PLX_TEXT parent, PLX_TEXT name, bool *cancel, uint32_t *status);
/// Creates an empty file where nothing is.
uint32_t PLXCreateFile(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT context, PLX_TEXT path,
                       bool *cancel, uint32_t *status);
/// Deletes a file, or a folder with all it holds.
uint32_t PLXDeletePath(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT context, PLX_TEXT path,
                       bool *cancel, uint32_t *status);
/// The same for an item that still has that kind, time and size, else PLX_ERROR_CHANGED. With
/// `orEmpty`, an empty folder is deleted whatever its time.
uint32_t PLXDeletePathwithCheckProfile(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT context,
                                       PLX_TEXT path, int64_t lastWriteTime, int64_t size,
                                       bool isDirectory, bool orEmpty, bool *cancel,
                                       uint32_t *status);
/// None of these four replaces another item: PLX_ERROR_ALREADY_EXISTS.
uint32_t PLXRenamePath(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT context, PLX_TEXT source,
                       PLX_TEXT destination, bool *cancel, uint32_t *status);
uint32_t PLXMovePath(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT context, PLX_TEXT source,
                     PLX_TEXT destination, bool *cancel, uint32_t *status);
uint32_t PLXRenamePathwithCheckProfile(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT context,
                                       PLX_TEXT source, PLX_TEXT destination, int64_t lastWriteTime,
                                       int64_t size, bool isDirectory, bool *cancel,
                                       uint32_t *status);
uint32_t PLXMovePathwithCheckProfile(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT context,
                                     PLX_TEXT source, PLX_TEXT destination, int64_t lastWriteTime,
                                     int64_t size, bool isDirectory, bool *cancel,
                                     uint32_t *status);

// ---- Transfers ----------------------------------------------------------------------------------
//
// `file` is an open QFile, or may be null for a size of 0. An upload takes its place whole or not
// at all. With a conflict name, a file that is there is first given that name, or the upload fails.

/// Uploads the file with its own size and write time.
uint32_t PLXUploadFilewithHandle(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT context,
                                 void *file, PLX_TEXT path, void *routineContext,
                                 PLX_PROGRESS_ROUTINE routine, bool overwrite, bool *cancel,
                                 uint32_t *status);
uint32_t PLXKeldoUploadandMovewithHandle(void *clone, PLX_TEXT host, uint16_t port,
                                         PLX_TEXT context, void *file, PLX_TEXT path,
                                         PLX_TEXT shareRoot, PLX_TEXT conflictName, int64_t size,
                                         int64_t lastWriteTime, void *routineContext,
                                         PLX_PROGRESS_ROUTINE routine, bool overwrite, bool *cancel,
                                         uint32_t *status);
/// No part takes its place before all have arrived. `status` is that of the first that failed.
uint32_t PLXKeldoUploadandMoveMultiPartwithHandle(void *clone, PLX_TEXT host, uint16_t port,
                                                  PLX_TEXT context,
                                                  _PLX_MULTI_PART_FILE_INFO **parts, uint32_t count,
                                                  PLX_TEXT folder, void *routineContext,
                                                  PLX_PROGRESS_ROUTINE routine, bool overwrite,
                                                  bool *cancel, uint32_t *status);
/// Begins a resumable upload, whose data the NAS keeps under the id until it is finished or
/// deleted. `answer` is 0 or a PLX_ERROR_….
uint32_t PLXGetUploadID(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT context,
                        uint32_t length, wchar_t *uploadId, PLX_TEXT shareRoot, PLX_TEXT path,
                        bool *cancel, uint32_t *status, uint32_t *answer);
/// Sends the file from `offset` on. PLX_CHUNK_UPLOAD_CONTINUE asks for another call, from the size
/// that the NAS holds. After a failure, `resume` says that the data is worth keeping and `discard`
/// that it is not.
uint32_t PLXKeldoChunckUploadwithHandle(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT context,
                                        void *file, PLX_TEXT uploadId, PLX_TEXT shareRoot,
                                        PLX_TEXT path, PLX_TEXT conflictName, int64_t offset,
                                        int64_t size, int64_t lastWriteTime, void *routineContext,
                                        PLX_PROGRESS_ROUTINE routine, bool overwrite, bool *cancel,
                                        bool *resume, bool *discard, uint32_t *status);
/// This and the next give PLX_STATUS_FOLDER_NOT_FOUND for an id that the NAS does not know.
uint32_t PLXKeldGetChunkFileSize(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT context,
                                 PLX_TEXT uploadId, PLX_TEXT shareRoot, bool *cancel, int64_t *size,
                                 uint32_t *status);
uint32_t PLXKeldoDeleteChunkFile(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT context,
                                 PLX_TEXT uploadId, PLX_TEXT shareRoot, bool *cancel,
                                 uint32_t *status);
/// `permission` becomes PLX_ERROR_ACCESS_DENIED when the user may not put that name there.
uint32_t PLXKeldoCheckPermission(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT context,
                                 PLX_TEXT folder, PLX_TEXT name, bool *cancel,
                                 uint32_t *permission);
/// Writes the file to `localPath`. With `offset`, the local file is cut to that size and continued,
/// and a cancel or a lost NAS gives PLX_ERROR_INTERRUPTED. With `size`, a file of another size
/// gives PLX_ERROR_CHANGED, as does one that changes meanwhile.
uint32_t PLXDownloadFileToHandle(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT context,
                                 PLX_TEXT path, PLX_TEXT localPath, int64_t *offset, int64_t *size,
                                 void *routineContext, PLX_PROGRESS_ROUTINE routine, bool *cancel,
                                 uint32_t *status);

} // extern "C"
