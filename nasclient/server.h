#pragma once

/// The served addresses and the live sessions, and what every request goes through.

#include "tree.h"

#include <QByteArray>

#include <atomic>
#include <functional>
#include <memory>

namespace NasClient {

/// A folder as it is served at one address.
struct Server
{
    std::string folder; ///< Canonical: it is the NAS's identity.
    std::wstring user;
    QByteArray passwordDigest;
    std::atomic<bool> isStopped = false;

    bool admits(PLX_TEXT name, PLX_TEXT password) const;
    void identify(_PLX_USER_UID &identity) const;
};

/// Null when nobody serves the address.
std::shared_ptr<const Server> serverAt(PLX_TEXT host, uint16_t port);

struct Session
{
    std::string folder;
    std::wstring user;
    std::wstring id;
    std::wstring slaveId;
    std::atomic<bool> isLive = true;

    bool isGoodAt(const Server &server) const
    {
        return isLive && folder == server.folder && user == server.user;
    }
};

/// What the interface's sessions and clones point to.
using SessionHandle = std::shared_ptr<Session>;

inline Session *sessionOf(void *handle)
{
    return handle ? static_cast<SessionHandle *>(handle)->get() : nullptr;
}

SessionHandle beginSession(const Server &server);
void endSession(Session &session);
/// Null unless a session with that id is good at the server.
SessionHandle findSession(const Server &server, PLX_TEXT id);

inline constexpr std::size_t kIdLength = 32;
/// kIdLength hexadecimal digits that nobody can guess.
std::string randomId();

/// The arguments that every request begins with.
struct Call
{
    void *clone;
    PLX_TEXT host;
    uint16_t port;
    const bool *cancel = nullptr;
};

/// A request that has been admitted.
struct Visit
{
    const Server &server;
    Tree tree;
    const bool *cancel;

    /// Refuses when the caller has cancelled or the address is served no more.
    void checkStillWanted() const;
};

/// Admits the request and runs `work`. Answers the parse result; `status`, which may be null for a
/// function that has none, receives 0 or the refusal that ended the work.
uint32_t answer(const Call &call, uint32_t *status, const std::function<void(const Visit &)> &work);

/// Runs `work`, which answers a parse result, and lets no exception out.
uint32_t guarded(const std::function<uint32_t()> &work);

/// Stores the text in a buffer of `length` characters, or else sets `length` to what it needs.
bool handOver(std::wstring_view text, wchar_t *buffer, uint32_t &length);

} // namespace NasClient
