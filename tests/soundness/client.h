#pragma once

/// The real client, run from its start in a traced child process.

#include "sync.h"
#include "tracer.h"

#include <string>
#include <vector>

/// One run of the client on a pair of folders. All it needs is made before the fork, so that the
/// child does no more than exec: it is the child of a process with threads, and anything else it
/// did might wait for a lock that one of them held.
class ClientRun
{
public:
    explicit ClientRun(const syncfolders::Options &options);
    ClientRun(const ClientRun &) = delete;
    ClientRun &operator=(const ClientRun &) = delete;
    ~ClientRun();

    /// Runs the client under the tracer; see traceChild. What it prints is dropped.
    Traced trace(const std::function<bool(const SystemCall &)> &onCall) const;

private:
    void exec() const;

    std::vector<std::string> m_arguments;
    std::vector<char *> m_argv;
    std::string m_sanitizerOptions;
    std::vector<char *> m_environment;
    int m_nothing;
};

/// Whether the client ran to its end, in step or not, or was killed by the tracer: it neither
/// crashed nor refused its command line.
bool isEndOrKill(const Traced &traced);
