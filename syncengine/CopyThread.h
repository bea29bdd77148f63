#pragma once

#include "keldodlldef.h"

#include <QMutex>
#include <QObject>
#include <QWaitCondition>

/// Runs one job on the thread that the object lives on. The client moves it to a QThread, connects
/// that thread's started() to process(), and closes the job after finishJob().
class CopyThread : public QObject
{
    Q_OBJECT

public:
    /// `job` is a handle from TolvaCreateJob.
    explicit CopyThread(HANDLE job) : lpJob(static_cast<LPBACKUP_JOB>(job)) {}

    LPBACKUP_JOB lpJob;
    // For a client that waits for the job; the engine uses neither.
    QMutex mutex;
    QWaitCondition condition;

public slots:
    void process();

signals:
    void finishJob();
};
