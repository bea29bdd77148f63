// A small client of the Keldo engine. The interesting part is sync.cpp.

#include "sync.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iomanip>
#include <iostream>
#include <utility>
#include <variant>
#include <vector>

#include <unistd.h>

using namespace syncfolders;

namespace {

constexpr char kUsage[] = R"(Usage: syncfolders [--nas] [--state DIR] [--confirm-empty] A B

Brings the folders A and B in step, both ways: new and changed files are copied, removals
are repeated, and a file changed on both sides is kept in both versions.

  --nas        reach B through the NAS backend, as a share of a served folder
  --state DIR  keep the records of the last synchronisation in DIR, outside
               both folders (default: $XDG_STATE_HOME/keldo, or
               ~/.local/state/keldo)
  --confirm-empty
               let the removals take every file of a side: without it, a run
               after every file that A or B held in step has gone from it removes
               nothing, and a folder found empty, or without its mark, is refused
  --help       show this text

Exit status: 0 in step, 1 something could not be synchronised, 2 bad usage,
128 and the signal's number when interrupted (130 for Ctrl-C).
)";

// KilledBySignal is a base to add the signal's number to: SIGINT, 2, gives 130 and SIGTERM, 15,
// gives 143.
enum ExitStatus { InStep = 0, OutOfStep = 1, BadUsage = 2, KilledBySignal = 128 };

/// The signal that interrupted the run, or 0.
volatile std::sig_atomic_t s_interrupted = 0;

/// A name from the disk must not be able to steer the terminal: its control characters, and the
/// bytes of one that is not UTF-8, show as '?'.
std::string shown(const Path &item)
{
    // An empty path is the synchronised folder itself.
    std::string text = item.empty() ? "." : item.string();
    // One bad byte costs the text all its other non-ASCII characters too, since each of their
    // bytes becomes a '?'.
    if (!isUtf8(text)) {
        std::ranges::replace_if(
            text, [](unsigned char c) { return !isAscii(c); }, '?');
    }
    // Taken as unsigned because iscntrl is undefined for a negative char other than EOF.
    std::ranges::replace_if(
        text, [](unsigned char c) { return std::iscntrl(c); }, '?');
    return text;
}

// Prints each change on a line of its own, with at most one progress line below that is erased
// before anything else is written. The changes are counted as they come, for the summary at the
// end.
class Console : public Observer
{
public:
    // When synchronise() throws, the console is destroyed before the handlers of run() start, so
    // the error message does not land on a leftover progress line.
    ~Console() override { clearProgress(); }

    void changed(const Change &change) override
    {
        // A file kept in both versions has no single direction, so cameFromA is not looked at for
        // it.
        const char *arrow = change.what == Change::KeptBoth ? "A <> B"
                            : change.cameFromA              ? "A -> B"
                                                            : "A <- B";
        clearProgress();
        // The width holds for the next item only: the word is padded to 11 columns, the name after
        // it is not.
        std::cout << arrow << "  " << std::left << std::setw(kWordWidth) << kWords[change.what]
                  << shown(change.item) << (change.isFolder ? "/\n" : "\n");
        ++m_counts[change.what];
    }

    bool working(const Path &item, std::optional<int> percent) override
    {
        if (m_isTerminal && Clock::now() >= m_nextProgress)
            showProgress((percent ? std::to_string(*percent) + "% " : "") + shown(item));
        // The signal handler only sets the flag; this answer is how the interruption reaches the
        // synchronisation, whether or not progress is shown.
        return !s_interrupted;
    }

    void summarise(const Outcome &outcome)
    {
        clearProgress();
        for (const auto &[item, reason] : outcome.passedOver)
            std::cout << "Passed over: " << shown(item) << ": " << reason << '\n';
        for (const auto &[item, reason] : outcome.problems)
            std::cerr << "Not synchronised: " << shown(item) << ": " << reason << '\n';

        // Kinds that never occurred have no entry and are left out, as in "2 added, 1 removed".
        std::string counts;
        for (const auto &[what, count] : m_counts)
            counts += (counts.empty() ? "" : ", ") + std::to_string(count) + ' ' + kWords[what];
        const std::string passedOver =
            outcome.passedOver.empty()
                ? ""
                : "; " + std::to_string(outcome.passedOver.size()) + " passed over";
        // A cancelled run is called that whatever else it found. A full line reads "In step; 1
        // passed over: 2 added."
        std::cout << (outcome.cancelled  ? "Cancelled"
                      : outcome.inStep() ? "In step"
                                         : "Not in step")
                  << passedOver << ": " << (counts.empty() ? "nothing changed" : counts) << ".\n";
    }

private:
    using Clock = std::chrono::steady_clock;
    // Indexed by Change::What, so the order must match that enum, and a new value there needs a
    // word here.
    static constexpr const char *kWords[] = {"added", "updated", "removed", "kept both"};
    static constexpr int kWordWidth = 11;

