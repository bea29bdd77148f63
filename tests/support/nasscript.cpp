/*
 * Carries a call through scripted actions to the NAS client. A rule is a value that is narrowed by
 * copying, and joins the script when it is given an action. play() records the call, stacks the
 * actions of the matching rules on top of the client and starts the topmost; each decides through
 * proceed() whether the rest run. One mutex guards the script and is free while actions run.
 */
#include "nasscript.h"

#include "dkstrings.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex s_mutex; ///< Guards the pointer, and what the script holds.
NasScript *s_script = nullptr;

} // namespace

std::wstring NasCall::text(int index) const
{
    return std::wstring(Dravik::textOf(argument<PLX_TEXT>(index)));
}

bool NasCall::mentions(std::wstring_view part) const
{
    return std::ranges::any_of(arguments, [&](const std::any &candidate) {
        const auto *const found = std::any_cast<PLX_TEXT *>(&candidate);
        return found && Dravik::textOf(**found).find(part) != part.npos;
    });
}

void NasCall::proceed()
{
    // Taken off while it runs, so that its own proceed() reaches the one below, and put back
    // afterwards, so that an action can proceed twice. With rules A and B given in that order the
    // stack is client, A, B, and B runs first.
    const auto next = stations.back();
    stations.pop_back();
    (*next)(*this);
    stations.push_back(next);
}

NasScript::Rule NasScript::Rule::about(std::wstring part) const
{
    Rule narrower = *this;
    narrower.m_filter = [wider = m_filter, part = std::move(part)](const NasCall &call) {
        return wider(call) && call.mentions(part);
    };
    return narrower;
}

NasScript::Rule NasScript::Rule::from(int call) const
{
    Rule later = *this;
    later.m_toSkip = call - 1;
    return later;
}

NasScript::Rule NasScript::Rule::times(int count) const
{
    Rule limited = *this;
    limited.m_times = count;
    return limited;
}

void NasScript::Rule::fail(uint32_t parseResult) const
{
    instead([=](NasCall &call) { call.result = parseResult; });
}

void NasScript::Rule::loseAnswer(uint32_t parseResult) const
{
    instead([=](NasCall &call) {
        const uint32_t preset = call.status ? *call.status : 0;
        // All that a question would leave behind is its answer.
        if (call.kind != NasCall::Question)
            call.proceed();
        // The caller finds the status it had put there, but other output arguments keep what the
        // client wrote.
        if (call.status)
            *call.status = preset;
        call.result = parseResult;
    });
}

void NasScript::Rule::reply(uint32_t parseResult, uint32_t status) const
{
    instead([=](NasCall &call) {
        if (call.status)
            *call.status = status;
        call.result = parseResult;
    });
}

void NasScript::Rule::before(Action action) const
{
    instead([action = std::move(action)](NasCall &call) {
        action(call);
        call.proceed();
    });
}

void NasScript::Rule::after(Action action) const
{
    instead([action = std::move(action)](NasCall &call) {
        call.proceed();
        action(call);
    });
}

void NasScript::Rule::instead(Action action) const
{
    const std::lock_guard lock(s_mutex);
    m_script->m_rules.emplace_back(*this, std::make_shared<Action>(std::move(action)));
}

NasScript::NasScript()
{
    const std::lock_guard lock(s_mutex);
    if (s_script)
        throw std::logic_error("another NasScript is alive");
    s_script = this;
}

NasScript::~NasScript()
{
    const std::lock_guard lock(s_mutex);
    s_script = nullptr;
}

NasScript::Rule NasScript::on(NasFunction function)
{
    return {*this, [=](const NasCall &call) { return call.function == function; }};
}

NasScript::Rule NasScript::onAnyExchange()
{
    return {*this, [](const NasCall &call) { return call.kind != NasCall::Local; }};
}

NasScript::Rule NasScript::onAnyChange()
{
    return {*this, [](const NasCall &call) { return call.kind == NasCall::Change; }};
}

void NasScript::reset()
{
    const std::lock_guard lock(s_mutex);
    m_rules.clear();
    m_seen.clear();
}

int NasScript::calls(NasFunction function) const
{
    const std::lock_guard lock(s_mutex);
    // Calls are recorded before rules apply, so those that a rule answered count too.
    return int(std::ranges::count(m_seen, function, &Seen::function));
}

int NasScript::changes() const
{
    const std::lock_guard lock(s_mutex);
    return int(std::ranges::count(m_seen, NasCall::Change, &Seen::kind));
}

std::vector<std::string> NasScript::story() const
{
    const std::lock_guard lock(s_mutex);
    std::vector<std::string> names;
    for (const Seen &seen : m_seen) {
        if (seen.kind != NasCall::Local)
            names.push_back(seen.name);
    }
    return names;
}

void NasScript::play(NasCall &call)
{
    // The lock ends with this statement, because an action may use the script itself and would
    // deadlock on the mutex. The shared pointers keep an action alive even if it resets the rules.
    if (const std::lock_guard lock(s_mutex); s_script) {
        s_script->m_seen.push_back({call.function, call.name, call.kind});
        for (auto &[rule, action] : s_script->m_rules) {
            // The order of the tests matters: a call that fails the filter uses up nothing, and a
            // skipped one leaves m_times alone. For nth(3), which sets 2 and 1, the first two
            // matches only lower m_toSkip; the third takes the one turn, and the fourth finds none
            // left.
            if (rule.m_filter(call) && rule.m_toSkip-- <= 0 && rule.m_times-- > 0)
                call.stations.push_back(action);
        }
    }
    call.proceed();
}
