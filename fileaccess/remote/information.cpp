// The properties of a connection: those it holds, and those it asks the NAS for.

#include "VPortlexFile.h"
#include "login.h"

using namespace Dravik;
using namespace Portlex;

namespace {

constexpr uint32_t kRootMask = PLX_PATH_INFO_ACCESS_RIGHT | PLX_PATH_INFO_NAME;

/// The lines of one call: before it is repeated, and for a NAS out of reach with the network up
/// and down.
struct CallLines
{
    const char *retry;
    const char *badPath = nullptr;
    const char *noNetwork = nullptr;
};

constexpr CallLines kVetoLines{
    "[MelkoAPI] CVPortlexConnection::GetInformation() PLXKeldoGetVetoFiles PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL retry)"};
constexpr CallLines kStaticInfoLines{
    "[MelkoAPI] CVPortlexConnection::GetInformation() PLXKeldoGetNASStaticInfo PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL retry)"};
constexpr CallLines kDomainListLines{
    "[MelkoAPI] CVPortlexConnection::GetInformation() PLXGetDomainIPList PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL retry)",
    "[MelkoAPI] CVPortlexConnection::GetInformation() PLXGetDomainIPList::ERROR_BAD_NETPATH",
    "[MelkoAPI] CVPortlexConnection::GetInformation() PLXGetDomainIPList::ERROR_NETWORK_UNREACHABLE"};
constexpr CallLines kRootLines{
    "[MelkoAPI] CVPortlexConnection::GetInformation() PLXGetFolderInformation PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL retry)"};
constexpr CallLines kHomeFolderLines{
    "[MelkoAPI] CVPortlexConnection::GetInformation() VantrelGetKeldoInformation PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL retry)"};
constexpr CallLines kShareListLines{
    "[MelkoAPI] CVPortlexConnection::GetInformation() PLXGetFolderList PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL retry)",
    "[MelkoAPI] CVPortlexConnection::GetInformation() PLXGetFolderList::ERROR_BAD_NETPATH",
    "[MelkoAPI] CVPortlexConnection::GetInformation() PLXGetFolderList::ERROR_NETWORK_UNREACHABLE"};
constexpr CallLines kVersionLines{
    "[MelkoAPI] CVPortlexConnection::GetInformation() PLXGetVersion PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL retry)",
    "[MelkoAPI] CVPortlexConnection::GetInformation() PLXGetVersion::ERROR_BAD_NETPATH",
    "[MelkoAPI] CVPortlexConnection::GetInformation() PLXGetVersion::ERROR_NETWORK_UNREACHABLE"};
constexpr CallLines kProbeLines{
    "[MelkoAPI] CVPortlexConnection::GetInformation() PLXGetNASUserUID PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL retry)",
    "[MelkoAPI] CVPortlexConnection::GetInformation() PLXGetNASUserUID::ERROR_BAD_NETPATH",
    "[MelkoAPI] CVPortlexConnection::GetInformation() PLXGetNASUserUID::ERROR_NETWORK_UNREACHABLE"};
constexpr CallLines kHomePathLines{
    "[MelkoAPI] CVPortlexConnection::GetInformation() PLXGetUserHomePath PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL retry)",
    "[MelkoAPI] CVPortlexConnection::GetInformation() PLXGetUserHomePath::ERROR_BAD_NETPATH",
    "[MelkoAPI] CVPortlexConnection::GetInformation() PLXGetUserHomePath::ERROR_NETWORK_UNREACHABLE"};
constexpr CallLines kIdentityLines{
    "[MelkoAPI] CVPortlexConnection::GetInformation() VantrelQueryUID PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL retry)",
    "[MelkoAPI] CVPortlexConnection::GetInformation() VantrelQueryUID::ERROR_BAD_NETPATH",
    "[MelkoAPI] CVPortlexConnection::GetInformation() VantrelQueryUID::ERROR_NETWORK_UNREACHABLE"};

/// One GetInformation. Each flag leaves its outcome in the result, where the last one's stays; a
/// grave failure ends the query.
class InformationQuery
{
public:
    InformationQuery(CVPortlexConnection &connection, uint32_t flags, LPCTSTR context, bool *cancel,
                     _MELKO_CONNECTION_INFO &info)
        : m_connection(connection), m_state(connection.state()), m_flags(flags), m_context(context),
          m_cancel(cancel), m_info(info)
    {}

