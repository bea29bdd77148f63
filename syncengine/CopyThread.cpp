#include "CopyThread.h"

#include "keldodll.h"

void CopyThread::process()
{
    TolvaExecuteJob(lpJob);
    emit finishJob();
}
