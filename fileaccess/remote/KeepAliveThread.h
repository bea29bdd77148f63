#pragma once

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

class CVPortlexConnection;

/// Probes a connection's session every quarter of an hour. Without a context it ends at once, and
/// a connection gives its own thread none: idle sessions are not kept alive.
class KeepAliveThread : public QThread
{
    Q_OBJECT

public:
    explicit KeepAliveThread(QObject *parent = nullptr) : QThread(parent) {}

    /// `connection` is a CVPortlexConnection; the thread sleeps on `wait` between the probes.
    void setConext(void *connection, QWaitCondition *wait, QMutex *mutex);

signals:
    /// "OK", when the thread ends.
    void resultReady(const QString &result);

protected:
    void run() override;

private:
    CVPortlexConnection *m_pContext = nullptr;
    QWaitCondition *m_pWaitCondition = nullptr;
    QMutex *m_pWaitMutex = nullptr;
};
