#pragma once

#include "support/nas.h"
#include "support/process.h"

#include <gmock/gmock.h>

/// A NAS whose every answer can be scripted, for the tests of logins and sessions.
class NasSession : public testing::Test
{
protected:
    using Story = std::vector<std::string>;

    /// What MelkoValidateConnection or MelkoReopenConnection said.
    struct Verdict
    {
        bool operator==(const Verdict &) const = default;
        friend std::ostream &operator<<(std::ostream &out, const Verdict &verdict)
        {
            return out << (verdict.isUsable ? "usable, " : "unusable, ") << int(verdict.error);
        }

        bool isUsable = false;
        uint32_t error = 12345; ///< Not written.
    };
    static constexpr Verdict kUsable{true, ERROR_SUCCESS};
    static constexpr Verdict unusable(uint32_t error) { return {false, error}; }

    enum class Relogin { Never, IfNeeded, Always };

    Verdict validate(HANDLE connection, Relogin relogin = Relogin::Never, LPCTSTR sid = nullptr)
    {
        Verdict verdict;
        verdict.isUsable = MelkoValidateConnection(connection, relogin != Relogin::Never,
                                                   relogin == Relogin::Always, sid, &cancel,
                                                   &verdict.error, &reconnected);
        return verdict;
    }

    /// Has `change` rewrite what the NAS says about itself, in that many probes.
    void disguise(std::function<void(_PLX_USER_UID &)> change, int times = INT_MAX)
    {
        script.on(PLXGetNASUserUID).times(times).after([=](NasCall &call) {
            change(*call.argument<_PLX_USER_UID *>());
        });
    }

    /// A NAS without the sync package.
    void offerOnlyThePlainLogin()
    {
        disguise([](_PLX_USER_UID &identity) { identity.bKeldoLogin = false; });
    }

    /// Has the next logins answer that the NAS is to be reached under other addresses.
    void redirect(int times = INT_MAX)
    {
        script.on(KeldoLogin).times(times).instead([](NasCall &call) {
            *call.status = PLX_STATUS_USE_ALTERNATE_ADDRESS;
            *call.argument<_PLX_DOMAIN_IP_LIST *>() = {
                L"other", L"wan1", L"wan2", L"lan", L"further", L"text", 81, 82, 83, 84};
        });
    }

    ServedNas nas;
    bool cancel = false;
    bool reconnected = false;
    NasScript script;
};