    uint32_t run()
    {
        copy(MELKO_CONNECTION_INFO_FLAG_PATH, m_info.tszPathName, m_state.m_strUrl);
        copy(MELKO_CONNECTION_INFO_FLAG_TYPE, m_info.dwType, m_connection.GetType());
        copy(MELKO_CONNECTION_INFO_FLAG_SCHEME, m_info.dwScheme, m_connection.GetScheme());
        copy(MELKO_CONNECTION_INFO_FLAG_SID, m_info.tszSID, m_state.m_strSID);
        copyIfKnown(MELKO_CONNECTION_INFO_FLAG_SLAVE_ID, m_info.tszSlaveID, m_state.m_strSlaveID);
        copy(MELKO_CONNECTION_INFO_FLAG_IS_ADMIN, m_info.bIsAdmin, m_state.m_bIsAdmin);
        ask(MELKO_CONNECTION_INFO_FLAG_VETO_FILES, &InformationQuery::vetoFiles);
        ask(MELKO_CONNECTION_INFO_FLAG_NAS_STATIC_INFO, &InformationQuery::staticInfo);
        ask(MELKO_CONNECTION_INFO_FLAG_TEVO_CGI, &InformationQuery::tevoCgi);
        ask(MELKO_CONNECTION_INFO_FLAG_CONTEXT_SID, &InformationQuery::contextSid);
        ask(MELKO_CONNECTION_INFO_FLAG_DOMAIN_LIST, &InformationQuery::domainList);
        ask(MELKO_CONNECTION_INFO_FLAG_ACCESS_RIGHT, m_state.m_strRootPath.empty()
                                                         ? &InformationQuery::homeAccess
                                                         : &InformationQuery::rootAccess);
        ask(MELKO_CONNECTION_INFO_FLAG_VERSION, &InformationQuery::versionStrings);
        ask(MELKO_CONNECTION_INFO_FLAG_NAS_VERSION, &InformationQuery::nasVersion);
        ask(MELKO_CONNECTION_INFO_FLAG_HOME_PATH, &InformationQuery::homePath);
        ask(MELKO_CONNECTION_INFO_FLAG_IDENTITY3, &InformationQuery::thirdId);
        ask(MELKO_CONNECTION_INFO_FLAG_UID, &InformationQuery::uids);
        copy(MELKO_CONNECTION_INFO_FLAG_HOST_NAME, m_info.tszHostName, m_state.m_strHostName);
        copy(MELKO_CONNECTION_INFO_FLAG_PORT, m_info.DomainList.dwLanPort, m_state.m_wPort);
        copy(MELKO_CONNECTION_INFO_FLAG_USE_SSL, m_info.bUseSSL, m_state.m_bUseSSL);
        copyIfKnown(MELKO_CONNECTION_INFO_FLAG_COMPUTER_NAME, m_info.tszComputerName,
                    m_state.m_strComputerName);
        // The password is never handed out.
        return isWanted(MELKO_CONNECTION_INFO_FLAG_PASSWORD) ? ERROR_SUCCESS : m_result;
    }

private:
    using Name = wchar_t[MELKO_MAX_NAME];

    bool isWanted(uint32_t flag) const { return !m_isEnded && (m_flags & flag); }

    template <typename Field, typename Value>
    void copy(uint32_t flag, Field &field, const Value &value)
    {
        if (!isWanted(flag))
            return;
        if constexpr (std::is_array_v<Field>)
            copyToField(field, value);
        else
            field = value;
        m_result = ERROR_SUCCESS;
    }

