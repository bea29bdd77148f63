// The test program's own definitions of what libMelko calls on its way to a NAS. The dynamic
// linker prefers them to the libraries'.

#include "nasscript.h"

#include "remote/VPortlexFile.h"

#include <atomic>
#include <tuple>

#include <dlfcn.h>

namespace {

// A count and not a flag, so that the lives of several NetworkDown objects may overlap.
std::atomic<int> s_outages = 0;
// Kept apart from the script, so that calls made while none is alive count too, and reset()
// changes nothing here.
std::atomic<int> s_sessions = 0;
std::atomic<int> s_clones = 0;

// Runs straight after the real call and sees its own result, before a rule's after() can change
// it. A call that a rule swallows does not get here and moves no count.
void countHandles(const NasCall &call)
{
    const NasFunction function = call.function;
    // A login counts only when the exchange and the status are both good; the comparison adds 1 or
    // 0. These three need a status argument in the table below, since it is read without a null
    // check.
    if (function == PLXLogin || function == KeldoLogin || function == KeldoActivateSid2)
        s_sessions += call.result == PLX_PARSE_OK && *call.status == PLX_STATUS_OK;
    else if (function == PLXLogout || function == KeldoLogout)
        s_sessions -= call.argument<void *>() != nullptr;
    else if (function == PLXCloneAuthContext)
        s_clones += *call.argument<void **>() != nullptr;
    else if (function == PLXFreeAuthContext)
        s_clones -= call.argument<void *>() != nullptr;
}

template <auto function>
struct StandIn;

// Takes the function pointer's type apart, so that no return or parameter type has to be spelled
// out again.
template <typename R, typename... Arguments, R (*function)(Arguments...)>
struct StandIn<function>
{
    using Result = R;
    // Positions count from 1, as in a1, but tuple elements from 0.
    template <std::size_t position>
    using Argument = std::tuple_element_t<position - 1, std::tuple<Arguments...>>;

    static Result run(const char *name, NasCall::Kind kind, uint32_t *status,
                      Arguments... arguments)
    {
        // Looked up once per function. RTLD_NEXT passes over this program's definition and finds
        // the library's; a call by name would come back here without end.
        static const auto real = reinterpret_cast<decltype(function)>(::dlsym(RTLD_NEXT, name));
        // Rules get the addresses of the parameters themselves, so an argument that one of them
        // changes reaches the real function changed.
        const std::any addresses[] = {&arguments...};
        NasCall call{function, name, kind, addresses, status};
        // First on the stack and so last to run. Capturing by reference is enough, because play()
        // returns only when the call is over.
        call.stations.push_back(std::make_shared<NasScript::Action>([&] {
            call.result = real(arguments...);
            countHandles(call);
        }));
        NasScript::play(call);
        return Result(call.result);
    }
};

} // namespace

int NasScript::openSessions()
{
    return s_sessions;
}

int NasScript::openClones()
{
    return s_clones;
}

NetworkDown::NetworkDown()
{
    ++s_outages;
}

NetworkDown::~NetworkDown()
{
    --s_outages;
}

bool CVPortlexFileBase::IsNetworkAlive()
{
    return s_outages == 0;
}

// The preprocessor has no loops, so each length builds on the one before: EACH_3(ARGUMENT, f)
// gives a1, a2, a3. A function with more than 26 arguments needs a further line.
#define EACH_1(item, function) item(function, 1)
#define EACH_2(item, function) EACH_1(item, function), item(function, 2)
#define EACH_3(item, function) EACH_2(item, function), item(function, 3)
#define EACH_4(item, function) EACH_3(item, function), item(function, 4)
#define EACH_5(item, function) EACH_4(item, function), item(function, 5)
#define EACH_6(item, function) EACH_5(item, function), item(function, 6)
#define EACH_7(item, function) EACH_6(item, function), item(function, 7)
#define EACH_8(item, function) EACH_7(item, function), item(function, 8)
#define EACH_9(item, function) EACH_8(item, function), item(function, 9)
#define EACH_10(item, function) EACH_9(item, function), item(function, 10)
#define EACH_11(item, function) EACH_10(item, function), item(function, 11)
#define EACH_12(item, function) EACH_11(item, function), item(function, 12)
#define EACH_13(item, function) EACH_12(item, function), item(function, 13)
#define EACH_14(item, function) EACH_13(item, function), item(function, 14)
#define EACH_15(item, function) EACH_14(item, function), item(function, 15)
#define EACH_16(item, function) EACH_15(item, function), item(function, 16)
#define EACH_17(item, function) EACH_16(item, function), item(function, 17)
#define EACH_18(item, function) EACH_17(item, function), item(function, 18)
#define EACH_19(item, function) EACH_18(item, function), item(function, 19)
#define EACH_20(item, function) EACH_19(item, function), item(function, 20)
#define EACH_21(item, function) EACH_20(item, function), item(function, 21)
#define EACH_22(item, function) EACH_21(item, function), item(function, 22)
#define EACH_23(item, function) EACH_22(item, function), item(function, 23)
#define EACH_24(item, function) EACH_23(item, function), item(function, 24)
#define EACH_25(item, function) EACH_24(item, function), item(function, 25)
#define EACH_26(item, function) EACH_25(item, function), item(function, 26)
#define PARAMETER(function, position) StandIn<function>::Argument<position> a##position
// Ignores the function, and takes it only to fit wherever PARAMETER does.
#define ARGUMENT(function, position) a##position

