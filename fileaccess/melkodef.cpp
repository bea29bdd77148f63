// Clients are compiled against these layouts; a change here breaks them.

#include "melkodef.h"

static_assert(sizeof(_MELKO_FILE_INFO) == 50272);
static_assert(offsetof(_MELKO_FILE_INFO, tszFileName) == 0x4000);
static_assert(offsetof(_MELKO_FILE_INFO, tszAltFileName) == 0x8000);
static_assert(offsetof(_MELKO_FILE_INFO, dwAccessRight) == 0xC010);
static_assert(offsetof(_MELKO_FILE_INFO, dwFileAttributes) == 0xC018);
static_assert(offsetof(_MELKO_FILE_INFO, bRemoteFlag) == 0xC01C);
static_assert(offsetof(_MELKO_FILE_INFO, dwCheckedAccessRight) == 0xC020);
static_assert(offsetof(_MELKO_FILE_INFO, llCreationTime) == 0xC028);
static_assert(offsetof(_MELKO_FILE_INFO, llLastAccessTime) == 0xC030);
static_assert(offsetof(_MELKO_FILE_INFO, llLastWriteTime) == 0xC038);
static_assert(offsetof(_MELKO_FILE_INFO, llFileSize) == 0xC040);
static_assert(offsetof(_MELKO_FILE_INFO, tszExtra) == 0xC048);
static_assert(offsetof(_MELKO_FILE_INFO, dwExtra) == 0xC458);

static_assert(sizeof(_MELKO_CONNECTION_INFO) == 61944);
static_assert(offsetof(_MELKO_CONNECTION_INFO, tszSID) == 0x4000);
static_assert(offsetof(_MELKO_CONNECTION_INFO, tszUID) == 0x4410);
static_assert(offsetof(_MELKO_CONNECTION_INFO, tszSUID) == 0x4820);
static_assert(offsetof(_MELKO_CONNECTION_INFO, tszContextSID) == 0x4C30);
static_assert(offsetof(_MELKO_CONNECTION_INFO, tszHostName) == 0x5040);
static_assert(offsetof(_MELKO_CONNECTION_INFO, tszHomePath) == 0x5450);
static_assert(offsetof(_MELKO_CONNECTION_INFO, tszNASVersion) == 0x5860);
static_assert(offsetof(_MELKO_CONNECTION_INFO, tszVersionString1) == 0x5C70);
static_assert(offsetof(_MELKO_CONNECTION_INFO, tszVersionString2) == 0x6080);
static_assert(offsetof(_MELKO_CONNECTION_INFO, tszIdentity3) == 0x6490);
static_assert(offsetof(_MELKO_CONNECTION_INFO, tszPassword) == 0x68A0);
static_assert(offsetof(_MELKO_CONNECTION_INFO, tszComputerName) == 0x6CB0);
static_assert(offsetof(_MELKO_CONNECTION_INFO, tszSlaveID) == 0x70C0);
static_assert(offsetof(_MELKO_CONNECTION_INFO, tszVetoFiles) == 0x74D0);
static_assert(offsetof(_MELKO_CONNECTION_INFO, dwType) == 0xB4D0);
static_assert(offsetof(_MELKO_CONNECTION_INFO, dwScheme) == 0xB4D4);
static_assert(offsetof(_MELKO_CONNECTION_INFO, dwAccessRight) == 0xB4D8);
static_assert(offsetof(_MELKO_CONNECTION_INFO, bIsAdmin) == 0xB4E2);
static_assert(offsetof(_MELKO_CONNECTION_INFO, bUseSSL) == 0xB4E3);
static_assert(offsetof(_MELKO_CONNECTION_INFO, bUseTevoCGI) == 0xB4E4);
static_assert(offsetof(_MELKO_CONNECTION_INFO, tszNASStaticInfo1) == 0xB4E8);
static_assert(offsetof(_MELKO_CONNECTION_INFO, tszNASStaticInfo2) == 0xB8F8);
static_assert(offsetof(_MELKO_CONNECTION_INFO, llNASStaticInfo1) == 0xBD08);
static_assert(offsetof(_MELKO_CONNECTION_INFO, llNASStaticInfo2) == 0xBD10);
static_assert(offsetof(_MELKO_CONNECTION_INFO, DomainList) == 0xBD18);

