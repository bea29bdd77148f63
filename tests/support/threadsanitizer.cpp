// Qt, GLib and the C library are not instrumented, so the thread sanitizer does not see their
// locks. This tells it what they guarantee; nothing of Keldo's own is suppressed.

#include <QDeadlineTimer>
#include <QThread>

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

extern "C" const char *__tsan_default_suppressions()
{
    return "race:tzset_internal\n"
           "race:libglib-2.0.so\n"
           "race:QWaitCondition::~QWaitCondition\n";
}

// What a thread did comes before the end of a wait for it.

void QThread::start(Priority priority)
{
    static const auto qtStart = reinterpret_cast<void (*)(QThread *, Priority)>(
        ::dlsym(RTLD_NEXT, "_ZN7QThread5startENS_8PriorityE"));
    connect(this, &QThread::finished, [this] { __tsan_release(this); });
    qtStart(this, priority);
}

bool QThread::wait(QDeadlineTimer deadline)
{
    static const auto qtWait = reinterpret_cast<bool (*)(QThread *, QDeadlineTimer)>(
        ::dlsym(RTLD_NEXT, "_ZN7QThread4waitE14QDeadlineTimer"));
    const bool hasEnded = qtWait(this, deadline);
    if (hasEnded)
        __tsan_acquire(this);
    return hasEnded;
}