/// Defines a function of keldoapi.h that has `count` arguments, named from a1 on.
#define STAND_IN(kind, function, count, status)                                                    \
    extern "C" StandIn<function>::Result function(EACH_##count(PARAMETER, function))               \
    {                                                                                              \
        return StandIn<function>::run(#function, NasCall::kind, status,                            \
                                      EACH_##count(ARGUMENT, function));                           \
    }

// The kind decides which rules and counts apply to a function, and whether loseAnswer() lets it
// through. The last entry names the status parameter: a21 is the 21st of PLXLogin's 23. With
// nullptr, refuse() still makes the call return PLX_PARSE_OK but has no status to set. A function
// without a row goes straight to the library, unseen by script and counts.
STAND_IN(Local, PLXGetSlaveID, 3, nullptr)
STAND_IN(Local, PLXLogout, 4, nullptr)
STAND_IN(Local, KeldoLogout, 4, nullptr)
STAND_IN(Local, PLXCloneAuthContext, 2, nullptr)
STAND_IN(Local, PLXFreeAuthContext, 1, nullptr)
STAND_IN(Local, PLXAutoProxyContextUpdate, 1, nullptr)
STAND_IN(Local, PLXSetAutoProxyContext, 3, nullptr)
STAND_IN(Local, PLXSetProxyContext, 7, nullptr)
STAND_IN(Local, PLXUpdateTeamFolderInfo, 5, nullptr)
STAND_IN(Local, PLXGetSid, 3, nullptr)
STAND_IN(Local, PLXGetUseTevoCGI, 2, nullptr)
STAND_IN(Local, PLXFreePathInfoList, 2, nullptr)

STAND_IN(Question, PLXGetNASUserUID, 15, nullptr)
STAND_IN(Question, PLXLogin, 23, a21)
STAND_IN(Question, KeldoLogin, 26, a23)
STAND_IN(Question, KeldoActivateSid, 5, a5)
STAND_IN(Question, KeldoActivateSid2, 18, a15)
STAND_IN(Question, PLXGetUserHomePath, 8, nullptr)
STAND_IN(Question, PLXGetVersion, 12, a11)
STAND_IN(Question, PLXGetDomainIPList, 8, a8)
STAND_IN(Question, PLXKeldoGetVetoFiles, 7, nullptr)
STAND_IN(Question, PLXKeldoGetNASStaticInfo, 7, a7)
STAND_IN(Question, VantrelQueryUID, 5, nullptr)
STAND_IN(Question, VantrelGetKeldoInformation, 7, nullptr)
STAND_IN(Question, PLXGetPathInformation, 12, a11)
STAND_IN(Question, PLXGetFolderInformation, 11, a10)
STAND_IN(Question, PLXIsPathPresent, 10, a9)
STAND_IN(Question, PLXIsPathDirectory, 8, a7)
STAND_IN(Question, PLXGetFolderSize, 9, a8)
STAND_IN(Question, PLXGetFolderList, 10, a8)
STAND_IN(Question, PLXGetNodeList, 18, a12)
STAND_IN(Question, PLXKeldGetChunkFileSize, 9, a9)
STAND_IN(Question, PLXKeldoCheckPermission, 8, nullptr)

STAND_IN(Change, PLXSetFileTime, 9, a9)
STAND_IN(Change, PLXCreateFolder, 8, a8)
STAND_IN(Change, PLXCreateFile, 7, a7)
STAND_IN(Change, PLXDeletePath, 7, a7)
STAND_IN(Change, PLXDeletePathwithCheckProfile, 11, a11)
STAND_IN(Change, PLXRenamePath, 8, a8)
STAND_IN(Change, PLXMovePath, 8, a8)
STAND_IN(Change, PLXRenamePathwithCheckProfile, 11, a11)
STAND_IN(Change, PLXMovePathwithCheckProfile, 11, a11)
STAND_IN(Change, PLXUploadFilewithHandle, 11, a11)
STAND_IN(Change, PLXKeldoUploadandMovewithHandle, 15, a15)
STAND_IN(Change, PLXKeldoUploadandMoveMultiPartwithHandle, 12, a12)
STAND_IN(Change, PLXGetUploadID, 11, a10)
STAND_IN(Change, PLXKeldoChunckUploadwithHandle, 19, a19)
STAND_IN(Change, PLXKeldoDeleteChunkFile, 8, a8)
STAND_IN(Change, PLXDownloadFileToHandle, 12, a12)