    void copyIfKnown(uint32_t flag, Name &field, const std::wstring &text)
    {
        if (!text.empty())
            copy(flag, field, text);
        else if (isWanted(flag))
            m_result = ERROR_SUCCESS;
    }

    void ask(uint32_t flag, void (InformationQuery::*step)())
    {
        if (isWanted(flag))
            (this->*step)();
    }

    Request newRequest() const { return {m_connection, m_context, m_cancel}; }
    void goOnWith(uint32_t result) { m_result = result; }
    void goOnWithFailure()
    {
        m_result = m_result != ERROR_SUCCESS ? m_result : MELKO_ERROR_UNKNOWN;
    }
    void endWith(uint32_t result);
    void endUnreachable(const CallLines &lines);
    bool endsOnNetwork(const Reply &reply, const CallLines &lines, const char *proxyLine = nullptr);

    void vetoFiles();
    void staticInfo();
    void tevoCgi();
    void contextSid();
    void domainList();
    void rootAccess();
    void homeAccess();
    Reply checkHomeFolder(Request &request);
    void versionStrings();
    void nasVersion();
    void homePath();
    void thirdId()
    {
        identity(&State::m_strThirdID, &_PLX_USER_UID::tszThirdID, m_info.tszIdentity3);
    }
    void uids();
    void identity(std::wstring State::*held, Name _PLX_USER_UID::*answered, Name &field);

