#include "server.h"

#include "dkstrings.h"
#include "dkwait.h"
#include "keldoserve.h"
#include "log.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <filesystem>
#include <map>
#include <mutex>

#include <fcntl.h>

using namespace Dravik;
using namespace NasClient;

namespace {

using Address = std::pair<QString, uint16_t>;

struct Registry
{
    std::mutex mutex;
    std::map<Address, std::shared_ptr<Server>> servers;
    std::map<std::wstring, SessionHandle, std::less<>> sessions;
};

/// Never destroyed: connections that are closed at exit still log out.
Registry &registry()
{
    static Registry *const instance = new Registry;
    return *instance;
}

Address addressOf(PLX_TEXT host, uint16_t port)
{
    return {toQString(textOf(host)).toLower(), port};
}

QByteArray digestOf(const std::string &text)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256);
}

std::wstring idFrom(const std::string &text)
{
    return toWide(digestOf(text).toHex().left(kIdLength));
}

} // namespace

namespace NasClient {

bool Server::admits(PLX_TEXT name, PLX_TEXT password) const
{
    return textOf(name) == user && digestOf(toUtf8(textOf(password))) == passwordDigest;
}

void Server::identify(_PLX_USER_UID &identity) const
{
    identity.bKeldoLogin = true;
    copyToField(identity.tszUID, idFrom("uid:" + folder));
    copyToField(identity.tszSUID, idFrom("suid:" + folder));
    copyToField(identity.tszThirdID, idFrom("third:" + folder));
    copyToField(identity.tszNASVersion, L"" KELDO_VERSION);
}

std::shared_ptr<const Server> serverAt(PLX_TEXT host, uint16_t port)
{
    const Address address = addressOf(host, port);
    const std::lock_guard lock(registry().mutex);
    const auto found = registry().servers.find(address);
    return found != registry().servers.end() ? found->second : nullptr;
}

SessionHandle beginSession(const Server &server)
{
    auto session = std::make_shared<Session>();
    session->folder = server.folder;
    session->user = server.user;
    session->id = fromUtf8(randomId()).value();
    session->slaveId = fromUtf8(randomId()).value();

    const std::lock_guard lock(registry().mutex);
    registry().sessions[session->id] = session;
    return session;
}

void endSession(Session &session)
{
    session.isLive = false;
    const std::lock_guard lock(registry().mutex);
    registry().sessions.erase(session.id);
}

SessionHandle findSession(const Server &server, PLX_TEXT id)
{
    const std::lock_guard lock(registry().mutex);
    const auto found = registry().sessions.find(textOf(id));
    return found != registry().sessions.end() && found->second->isGoodAt(server) ? found->second
                                                                                 : nullptr;
}

std::string randomId()
{
    quint32 words[kIdLength / 2 / sizeof(quint32)];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex().toStdString();
}

void Visit::checkStillWanted() const
{
    if (isCancelled(cancel))
        refuse(PLX_ERROR_CANCELLED);
    if (server.isStopped)
        refuse(PLX_ERROR_INTERRUPTED);
}

uint32_t answer(const Call &call, uint32_t *status, const std::function<void(const Visit &)> &work)
{
    return guarded([&] {
        const auto server = serverAt(call.host, call.port);
        if (!server)
            return PLX_PARSE_UNREACHABLE;
        if (const Session *session = sessionOf(call.clone); !session || !session->isGoodAt(*server))
            return PLX_PARSE_NO_SESSION;

        // Opened each time: a folder that has gone is a NAS out of reach, not an empty one.
        Descriptor top = enterFolder(AT_FDCWD, server->folder);
        if (!top.isOpen()) {
            logError("The served folder cannot be opened: "
                     + QString::fromStdString(server->folder));
            return PLX_PARSE_UNREACHABLE;
        }

        uint32_t outcome = PLX_STATUS_OK;
        try {
            const Visit visit{*server, Tree(std::move(top)), call.cancel};
            visit.checkStillWanted();
            work(visit);
        } catch (const Refusal &refusal) {
            if (server->isStopped)
                return PLX_PARSE_UNREACHABLE;
            outcome = refusal.status;
        }
        if (status)
            *status = outcome;
        return status || outcome == PLX_STATUS_OK ? PLX_PARSE_OK : PLX_PARSE_NOT_SENT;
    });
}

uint32_t guarded(const std::function<uint32_t()> &work)
{
    try {
        return work();
    } catch (...) {
        return PLX_PARSE_EXCHANGE_FAILED;
    }
}

bool handOver(std::wstring_view text, wchar_t *buffer, uint32_t &length)
{
    if (text.size() >= length) {
        length = uint32_t(text.size() + 1);
        return false;
    }
    buffer[text.copy(buffer, text.size())] = L'\0';
    return true;
}

} // namespace NasClient

uint32_t KeldoServeFolder(const wchar_t *host, uint16_t port, const wchar_t *folder,
                          const wchar_t *user, const wchar_t *password)
{
    if (isEmpty(host) || port == 0 || isEmpty(folder) || isEmpty(user) || !password)
        return PLX_ERROR_INVALID_PARAMETER;
    return guarded([&] {
        std::error_code error;
        auto server = std::make_shared<Server>();
        server->folder = std::filesystem::canonical(toUtf8(folder), error);
        server->user = user;
        server->passwordDigest = digestOf(toUtf8(password));
        if (error || !std::filesystem::is_directory(server->folder, error))
            return PLX_ERROR_PATH_NOT_FOUND;

        const std::lock_guard lock(registry().mutex);
        const bool isNew = registry().servers.emplace(addressOf(host, port), server).second;
        return isNew ? PLX_STATUS_OK : PLX_ERROR_ALREADY_EXISTS;
    });
}

uint32_t KeldoStopServing(const wchar_t *host, uint16_t port)
{
    return guarded([&] {
        const std::lock_guard lock(registry().mutex);
        const auto stopped = registry().servers.extract(addressOf(host, port));
        if (!stopped)
            return PLX_ERROR_FILE_NOT_FOUND;
        stopped.mapped()->isStopped = true;
        return PLX_STATUS_OK;
    });
}
