#pragma once

/// Faults and special answers of a NAS, scripted between libMelko and the NAS client.
///
///     NasScript script;
///     script.on(PLXGetNodeList).nth(2).fail();
///     script.on(PLXDeletePath).about(L"a.txt").refuse(PLX_ERROR_ACCESS_DENIED);
///     script.on(PLXMovePath).before([&] { tree.write("b.txt", "just in time"); });
///     script.onAnyChange().nth(n).loseAnswer();
///     script.on(PLXGetNASUserUID).times(2).after([](NasCall &call) {
///         call.argument<_PLX_USER_UID *>()->bBooting = true;
///     });
///     ...
///     EXPECT_EQ(script.calls(PLXGetNodeList), 3);

#include "keldoapi.h"

#include <any>
#include <climits>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

/// A function of keldoapi.h, given by its name.
struct NasFunction
{
    template <typename Result, typename... Arguments>
    NasFunction(Result (*function)(Arguments...)) : address(reinterpret_cast<void *>(function))
    {}

    bool operator==(const NasFunction &) const = default;

    void *address;
};

/// A call on its way to the NAS client.
struct NasCall
{
    enum Kind {
        Local,    ///< Sends nothing; or a logout, which has to arrive to free its session.
        Question, ///< An exchange that changes no file, such as a query or a login.
        Change,   ///< An operation or a transfer.
    };

    /// The argument that is the `index`th of exactly that type, counted from 0.
    template <typename Type>
    Type &argument(int index = 0) const
    {
        for (const std::any &candidate : arguments) {
            if (auto *const found = std::any_cast<Type *>(&candidate); found && index-- == 0)
                return **found;
        }
        throw std::logic_error(std::string(name) + " has no such argument");
    }
    /// The same for a PLX_TEXT. In a request, 0 is the host and 1 the context string.
    std::wstring text(int index) const;
    bool mentions(std::wstring_view part) const;
    /// Lets the call through to the next rule or the NAS client, which sets `result`.
    void proceed();

    NasFunction function;
    const char *name;
    Kind kind;
    std::span<const std::any> arguments;
    uint32_t *status;               ///< Null for a function that has none.
    uint32_t result = PLX_PARSE_OK; ///< What the caller will get.
    /// What is still ahead, the NAS client first.
    std::vector<std::shared_ptr<const std::function<void(NasCall &)>>> stations;
};

/// Counts and scripts the calls of every thread while it lives; one at a time. Scripted code runs
/// on the caller's thread and under no lock of the script's. Of several rules for one call, the
/// one given last comes first.
class NasScript
{
public:
    /// Code that takes the call, or nothing.
    struct Action : std::function<void(NasCall &)>
    {
        Action(std::invocable<NasCall &> auto code) : function(std::move(code)) {}
        Action(std::invocable auto code) : function([code](NasCall &) mutable { code(); }) {}
    };

    /// Picks calls, all at first, and ends with what is to happen to them.
    class [[nodiscard]] Rule
    {
    public:
        /// Those with `part` in one of their strings: a host, a path or a name.
        Rule about(std::wstring part) const;
        /// Of those, counted from 1 and from now on: that one alone, that one and all later ones,
        /// and no more than so many.
        Rule nth(int call) const { return from(call).times(1); }
        Rule from(int call) const;
        Rule times(int count) const;

        /// The NAS never gets the call.
        void fail(uint32_t parseResult = PLX_PARSE_EXCHANGE_FAILED) const;
        /// The NAS does the work, but the caller learns neither that nor the status.
        void loseAnswer(uint32_t parseResult = PLX_PARSE_EXCHANGE_FAILED) const;
        /// The NAS does nothing, and gives that status.
        void refuse(uint32_t status) const { reply(PLX_PARSE_OK, status); }
        void reply(uint32_t parseResult, uint32_t status) const;
        void before(Action action) const;
        /// `action` may change the result, the status and the records.
        void after(Action action) const;
        /// The call goes no further unless `action` lets it proceed.
        void instead(Action action) const;

    private:
        friend class NasScript;
        using Filter = std::function<bool(const NasCall &)>;
        Rule(NasScript &script, Filter filter) : m_script(&script), m_filter(std::move(filter)) {}

        NasScript *m_script;
        Filter m_filter;
        int m_toSkip = 0;
        int m_times = INT_MAX;
    };

    NasScript();
    NasScript(const NasScript &) = delete;
    ~NasScript();

    Rule on(NasFunction function);
    Rule onAnyExchange();
    Rule onAnyChange();
    /// Drops the rules, and counts from 0 again.
    void reset();

    int calls(NasFunction function) const;
    int exchanges() const { return int(story().size()); }
    int changes() const;
    /// The names of the exchanges, in order.
    std::vector<std::string> story() const;

    /// The sessions and clones that the NAS client has handed out and not got back.
    static int openSessions();
    static int openClones();

    /// Takes a call through the rules of the script that is alive, if one is.
    static void play(NasCall &call);

private:
    struct Seen
    {
        NasFunction function;
        const char *name;
        NasCall::Kind kind;
    };

    std::vector<std::pair<Rule, std::shared_ptr<const Action>>> m_rules;
    std::vector<Seen> m_seen;
};

/// The network is up, whatever this machine's interfaces say, unless one of these lives.
class NetworkDown
{
public:
    NetworkDown();
    NetworkDown(const NetworkDown &) = delete;
    ~NetworkDown();
};