    CVPortlexConnection &m_connection;
    const State m_state;
    const uint32_t m_flags;
    const LPCTSTR m_context;
    bool *const m_cancel;
    _MELKO_CONNECTION_INFO &m_info;
    uint32_t m_result = MELKO_ERROR_UNKNOWN;
    bool m_isEnded = false;
};

void InformationQuery::endWith(uint32_t result)
{
    m_result = result;
    m_isEnded = true;
}

void InformationQuery::endUnreachable(const CallLines &lines)
{
    endWith(networkError());
    if (lines.badPath)
        logError(m_result == ERROR_BAD_NETPATH ? lines.badPath : lines.noNetwork);
}

/// With `proxyLine`, also a proxy that wants a login ends the query.
bool InformationQuery::endsOnNetwork(const Reply &reply, const CallLines &lines,
                                     const char *proxyLine)
{
    const bool isHeldByProxy = proxyLine && reply.parse == PLX_PARSE_PROXY_AUTH_REQUIRED;
    if (isHeldByProxy && CVPortlexFileBase::IsNetworkAlive()) {
        logError(proxyLine);
        endWith(MELKO_ERROR_PROXY_AUTH_REQ);
    } else if (isHeldByProxy || reply.isUnreachable()) {
        endUnreachable(lines);
    }
    return m_isEnded;
}

void InformationQuery::vetoFiles()
{
    constexpr uint32_t kFirstLength = 2048;
    constexpr uint32_t kMaxLength = 1 << 20;
    constexpr int kMaxBuffers = 4;

    Request request = newRequest();
    if (!request)
        return goOnWith(MELKO_ERROR_UNKNOWN);
    std::wstring text;
    Reply reply;
    uint32_t length = kFirstLength;
    for (int buffers = 0; buffers < kMaxBuffers && length != 0 && length <= kMaxLength; ++buffers) {
        text.assign(length, L'\0');
        reply = repeated({kVetoLines.retry}, m_cancel, [&] {
            length = uint32_t(text.size());
            return request.send(PLXKeldoGetVetoFiles, m_cancel, &length, text.data());
        });
        if (reply.parse != PLX_PARSE_BUFFER_TOO_SMALL)
            break;
    }
    if (!reply.isHeard())
        return endWith(reply.result(MELKO_ERROR_UNKNOWN));
    if (textOf(text.c_str()).size() >= MELKO_MAX_PATH)
        return endWith(ERROR_INSUFFICIENT_BUFFER);
    copyToField(m_info.tszVetoFiles, text.c_str());
    goOnWith(ERROR_SUCCESS);
}

void InformationQuery::staticInfo()
{
    Request request = newRequest();
    if (!request)
        return goOnWith(MELKO_ERROR_UNKNOWN);
    _PLX_NAS_STATIC_INFO answer{};
    const Reply reply = request.query({kStaticInfoLines.retry}, PLXKeldoGetNASStaticInfo, m_cancel,
                                      &answer, request.status(PLX_STATUS_OK));
    if (!reply.isOk())
        return endWith(reply.isUnreachable() ? networkError() : MELKO_ERROR_UNKNOWN);
    copyToField(m_info.tszNASStaticInfo1, fieldText(answer.tszText1));
    copyToField(m_info.tszNASStaticInfo2, fieldText(answer.tszText2));
    m_info.llNASStaticInfo1 = answer.llNumber1;
    m_info.llNASStaticInfo2 = answer.llNumber2;
    goOnWith(ERROR_SUCCESS);
}

void InformationQuery::tevoCgi()
{
    const Request request = newRequest();
    if (bool inUse = false; request && PLXGetUseTevoCGI(request.clone(), &inUse) == PLX_PARSE_OK) {
        m_info.bUseTevoCGI = inUse;
        goOnWith(ERROR_SUCCESS);
    }
}

void InformationQuery::contextSid()
{
    const Request request = newRequest();
    if (!request)
        return;
    std::wstring sid;
    uint32_t length = PLX_MAX_NAME;
    const auto fetch = [&] {
        sid.assign(length, L'\0');
        goOnWith(PLXGetSid(request.clone(), &length, sid.data()));
    };
    fetch();
    if (m_result == PLX_ERROR_INSUFFICIENT_BUFFER && length != 0)
        fetch();
    if (m_result != ERROR_SUCCESS)
        return;
    if (textOf(sid.c_str()).size() >= MELKO_MAX_NAME)
        return goOnWith(ERROR_INSUFFICIENT_BUFFER);
    copyToField(m_info.tszContextSID, sid.c_str());
}

void InformationQuery::domainList()
{
    Request request = newRequest();
    if (!request)
        return;
    _PLX_DOMAIN_IP_LIST addresses{};
    const Reply reply = repeated({kDomainListLines.retry}, m_cancel, [&] {
        Reply once;
        once.parse = PLXGetDomainIPList(request.clone(), request.host(), request.port(), 0,
                                        m_context, m_cancel, &addresses, &once.status);
        return once;
    });
    if (endsOnNetwork(reply, kDomainListLines))
        return;
    if (!reply.isOk()) {
        logError(
            "[MelkoAPI] CVPortlexConnection::GetInformation() PLXGetDomainIPList::MELKO_ERROR_UNKNOWN");
        return endWith(MELKO_ERROR_UNKNOWN);
    }
    describeAddresses(addresses, m_info.DomainList);
    copyToField(m_info.DomainList.tszAddress5, fieldText(addresses.tszFurtherAddress));
    goOnWith(ERROR_SUCCESS);
}

void InformationQuery::rootAccess()
{
    // A share is asked for by its whole path; a folder further down by its name in its parent.
    SplitPath root = splitPath(m_state.m_strRootPath).value_or(SplitPath{L"/"});
    if (root.folder == L"/")
        root.name = withoutTrailingSlash(m_state.m_strRootPath);

    Request request = newRequest();
    if (!request)
        return endWith(MELKO_ERROR_UNKNOWN);
    _PLX_PATH_INFORMATION answer{};
    const Reply reply =
        request.query({kRootLines.retry}, PLXGetFolderInformation, root.folder.c_str(),
                      root.name.c_str(), kRootMask, false, m_cancel, request.status(), &answer);
    if (endsOnNetwork(
            reply, kShareListLines,
            "[MelkoAPI] CVPortlexConnection::GetInformation() PLXGetFolderList::MELKO_ERROR_PROXY_AUTH_REQ"))
        return;
    if (!reply.isHeard() || reply.status == PLX_ERROR_PATH_NOT_FOUND
        || reply.status == PLX_STATUS_PERMISSION_DENIED || reply.status == PLX_ERROR_CANCELLED) {
        logError(
            "[MelkoAPI] CVPortlexConnection::GetInformation() PLXGetFolderInformation::(strFolder=%s)(%d)(%d)",
            root.name, reply.parse, reply.status);
        return goOnWith(reply.statusOrUnknown());
    }
    m_info.dwAccessRight = accessRightOf(answer.dwAccessRight);
    goOnWith(ERROR_SUCCESS);
}

void InformationQuery::homeAccess()
{
    m_info.dwAccessRight = MELKO_ACCESS_RIGHT_READ_WRITE;
    Request request = newRequest();
    // Without a session nothing can be read or written, whatever an earlier flag has answered.
    if (!request)
        return goOnWithFailure();

    Reply reply = m_state.m_bKeldoSession ? checkHomeFolder(request) : Reply();
    if (m_info.dwAccessRight != MELKO_ACCESS_RIGHT_NO_HOME) {
        EntryList shares;
        reply = repeated({kShareListLines.retry}, m_cancel,
                         [&] { return listShares(request, kRootMask, m_cancel, shares); });
    }
    if (reply.isOk())
        return goOnWith(ERROR_SUCCESS);
    logError(
        "[MelkoAPI] CVPortlexConnection::GetInformation() PLXGetFolderList::(share_root)(%d)(%d)",
        reply.parse, reply.status);
    if (!endsOnNetwork(reply, kShareListLines))
        goOnWith(reply.statusOrUnknown());
}

Reply InformationQuery::checkHomeFolder(Request &request)
{
    _PLX_KELDO_INFORMATION answer{};
    bool isAnswered = false;
    const Reply reply = repeated({kHomeFolderLines.retry}, m_cancel, [&] {
        return Reply{VantrelGetKeldoInformation(request.clone(), request.host(), request.port(),
                                                m_cancel, m_context, &isAnswered, &answer)};
    });
    if (isAnswered && !answer.bHomeExists) {
        logError(
            "[MelkoAPI] CVPortlexConnection::GetInformation() VantrelGetKeldoInformation::(home folder not existed)");
        m_info.dwAccessRight = MELKO_ACCESS_RIGHT_NO_HOME;
    }
    return reply;
}

void InformationQuery::versionStrings()
{
    const State &s = m_state;
    _PLX_VERSION_INFO version;
    const Reply reply = repeated({kVersionLines.retry}, m_cancel, [&] {
        version = {};
        Reply once;
        once.parse = PLXGetVersion(s.m_strHostName.c_str(), s.m_wPort, s.m_strAgentName.c_str(),
                                   s.m_bUseSSL, s.m_dwProxyType, s.m_strProxyServer.c_str(),
                                   s.m_strProxyUser.c_str(), s.m_strProxyPassword.c_str(),
                                   s.m_strLoginExtraA.c_str(), m_cancel, &once.status, &version);
        return once;
    });
    if (endsOnNetwork(reply, kVersionLines))
        return;
    goOnWith(reply.result());
    if (!reply.isOk())
        return logError(
            "[MelkoAPI] CVPortlexConnection::GetInformation() PLXGetVersion::(m_strHostName=%s)(%d)(%d)",
            s.m_strHostName, reply.parse, m_result);
    copyToField(m_info.tszVersionString1, fieldText(version.tszVersion1));
    copyToField(m_info.tszVersionString2, fieldText(version.tszVersion2));
}

void InformationQuery::nasVersion()
{
    if (!m_state.m_strNASVer.empty())
        return copy(MELKO_CONNECTION_INFO_FLAG_NAS_VERSION, m_info.tszNASVersion,
                    m_state.m_strNASVer);

    _PLX_USER_UID answer;
    _PLX_PROXY_INFO proxy;
    const LoginRequest probe{.endpoint = m_state.endpoint(),
                             .sslPort = m_state.sslPortFor(m_state.endpoint()),
                             .user = m_state.m_strUserName.c_str(),
                             .cancel = m_cancel};
    const Reply reply = probeNas(m_state, probe, kProbeLines.retry, answer, proxy);
    m_connection.withState([&](State &state) { state.adoptProxy(proxy); });
    if (endsOnNetwork(
            reply, kProbeLines,
            "[MelkoAPI] CVPortlexConnection::GetInformation() PLXGetNASUserUID::WS_E_PROXY_REQUIRES_BASIC_AUTH"))
        return;

    const std::wstring_view version = fieldText(answer.tszNASVersion);
    const bool isOurs = !m_state.m_strUID.empty() && m_state.m_strUID == fieldText(answer.tszUID);
    if (reply.isHeard() && isOurs && !version.empty()) {
        m_connection.withState([&](State &state) { state.m_strNASVer = version; });
        return copy(MELKO_CONNECTION_INFO_FLAG_NAS_VERSION, m_info.tszNASVersion, version);
    }
    if (reply.isHeard())
        goOnWith(MELKO_ERROR_UNKNOWN);
    else
        goOnWithFailure();
    logError(
        "[MelkoAPI] CVPortlexConnection::GetInformation() PLXGetNASUserUID::(m_strHostName=%s)(%d)(%d)",
        m_state.m_strHostName, reply.parse, m_result);
}

void InformationQuery::homePath()
{
    const Request request = newRequest();
    if (!request)
        return endWith(MELKO_ERROR_UNKNOWN);
    const Reply reply = repeated({kHomePathLines.retry}, m_cancel, [&] {
        return Reply{PLXGetUserHomePath(request.clone(), request.host(), request.port(),
                                        m_state.m_strUserName.c_str(), MELKO_MAX_NAME, m_context,
                                        m_cancel, m_info.tszHomePath)};
    });
    if (endsOnNetwork(reply, kHomePathLines))
        return;
    if (reply.isHeard())
        goOnWith(isEmpty(m_info.tszHomePath) ? ERROR_PATH_NOT_FOUND : ERROR_SUCCESS);
    else
        goOnWithFailure();
    if (m_result != ERROR_SUCCESS)
        logError(
            "[MelkoAPI] CVPortlexConnection::GetInformation() PLXGetUserHomePath::(m_strUserName=%s)(%d)(%d)",
            m_state.m_strUserName, reply.parse, m_result);
}

void InformationQuery::uids()
{
    copyIfKnown(MELKO_CONNECTION_INFO_FLAG_UID, m_info.tszSUID, m_state.m_strSUID);
    identity(&State::m_strUID, &_PLX_USER_UID::tszUID, m_info.tszUID);
}

/// One of the NAS's identity strings; it is asked for only until it is known.
void InformationQuery::identity(std::wstring State::*held, Name _PLX_USER_UID::*answered,
                                Name &field)
{
    goOnWith(ERROR_SUCCESS);
    if (!(m_state.*held).empty()) {
        copyToField(field, m_state.*held);
        return;
    }

    const Request request = newRequest();
    if (!request)
        return endWith(MELKO_ERROR_UNKNOWN);
    _PLX_USER_UID answer{};
    const Reply reply = repeated({kIdentityLines.retry}, m_cancel, [&] {
        return Reply{
            VantrelQueryUID(request.clone(), request.host(), request.port(), m_cancel, &answer)};
    });
    if (endsOnNetwork(reply, kIdentityLines))
        return;
    if (!reply.isHeard()) {
        logError(
            "[MelkoAPI] CVPortlexConnection::GetInformation() VantrelQueryUID::MELKO_ERROR_UNKNOWN(%d)",
            reply.parse);
        return endWith(MELKO_ERROR_UNKNOWN);
    }
    if (!isEmpty(answer.*answered)) {
        copyToField(field, fieldText(answer.*answered));
        m_connection.withState([&](State &state) { state.*held = field; });
    }
}

} // namespace

uint32_t CVPortlexConnection::GetInformation(uint32_t flags, LPCTSTR context, bool *cancel,
                                             _MELKO_CONNECTION_INFO &info)
{
    return InformationQuery(*this, flags, context, cancel, info).run();
}
