// What a served folder says about itself as a NAS.

#include "dkstrings.h"
#include "server.h"

#include <sys/statvfs.h>

using namespace Dravik;
using namespace NasClient;

namespace {

constexpr wchar_t kModel[] = L"Keldo served folder";

/// A request whose answer is a text for the caller's buffer.
uint32_t answerWithText(const Call &call, std::wstring_view text, wchar_t *buffer, uint32_t &length)
{
    bool fits = true;
    const uint32_t result =
        answer(call, nullptr, [&](const Visit &) { fits = handOver(text, buffer, length); });
    return fits ? result : PLX_PARSE_BUFFER_TOO_SMALL;
}

} // namespace

uint32_t PLXGetUseTevoCGI(void *clone, bool *inUse)
{
    *inUse = false;
    return clone ? PLX_PARSE_OK : PLX_PARSE_NO_SESSION;
}

// The one account is at home in the whole served folder.
uint32_t PLXGetUserHomePath(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT, uint32_t length,
                            PLX_TEXT, bool *cancel, wchar_t *homePath)
{
    return answerWithText({clone, host, port, cancel}, L"/", homePath, length);
}

uint32_t VantrelGetKeldoInformation(void *clone, PLX_TEXT host, uint16_t port, bool *cancel,
                                    PLX_TEXT, bool *answered, _PLX_KELDO_INFORMATION *info)
{
    return answer({clone, host, port, cancel}, nullptr,
                  [&](const Visit &) { info->bHomeExists = *answered = true; });
}

uint32_t PLXGetVersion(PLX_TEXT host, uint16_t port, PLX_TEXT, bool, uint32_t, PLX_TEXT, PLX_TEXT,
                       PLX_TEXT, PLX_TEXT, bool *, uint32_t *status, _PLX_VERSION_INFO *version)
{
    return guarded([&] {
        if (!serverAt(host, port))
            return PLX_PARSE_UNREACHABLE;
        copyToField(version->tszVersion1, L"" KELDO_VERSION);
        copyToField(version->tszVersion2, kModel);
        *status = PLX_STATUS_OK;
        return PLX_PARSE_OK;
    });
}

uint32_t PLXGetDomainIPList(void *clone, PLX_TEXT host, uint16_t port, uint32_t, PLX_TEXT,
                            bool *cancel, _PLX_DOMAIN_IP_LIST *addresses, uint32_t *status)
{
    return answer({clone, host, port, cancel}, status, [&](const Visit &) {
        copyToField(addresses->tszLanAddress, host);
        addresses->dwLanPort = addresses->dwLanSSLPort = port;
    });
}

uint32_t PLXKeldoGetVetoFiles(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT, bool *cancel,
                              uint32_t *length, wchar_t *vetoFiles)
{
    // No name is refused: the one that staging takes cannot be given.
    return guarded([&] {
        return answerWithText({clone, host, port, cancel}, L"", vetoFiles, *length);
    });
}

// The model, the served folder, the size of its file system and the longest name that allows.
uint32_t PLXKeldoGetNASStaticInfo(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT, bool *cancel,
                                  _PLX_NAS_STATIC_INFO *info, uint32_t *status)
{
    return answer({clone, host, port, cancel}, status, [&](const Visit &visit) {
        struct statvfs disk;
        checked(::fstatvfs(visit.tree.top(), &disk));
        copyToField(info->tszText1, kModel);
        copyToField(info->tszText2, fromUtf8(visit.server.folder).value_or(L""));
        info->llNumber1 = disk.f_blocks * disk.f_frsize;
        info->llNumber2 = disk.f_namemax;
    });
}

uint32_t VantrelQueryUID(void *clone, PLX_TEXT host, uint16_t port, bool *cancel,
                         _PLX_USER_UID *identity)
{
    return answer({clone, host, port, cancel}, nullptr,
                  [&](const Visit &visit) { visit.server.identify(*identity); });
}