static_assert(sizeof(_MELKO_NAS_DOMAIN_LIST_INFO) == 13536);
static_assert(offsetof(_MELKO_NAS_DOMAIN_LIST_INFO, dwLanSSLPort) == 0x0004);
static_assert(offsetof(_MELKO_NAS_DOMAIN_LIST_INFO, dwWanPort) == 0x0008);
static_assert(offsetof(_MELKO_NAS_DOMAIN_LIST_INFO, dwWanSSLPort) == 0x000C);
static_assert(offsetof(_MELKO_NAS_DOMAIN_LIST_INFO, tszAddress4) == 0x0010);
static_assert(offsetof(_MELKO_NAS_DOMAIN_LIST_INFO, tszAddressText) == 0x0420);
static_assert(offsetof(_MELKO_NAS_DOMAIN_LIST_INFO, tszAddress3) == 0x24A0);
static_assert(offsetof(_MELKO_NAS_DOMAIN_LIST_INFO, tszAddress5) == 0x28B0);
static_assert(offsetof(_MELKO_NAS_DOMAIN_LIST_INFO, tszAddress1) == 0x2CC0);
static_assert(offsetof(_MELKO_NAS_DOMAIN_LIST_INFO, tszAddress2) == 0x30D0);

static_assert(sizeof(_MELKO_CONNECT_ADDR_PORT) == 1052);
static_assert(offsetof(_MELKO_CONNECT_ADDR_PORT, dwPort) == 0x004);
static_assert(offsetof(_MELKO_CONNECT_ADDR_PORT, dwState) == 0x008);
static_assert(offsetof(_MELKO_CONNECT_ADDR_PORT, tszAddress) == 0x00C);

static_assert(sizeof(_MELKO_NAS_INFO) == 1064);
static_assert(offsetof(_MELKO_NAS_INFO, dwLanPort) == 0x410);
static_assert(offsetof(_MELKO_NAS_INFO, dwLanSSLPort) == 0x414);
static_assert(offsetof(_MELKO_NAS_INFO, dwWanPort) == 0x418);
static_assert(offsetof(_MELKO_NAS_INFO, dwWanSSLPort) == 0x41C);
static_assert(offsetof(_MELKO_NAS_INFO, dwTunnelPort) == 0x420);
static_assert(offsetof(_MELKO_NAS_INFO, dwAddressCount) == 0x424);
static_assert(offsetof(_MELKO_NAS_INFO, pAddresses) == 0x428);

static_assert(sizeof(_MELKO_PROXY_INFO) == 4172);
static_assert(offsetof(_MELKO_PROXY_INFO, dwProxyPort) == 0x004);
static_assert(offsetof(_MELKO_PROXY_INFO, tszProxyServer) == 0x008);
static_assert(offsetof(_MELKO_PROXY_INFO, tszProxyExtra) == 0x418);
static_assert(offsetof(_MELKO_PROXY_INFO, dwReserved) == 0x828);
static_assert(offsetof(_MELKO_PROXY_INFO, tszProxyUser) == 0x82C);
static_assert(offsetof(_MELKO_PROXY_INFO, tszProxyPassword) == 0xC3C);

static_assert(sizeof(_MELKO_FILE_EXIF_INFO) == 160);
static_assert(offsetof(_MELKO_FILE_EXIF_INFO, tszDateTime) == 0x50);

static_assert(sizeof(_MELKO_MULTI_PART_FILE_INFO) == 8224);
static_assert(offsetof(_MELKO_MULTI_PART_FILE_INFO, hFile) == 0x0008);
static_assert(offsetof(_MELKO_MULTI_PART_FILE_INFO, tszFileName) == 0x0010);
static_assert(offsetof(_MELKO_MULTI_PART_FILE_INFO, llFileSize) == 0x2010);
static_assert(offsetof(_MELKO_MULTI_PART_FILE_INFO, llLastWriteTime) == 0x2018);

static_assert(sizeof(_MELKO_TUNNEL_INFO) == 16);
static_assert(offsetof(_MELKO_TUNNEL_INFO, dwPort) == 4);
static_assert(offsetof(_MELKO_TUNNEL_INFO, llContext) == 8);
