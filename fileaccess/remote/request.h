#pragma once

/// How every request reaches the NAS, and how its outcome becomes a result.

#include "dklog.h"
#include "dkwait.h"
#include "state.h"

#include <memory>
#include <span>

class CVPortlexConnection;

namespace Portlex {

/// The result for a NAS that cannot be reached; it depends on whether the network is up.
uint32_t networkError();

/// What came of one call of the NAS client.
struct Reply
{
    uint32_t parse = PLX_PARSE_NOT_SENT;
    uint32_t status = MELKO_ERROR_UNKNOWN;
    bool wasCancelled = false;

    bool isHeard() const { return parse == PLX_PARSE_OK; }
    bool isOk() const { return isHeard() && status == PLX_STATUS_OK; }
    bool isUnreachable() const { return parse == PLX_PARSE_UNREACHABLE; }
    bool isTimedOut() const { return parse == PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL; }
    uint32_t statusOrUnknown() const { return status != 0 ? status : MELKO_ERROR_UNKNOWN; }

    /// The status when the NAS was heard, the network error when it is out of reach, and else
    /// `otherwise`.
    uint32_t result(uint32_t otherwise) const
    {
        return isHeard() ? status : isUnreachable() ? networkError() : otherwise;
    }
    uint32_t result() const { return result(statusOrUnknown()); }
    /// For an operation that tells no reason but the network.
    uint32_t bareResult() const
    {
        return isOk() ? ERROR_SUCCESS : isUnreachable() ? networkError() : MELKO_ERROR_UNKNOWN;
    }

    /// The result of a change. After a time-out it may have been made: the caller is to look.
    uint32_t changeResult(uint32_t otherwise) const
    {
        return isTimedOut() ? ERROR_TIMEOUT : result(otherwise);
    }
    /// Callers take "absent" for done, so only a NAS that was heard may say that.
    uint32_t changeResult() const
    {
        return changeResult(isAbsent(status) ? MELKO_ERROR_UNKNOWN : statusOrUnknown());
    }

    /// The result of a question.
    uint32_t answer(uint32_t otherwise) const { return ifReliable(result(otherwise)); }
    uint32_t answer() const { return ifReliable(result()); }
    /// Callers delete on "found", "absent" and "no more entries", so only a NAS that was heard to
    /// the end may say those.
    uint32_t ifReliable(uint32_t code) const;
};

/// Passes a result on. A failure is logged first, as the last argument of the line.
template <typename... Arguments>
uint32_t logIfFailed(uint32_t result, Dravik::LogFormat<Arguments..., uint32_t> line,
                     const Arguments &...arguments)
{
    if (result != ERROR_SUCCESS)
        Dravik::logError(line, arguments..., result);
    return result;
}

struct StatusResult
{
    uint32_t status;
    uint32_t result;
};

uint32_t resultFor(uint32_t status, std::span<const StatusResult> table, uint32_t otherwise);

/// When a question is asked again, and the line that says so.
struct Retry
{
    const char *line;
    int lineArgument = 0; ///< For a line that has a %d.
    bool alsoWhenDenied = false;

    /// Logs the line when the answer is yes.
    bool isDueAfter(const Reply &reply, int calls, const bool *cancel) const;
};

/// Makes a call that only reads, and makes it again while the exchange fails.
template <typename Call>
Reply repeated(const Retry &retry, const bool *cancel, Call call)
{
    Reply reply = call();
    for (int calls = 1; retry.isDueAfter(reply, calls, cancel); ++calls)
        reply = call();
    reply.wasCancelled = Dravik::isCancelled(cancel);
    return reply;
}

/// A private clone of the session, with the host and port that belong to it.
class Request
{
public:
    Request(CVPortlexConnection &connection, LPCTSTR context, bool *cancel);
    Request(const Request &) = delete;
    ~Request();

    /// False when there is no session.
    explicit operator bool() const { return m_clone; }
    void *clone() const { return m_clone; }
    LPCTSTR host() const { return m_endpoint.host.c_str(); }
    uint16_t port() const { return m_endpoint.port; }

    /// The status argument of a call, and what it holds before each.
    uint32_t *status(uint32_t preset = MELKO_ERROR_UNKNOWN)
    {
        m_preset = preset;
        return &m_status;
    }

    /// Calls `function` with the clone, host, port and context string, and then `arguments`.
    template <typename Function, typename... Arguments>
    Reply send(Function function, Arguments... arguments)
    {
        m_status = m_preset;
        const uint32_t parse = function(m_clone, host(), port(), m_context, arguments...);
        return {parse, m_status, Dravik::isCancelled(m_cancel)};
    }

    template <typename Function, typename... Arguments>
    Reply query(const Retry &retry, Function function, Arguments... arguments)
    {
        return repeated(retry, m_cancel, [&] { return send(function, arguments...); });
    }

private:
    CVPortlexConnection &m_connection;
    const LPCTSTR m_context;
    const bool *const m_cancel;
    std::shared_ptr<Session> m_session;
    Endpoint m_endpoint;
    void *m_clone = nullptr;
    uint32_t m_preset = MELKO_ERROR_UNKNOWN;
    uint32_t m_status = MELKO_ERROR_UNKNOWN;
};

/// The entries of a listing call, which the NAS client has allocated.
struct EntryList
{
    EntryList() = default;
    EntryList(const EntryList &) = delete;
    ~EntryList() { clear(); }

    void clear();
    void swap(EntryList &other);
    uint32_t size() const { return entries ? count : 0; }

    uint32_t count = 0;
    _PLX_PATH_INFORMATION **entries = nullptr;
};

/// Asks for the shares, once.
Reply listShares(Request &request, uint32_t mask, bool *cancel, EntryList &shares);

/// The interface's access right for one of the NAS client's.
uint32_t accessRightOf(uint32_t nasRight);
/// The PLX_PATH_INFO_… bits for the attributes, time, size and extra fields among file-info flags.
uint32_t requestMaskOf(uint32_t infoFlags);
/// Fills the fields that those bits stand for.
void describe(const _PLX_PATH_INFORMATION &item, uint32_t mask, _MELKO_FILE_INFO &info);
/// The same, in the order attributes, time, size, extra, but it stops after a write time that is
/// invalid, and answers false then.
bool describeUpToAnInvalidTime(const _PLX_PATH_INFORMATION &item, uint32_t mask,
                               _MELKO_FILE_INFO &info);

inline constexpr uint32_t kNameFlags =
    MELKO_FILE_INFO_FLAG_PATH | MELKO_FILE_INFO_FLAG_FILE_NAME | MELKO_FILE_INFO_FLAG_ALT_FILE_NAME;
/// Fills the path and the names that file-info flags ask for; a URL that ends with '/' has no name.
void describeNames(std::wstring_view url, uint32_t infoFlags, _MELKO_FILE_INFO &info);

} // namespace Portlex
