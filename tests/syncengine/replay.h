#pragma once

/// A synchronised tree, and the replays of changes to its source.

#include "fixture.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

inline constexpr uint32_t kTwoWay = TOLVA_SYNC_DIRECTION_BOTH;
inline constexpr uint32_t kOneWay = TOLVA_SYNC_DIRECTION_TO_DEST;
inline constexpr uint32_t kNoAnswer = PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL;

struct Rig
{
    bool onNas;
    bool cached; ///< With both caches, and profile checks.
};

inline constexpr Rig kLocal{false, false}, kLocalCached{false, true};
inline constexpr Rig kNas{true, false}, kNasCached{true, true};

class ReplayTest : public SyncTest
{
protected:
    explicit ReplayTest(Rig rig) : rig(rig)
    {
        if (rig.onNas)
            putOnNas(dest);
        job.flags = TOLVA_USE_VIEW | (rig.cached ? TOLVA_SUPPORT_CHECK_PROFILE : 0);
        job.sourceCache = job.destCache = rig.cached;

        source.write("docs/a.txt", "alpha", kLongAgo);
        source.write("docs/b.txt", "beta", kLongAgo + 10);
        source.write("docs/deep/c.txt", "gamma", kLongAgo + 20);
        source.write("other/z.txt", "omega", kLongAgo + 30);
        copyPass();

        // Like any client, this one stays out of the folders that mark a cache as built.
        for (const uint32_t state : {TOLVA_STATE_REMOVE_DIR_BEGIN, TOLVA_STATE_RENAME_DIR_BEGIN}) {
            on(state, [](Call &call) {
                if (call.name.ends_with(".keldo"))
                    call.answer = TOLVA_PROGRESS_SKIP;
            });
        }
    }

    /// Runs `job` with further flags, and answers the status of its end report.
    uint32_t replay(uint32_t flags, const std::string &name = {}, const std::string &oldName = {})
    {
        JobOptions options = job;
        options.flags |= flags;
        options.name = name;
        options.oldName = oldName;
        run(options);
        return reports.back().status;
    }

    void copyPass() { replay(kCopyTree); }

    /// Expects the same files on both sides, a true record of each and of nothing else, and so
    /// nothing left to copy.
    void expectInStep()
    {
        EXPECT_EQ(filesOf(dest), filesOf(source));
        EXPECT_EQ(filesOf(view), recordsOfSource(kViewSuffix));
        if (job.destCache) {
            EXPECT_EQ(filesOf(destCache), recordsOfSource(""));
        }
        copyPass();
        for (const Report &file : reportsOf(TOLVA_STATE_COPY_FILE_END))
            EXPECT_EQ(file.status, TOLVA_ERROR_IDENTICAL) << file.name;
    }

    /// Gives that answer to every such report.
    void always(uint32_t state, TOLVA_PROGRESS answer)
    {
        on(state, [=](Call &call) { call.answer = answer; });
    }

    /// The status of an item that is left as it was.
    uint32_t kept() const { return job.destCache ? ERROR_INTERNAL_DB_ERROR : TOLVA_STATUS_NONE; }

    /// Names of what the destination's listing passes over, made in `folder` one at a time: links
    /// and special files (a pipe, a socket), and on a NAS a name that it cannot be asked about.
    /// Each is gone again before the next. `test` also learns whether the folder is kept by the
    /// destination's refusal to delete it: a NAS does not even name links and special files, so the
    /// delete is tried, and answers ERROR_ACCESS_DENIED.
    void forEachUnlisted(const std::string &folder,
                         const std::function<void(std::string, bool refused)> &test)
    {
        const auto tryWith = [&](const std::string &name, const auto &make) {
            make(folder + '/' + name);
            test(name, rig.onNas && name.find('\\') == name.npos);
            dest.remove(folder + '/' + name);
        };
        if (rig.onNas)
            tryWith("..\\theirs.txt", [&](const std::string &path) { dest.write(path, "theirs"); });
        tryWith("link", [&](const std::string &path) { dest.link(path, base.path("source")); });
        tryWith("gone", [&](const std::string &path) { dest.link(path, base.path("nothing")); });
        tryWith("fifo", [&](const std::string &path) {
            ASSERT_EQ(::mkfifo(dest.path(path).c_str(), 0600), 0);
        });
        tryWith("socket", [&](const std::string &path) {
            const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{.sun_family = AF_UNIX};
            ASSERT_LT(dest.path(path).native().size(), sizeof address.sun_path);
            dest.path(path).native().copy(address.sun_path, sizeof address.sun_path - 1);
            EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
            ::close(listener);
        });
    }

    /// Moves the destination's `folder` onto another disk, as its user may, and leaves a link in
    /// its place; the destination is then reached, as a client does, through a connection rooted
    /// at it. Answers the other disk.
    Folder moveAwayBehindALink(const std::string &folder)
    {
        const Folder otherDisk = base.subfolder("other-disk");
        std::filesystem::create_directories(otherDisk.path(folder).parent_path());
        std::filesystem::rename(dest.path(folder), otherDisk.path(folder));
        dest.link(folder, otherDisk.path(folder));
        connect(dest);
        return otherDisk;
    }

    const Rig rig;
    JobOptions job;
    NasScript script;

private:
    Contents recordsOfSource(const std::string &suffix) const
    {
        Contents records;
        for (const auto &[name, content] : filesOf(source)) {
            if (name.ends_with('/'))
                records[name] = content;
            else
                records[name + suffix] = recordOf(std::ssize(content), source.time(name));
        }
        return records;
    }
};

template <typename Fixture, Rig rig>
struct On : Fixture
{
    On() : Fixture(rig) {}
};

template <typename Fixture>
struct OnEveryRig : Fixture, testing::WithParamInterface<Rig>
{
    OnEveryRig() : Fixture(GetParam()) {}
};

inline void PrintTo(const Rig &rig, std::ostream *out)
{
    *out << (rig.onNas ? "Nas" : "Local") << (rig.cached ? "Cached" : "");
}

#define ON_LOCAL_RIGS(Suite)                                                                       \
    INSTANTIATE_TEST_SUITE_P(, Suite, testing::Values(kLocal, kLocalCached),                       \
                             testing::PrintToStringParamName())

#define ON_EVERY_RIG(Suite)                                                                        \
    INSTANTIATE_TEST_SUITE_P(, Suite, testing::Values(kLocal, kLocalCached, kNas, kNasCached),     \
                             testing::PrintToStringParamName())
