/*
 * Prepares the client's arguments and environment as null-terminated pointer arrays in the
 * constructor, then hands traceChild a function that execs the client with them. The pointers lead
 * into strings held by the same object, so those must stay unchanged while it lives.
 */
#include "client.h"

#include <cstdlib>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/// The client's exit status for a run that ended without being in step.
constexpr int kOutOfStep = 1;

std::vector<char *> pointersTo(std::vector<std::string> &texts)
{
    std::vector<char *> pointers;
    for (std::string &text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

ClientRun::ClientRun(const syncfolders::Options &options)
    : m_arguments{SYNCFOLDERS}, m_nothing(::open("/dev/null", O_WRONLY | O_CLOEXEC))
{
    if (options.bIsNas)
        m_arguments.emplace_back("--nas");
    if (options.confirmEmpty)
        m_arguments.emplace_back("--confirm-empty");
    if (!options.stateFolder.empty()) {
        m_arguments.emplace_back("--state");
        m_arguments.push_back(options.stateFolder);
    }
    m_arguments.push_back(options.a);
    m_arguments.push_back(options.b);
    // Comes after the last argument: a push_back could move the strings and leave the pointers
    // dangling.
    m_argv = pointersTo(m_arguments);

    // The leak checker traces the process itself, which a traced process cannot allow.
    const char *sanitizerOptions = std::getenv("ASAN_OPTIONS");
    // Later settings win, so detect_leaks=0 goes last, behind any inherited ones.
    m_sanitizerOptions =
        "ASAN_OPTIONS=" + (sanitizerOptions ? std::string(sanitizerOptions) + ':' : "")
        + "detect_leaks=0";
    for (char **entry = environ; *entry; ++entry) {
        // An inherited entry is dropped, as with two of one name either might be read.
        if (!std::string_view(*entry).starts_with("ASAN_OPTIONS="))
            m_environment.push_back(*entry);
    }
    m_environment.push_back(m_sanitizerOptions.data());
    m_environment.push_back(nullptr);
}

ClientRun::~ClientRun()
{
    ::close(m_nothing);
}

Traced ClientRun::trace(const std::function<bool(const SystemCall &)> &onCall) const
{
    return traceChild([this] { exec(); }, onCall);
}

void ClientRun::exec() const
{
    // A failed open shows here: dup2 of -1 fails. The copies stay open across exec, m_nothing does
    // not.
    if (::dup2(m_nothing, STDOUT_FILENO) < 0 || ::dup2(m_nothing, STDERR_FILENO) < 0)
        std::_Exit(kChildCannotStart);
    ::execve(m_argv[0], m_argv.data(), m_environment.data());
    // Reached when execve failed; _Exit runs none of the parent's exit handlers.
    std::_Exit(kChildCannotStart);
}

bool isEndOrKill(const Traced &traced)
{
    return traced.isKilled
           || (WIFEXITED(traced.status)
               && (WEXITSTATUS(traced.status) == EXIT_SUCCESS
                   || WEXITSTATUS(traced.status) == kOutOfStep));
}
