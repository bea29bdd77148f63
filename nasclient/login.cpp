// The probe, the logins and the sessions. With no network in between, TLS, proxies and time-outs
// have nothing to act on.

#include "dkstrings.h"
#include "log.h"
#include "server.h"

using namespace Dravik;
using namespace NasClient;

namespace {

/// Where a login leaves its results.
struct Admission
{
    // Has room for sidLength characters, which must be more than kIdLength.
    wchar_t *sid;
    uint32_t sidLength;
    bool *isAdmin;
    uint32_t *status;
    // Receives a SessionHandle on the heap. The caller owns it and gives it back through a logout.
    void **session;
};

// Common to every login, which differ only in isEntitled. The return value tells whether the
// request could be handled, and *status whether the login was accepted: a refused one returns
// PLX_PARSE_OK with PLX_STATUS_FAILED and leaves sid, isAdmin and session unwritten.
uint32_t logIn(PLX_TEXT host, uint16_t port, Admission admission,
               const std::function<bool(const Server &)> &isEntitled)
{
    return guarded([&] {
        const auto server = serverAt(host, port);
        if (!server)
            return PLX_PARSE_UNREACHABLE;
        // Tested before a session begins, so that none is left behind whose id does not fit the
        // caller's buffer.
        if (admission.sidLength <= kIdLength)
            return PLX_PARSE_BUFFER_TOO_SMALL;
        if (!isEntitled(*server)) {
            logError("A login was refused at " + toQString(host));
            *admission.status = PLX_STATUS_FAILED;
            return PLX_PARSE_OK;
        }
        const SessionHandle session = beginSession(*server);
        handOver(session->id, admission.sid, admission.sidLength);
        *admission.isAdmin = false;
        *admission.session = new SessionHandle(session);
        *admission.status = PLX_STATUS_OK;
        return PLX_PARSE_OK;
    });
}

// Ends the session itself, then frees this one handle. Clones are separate handles, and each still
// has to go to PLXFreeAuthContext.
uint32_t logOut(void *handle)
{
    if (!handle)
        return PLX_PARSE_NO_SESSION;
    // Must come before the delete, since the session is found through the handle.
    endSession(*sessionOf(handle));
    delete static_cast<SessionHandle *>(handle);
    return PLX_PARSE_OK;
}

} // namespace

// Needs no account and no session: the address alone decides. Of the results, only the identity is
// filled in.
uint32_t PLXGetNASUserUID(PLX_TEXT host, uint16_t port, uint16_t, bool, PLX_TEXT, PLX_TEXT,
                          uint32_t, PLX_TEXT, PLX_TEXT, PLX_TEXT, PLX_TEXT, uint32_t *, bool *,
                          _PLX_USER_UID *identity, _PLX_PROXY_INFO *)
{
    return guarded([&] {
        const auto server = serverAt(host, port);
        if (!server)
            return PLX_PARSE_UNREACHABLE;
        server->identify(*identity);
        return PLX_PARSE_OK;
    });
}

uint32_t PLXLogin(PLX_TEXT host, uint16_t port, PLX_TEXT user, PLX_TEXT password, bool, PLX_TEXT,
                  PLX_TEXT, PLX_TEXT, uint32_t, uint32_t sidLength, uint32_t, PLX_TEXT, PLX_TEXT,
                  PLX_TEXT, PLX_TEXT, PLX_TEXT, bool *, uint32_t *, wchar_t *sid, bool *isAdmin,
                  uint32_t *status, void **session, _PLX_PROXY_INFO *)
{
    return logIn(host, port, {sid, sidLength, isAdmin, status, session},
                 [&](const Server &server) { return server.admits(user, password); });
}

uint32_t KeldoLogin(PLX_TEXT host, uint16_t port, PLX_TEXT user, PLX_TEXT password, bool, PLX_TEXT,
                    PLX_TEXT, PLX_TEXT, uint32_t, uint32_t sidLength, uint32_t, PLX_TEXT, PLX_TEXT,
                    PLX_TEXT, PLX_TEXT, PLX_TEXT, bool *, uint32_t *, bool, wchar_t *sid,
                    bool *isAdmin, bool *activate, uint32_t *status, void **session,
                    _PLX_PROXY_INFO *, _PLX_DOMAIN_IP_LIST *)
{
    // The assignment is intended: activate reports the same answer that decides the login. It
    // stays unwritten when logIn returns early, for an address that is not served or a sid buffer
    // that is too small.
    return logIn(host, port, {sid, sidLength, isAdmin, status, session},
                 [&](const Server &server) { return *activate = server.admits(user, password); });
}

