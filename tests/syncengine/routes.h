#pragma once

/// The ways a file can travel: between which kinds of tree, and on which transfer path.

#include "fixture.h"

inline constexpr std::size_t kMiB = 1 << 20;

struct Route
{
    enum Ends { NullConnections, Rooted, ToNas, FromNas };
    enum Way { Direct, TemporaryFile, CopyAndMove, Resumable };

    const char *name;
    Ends ends;
    Way way;

    friend std::ostream &operator<<(std::ostream &out, const Route &route)
    {
        return out << route.name;
    }
};

inline constexpr Route kLocalDirect{"LocalDirect", Route::NullConnections, Route::Direct};
inline constexpr Route kLocalTemporary{"LocalTemporary", Route::NullConnections,
                                       Route::TemporaryFile};
inline constexpr Route kRootedDirect{"RootedDirect", Route::Rooted, Route::Direct};
inline constexpr Route kRootedTemporary{"RootedTemporary", Route::Rooted, Route::TemporaryFile};
inline constexpr Route kUploadDirect{"UploadDirect", Route::ToNas, Route::Direct};
inline constexpr Route kUploadTemporary{"UploadTemporary", Route::ToNas, Route::TemporaryFile};
inline constexpr Route kUploadAndMove{"UploadAndMove", Route::ToNas, Route::CopyAndMove};
inline constexpr Route kUploadResumable{"UploadResumable", Route::ToNas, Route::Resumable};
inline constexpr Route kDownloadDirect{"DownloadDirect", Route::FromNas, Route::Direct};
inline constexpr Route kDownloadTemporary{"DownloadTemporary", Route::FromNas,
                                          Route::TemporaryFile};
inline constexpr Route kDownloadAndMove{"DownloadAndMove", Route::FromNas, Route::CopyAndMove};
inline constexpr Route kDownloadResumable{"DownloadResumable", Route::FromNas, Route::Resumable};

inline constexpr Route kAllRoutes[] = {kLocalDirect,       kLocalTemporary,  kRootedDirect,
                                       kRootedTemporary,   kUploadDirect,    kUploadTemporary,
                                       kUploadAndMove,     kUploadResumable, kDownloadDirect,
                                       kDownloadTemporary, kDownloadAndMove, kDownloadResumable};

/// Copy jobs on one route.
class CopyTest : public SyncTest
{
public:
    explicit CopyTest(const Route &route = kLocalDirect) : route(route)
    {
        if (route.ends == Route::NullConnections)
            return;
        connect(source);
        connect(dest);
        connect(view);
        if (route.ends != Route::Rooted)
            nasTree = &putOnNas(route.ends == Route::ToNas ? dest : source);
    }

    /// Runs a job with the route's options added. Files of 1 MiB and more can be resumable.
    void copy(JobOptions options = {.flags = kSyncTree})
    {
        options.tempFolders = route.way != Route::Direct;
        options.resumeThresholdMiB = route.way == Route::Resumable;
        options.flags |= movesWhole() ? TOLVA_COPY_AND_MOVE : 0;
        // As a client does, for the temp folders lie within the trees.
        answer(TOLVA_STATE_COPY_ENTER_DIR, ".keldo", TOLVA_PROGRESS_SKIP);
        run(options);
    }

    bool movesWhole() const { return route.way >= Route::CopyAndMove; }
    Report endOf(std::string_view name) const { return last(TOLVA_STATE_COPY_FILE_END, name); }
    Lines ends() const { return story({TOLVA_STATE_COPY_FILE_END}); }
    /// What lies in the destination's temp folder, what the NAS holds of unfinished uploads, and
    /// the file layer's temporary files beside the destination's files.
    std::size_t leftovers() const
    {
        const auto isTemporary = [](const auto &entry) {
            const std::string name = std::filesystem::path(entry.first).filename();
            return !entry.first.starts_with(kTempFolder + '/') && name.starts_with("keldo")
                   && name.ends_with(".tmp");
        };
        const Folder::Contents all = dest.contents();
        return dest.subfolder(kTempFolder).contents().size()
               + std::ranges::count_if(all, isTemporary)
               + (nasTree ? nasTree->nas.staging().contents().size() : 0);
    }
    /// Runs `action` once, when a transfer has moved its first bytes.
    void midTransfer(Script action)
    {
        on(TOLVA_STATE_COPY_FILE_PROGRESS, [action, done = false](Call &call) mutable {
            if (call.progress.llTransferred > 0 && !std::exchange(done, true))
                action(call);
        });
    }

    const Route route;
    NasTree *nasTree = nullptr;
};

struct RouteTest : CopyTest, testing::WithParamInterface<Route>
{
    RouteTest() : CopyTest(GetParam()) {}
};

#define ON_ROUTES(Suite, routes)                                                                   \
    INSTANTIATE_TEST_SUITE_P(, Suite, routes, testing::PrintToStringParamName())