    void showProgress(const std::string &line)
    {
        // With wrapping on, a long name would run over to a second row, and clearProgress() erases
        // only the row that the cursor is on.
        constexpr char kWrapOff[] = "\033[?7l", kWrapOn[] = "\033[?7h";
        clearProgress();
        std::cout << kWrapOff << line << kWrapOn << std::flush;
        m_showsProgress = true;
        // At most ten progress lines a second, however often working() is called.
        m_nextProgress = Clock::now() + std::chrono::milliseconds(100);
    }

    void clearProgress()
    {
        // Back to the first column, then erase to the end of the row. Without a progress line
        // nothing is written, so output to a file or pipe gets no escape sequences.
        constexpr char kEraseLine[] = "\r\033[K";
        if (std::exchange(m_showsProgress, false))
            std::cout << kEraseLine << std::flush;
    }

    const bool m_isTerminal = ::isatty(STDOUT_FILENO);
    bool m_showsProgress = false;
    Clock::time_point m_nextProgress;
    std::map<Change::What, int> m_counts;
};

/// The options, or what is wrong with the arguments.
std::variant<Options, std::string> parse(const std::vector<std::string_view> &arguments)
{
    Options options;
    std::vector<Path> folders;
    // Options may stand before, between or after the folders; of a repeated --state the last one
    // counts.
    for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
        // The test for a --state at the very end must come before the branch that steps on to its
        // value, or that step would read past the arguments. The value is taken as it is, even
        // with a leading dash. A folder whose name starts with a dash has to be given as ./-name.
        if (*argument == "--nas")
            options.bIsNas = true;
        else if (*argument == "--confirm-empty")
            options.confirmEmpty = true;
        else if (*argument == "--state" && argument + 1 == arguments.end())
            return "--state needs a folder";
        else if (*argument == "--state")
            options.stateFolder = *++argument;
        else if (argument->starts_with('-'))
            return "there is no option " + std::string(*argument);
        else
            folders.emplace_back(*argument);
    }
    if (folders.size() != 2) {
        return "two folders are needed, A and B; " + std::to_string(folders.size())
               + (folders.size() == 1 ? " was" : " were") + " given";
    }
    options.a = folders[0];
    options.b = folders[1];
    return options;
}

int run(const Options &options)
try {
    Console console;
    const Outcome outcome = synchronise(options, console);
    console.summarise(outcome);
    // Both are needed: a signal that came too late to cancel anything leaves the usual status.
    if (outcome.cancelled && s_interrupted)
        return KilledBySignal + s_interrupted;
    return outcome.inStep() ? InStep : OutOfStep;
} catch (const std::filesystem::filesystem_error &failure) {
    // Its own text names the call that failed, which says nothing to a user.
    const Path &path = failure.path1();
    std::cerr << "syncfolders: " << (path.empty() ? "" : shown(path) + ": ")
              << failure.code().message() << '\n';
    // This handler has to stand before the one for std::exception, which is a base of
    // filesystem_error and would catch it first.
    return OutOfStep;
} catch (const std::exception &refusal) {
    std::cerr << "syncfolders: " << refusal.what() << '\n';
    return OutOfStep;
}

} // namespace

int main(int argc, char *argv[])
{
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    // Wins over everything else on the line, wrong arguments included, and goes to the standard
    // output as what was asked for.
    if (std::ranges::count(arguments, "--help") > 0) {
        std::cout << kUsage;
        return EXIT_SUCCESS;
    }
    const auto options = parse(arguments);
    if (const std::string *wrong = std::get_if<std::string>(&options)) {
        std::cerr << "syncfolders: " << *wrong << "\n\n" << kUsage;
        return BadUsage;
    }

    // Storing to a volatile sig_atomic_t is one of the few things a signal handler may do. A
    // second signal merely replaces the number.
    for (const int signal : {SIGINT, SIGTERM})
        std::signal(signal, [](int signal) { s_interrupted = signal; });

    constexpr int kNoLog = 0;
    TolvaInitialize(kNoLog, QString(), false, false);
    // run() turns every std::exception into a status, so the engine is shut down after a failed
    // run too.
    const int status = run(std::get<Options>(options));
    TolvaUnInitialize();
    return status;
}
