#include "KeepAliveThread.h"

#include "VPortlexFile.h"

using namespace Dravik;
using namespace Portlex;

void KeepAliveThread::setConext(void *connection, QWaitCondition *wait, QMutex *mutex)
{
    m_pContext = static_cast<CVPortlexConnection *>(connection);
    m_pWaitCondition = wait;
    m_pWaitMutex = mutex;
}

void KeepAliveThread::run()
{
    constexpr std::chrono::minutes kInterval{15};

    while (m_pContext && m_pContext->hasSession() && !m_pContext->m_bStopKeepAlive) {
        m_pContext->CheckSessionAlive();
        if (!m_pWaitCondition || !m_pWaitMutex) {
            m_pContext->m_bStopKeepAlive = true;
            break;
        }
        // Looked at under the mutex, so that a wake-up cannot come before the wait.
        const QMutexLocker lock(m_pWaitMutex);
        if (!m_pContext->m_bStopKeepAlive)
            m_pWaitCondition->wait(m_pWaitMutex, QDeadlineTimer(kInterval));
    }
    emit resultReady(QStringLiteral("OK"));
}

void CVPortlexConnection::endKeepAliveThread()
{
    // A re-login that the thread itself has begun cannot wait for it.
    if (QThread::currentThread() == &m_keepAliveThread)
        return;
    {
        // Only a running thread is asked to stop; otherwise the flag stays as it is.
        const QMutexLocker lock(&m_keepAliveMutex);
        if (m_keepAliveThread.isRunning()) {
            m_bStopKeepAlive = true;
            m_keepAliveWait.wakeAll();
        }
    }
    // Waited for even when it no longer counts as running: a thread that is ending still sends
    // its last signals, and the connection must not go away under them.
    m_keepAliveThread.wait();
}

uint32_t CVPortlexConnection::StartKeepAliveThread()
{
    endKeepAliveThread();
    if (m_keepAliveThread.isRunning())
        return MELKO_ERROR_UNKNOWN;
    m_bStopKeepAlive = false;
    m_keepAliveThread.start(QThread::InheritPriority);
    return m_keepAliveThread.isRunning() ? ERROR_SUCCESS : MELKO_ERROR_UNKNOWN;
}

uint32_t CVPortlexConnection::StopKeepAliveThread()
{
    endKeepAliveThread();
    if (!m_keepAliveThread.isFinished())
        return MELKO_ERROR_UNKNOWN;
    m_bStopKeepAlive = false;
    return ERROR_SUCCESS;
}

bool CVPortlexConnection::CheckSessionAlive()
{
    if (!CVPortlexFileBase::IsNetworkAlive()) {
        logError("[MelkoAPI] CVPortlexConnection::CheckSessionAlive() !IsNetworkAlive");
        return false;
    }
    EntryList shares;
    const std::wstring slaveId = state().m_strSlaveID;
    if (Request request(*this, slaveId.c_str(), nullptr); request) {
        const Reply reply = listShares(request, PLX_PATH_INFO_DIRECTORY, nullptr, shares);
        if (!reply.isOk())
            logError(
                "[MelkoAPI] CVPortlexConnection::CheckSessionAlive() PLXGetFolderList failure(share_root)(%d)",
                reply.status);
    }
    if (shares.count == 0)
        Reconnect(nullptr);
    return shares.count != 0;
}