// An empty sid is accepted. Any other must belong to a session that is found on the visited
// server.
uint32_t KeldoActivateSid(PLX_TEXT host, uint16_t port, void *session, PLX_TEXT sid,
                          uint32_t *status)
{
    return answer({session, host, port}, status, [&](const Visit &visit) {
        if (!isEmpty(sid) && !findSession(visit.server, sid))
            refuse(PLX_STATUS_FAILED);
    });
}

// Begins a further session on the strength of a live one, without a password. The caller proves
// itself with both the sid and the slave id of the live session, which is not ended here.
uint32_t KeldoActivateSid2(PLX_TEXT host, uint16_t port, bool, PLX_TEXT liveSid,
                           PLX_TEXT liveSlaveId, PLX_TEXT, PLX_TEXT, uint32_t sidLength, uint32_t,
                           PLX_TEXT, PLX_TEXT, PLX_TEXT, PLX_TEXT, bool, uint32_t *status,
                           wchar_t *sid, bool *isAdmin, void **session)
{
    return logIn(host, port, {sid, sidLength, isAdmin, status, session}, [&](const Server &server) {
        const SessionHandle live = findSession(server, liveSid);
        // An unknown sid gives an empty handle, so that is tested before the slave id is read.
        return live && live->slaveId == textOf(liveSlaveId);
    });
}

// Host and port are ignored, because the handle already leads to its session.
uint32_t PLXLogout(PLX_TEXT, uint16_t, bool, void *session)
{
    return logOut(session);
}

uint32_t KeldoLogout(PLX_TEXT, uint16_t, bool, void *session)
{
    return logOut(session);
}

// On entry, *length is the size of the slaveId buffer.
uint32_t PLXGetSlaveID(void *session, uint32_t *length, wchar_t *slaveId)
{
    if (!session)
        return PLX_PARSE_NO_SESSION;
    return handOver(sessionOf(session)->slaveId, slaveId, *length) ? PLX_PARSE_OK
                                                                   : PLX_PARSE_BUFFER_TOO_SMALL;
}

// Works like PLXGetSlaveID, but answers with PLX_ERROR_ codes where that one uses PLX_PARSE_
// codes.
uint32_t PLXGetSid(void *clone, uint32_t *length, wchar_t *sid)
{
    if (!clone)
        return PLX_ERROR_INVALID_HANDLE;
    return handOver(sessionOf(clone)->id, sid, *length) ? PLX_STATUS_OK
                                                        : PLX_ERROR_INSUFFICIENT_BUFFER;
}

uint32_t PLXCloneAuthContext(void *session, void **clone)
{
    *clone = session ? new (std::nothrow) SessionHandle(*static_cast<SessionHandle *>(session))
                     : nullptr;
    // A null clone means that there was no session or no memory for the copy; both give the same
    // answer.
    return *clone ? PLX_PARSE_OK : PLX_PARSE_NO_SESSION;
}

// Frees the handle without ending the session, unlike logOut. Null is accepted, as deleting it
// does nothing.
uint32_t PLXFreeAuthContext(void *clone)
{
    delete static_cast<SessionHandle *>(clone);
    return PLX_PARSE_OK;
}

bool PLXAutoProxyContextUpdate(void *)
{
    return false;
}

bool PLXSetAutoProxyContext(void *, void *, _PLX_PROXY_INFO *)
{
    return false;
}

uint32_t PLXSetProxyContext(void *session, uint32_t, uint32_t, PLX_TEXT, PLX_TEXT, PLX_TEXT,
                            PLX_TEXT)
{
    // The settings are dropped; the answer depends only on whether a session was given.
    return session ? PLX_PARSE_OK : PLX_PARSE_NO_SESSION;
}

// Every folder is reached by its own path, so the names of team folders are not needed.
uint32_t PLXUpdateTeamFolderInfo(void *session, int, PLX_TEXT *, PLX_TEXT *, PLX_TEXT *)
{
    return session ? PLX_PARSE_OK : PLX_PARSE_NO_SESSION;
}
