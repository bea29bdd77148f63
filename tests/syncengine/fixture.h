#pragma once

/// Five trees in temporary folders, jobs over them, and a client that keeps the path contract.

#include "keldodll.h"
#include "support/folder.h"
#include "support/melko.h"
#include "support/nas.h"
#include "support/process.h"

#include <gmock/gmock.h>

#include <functional>
#include <list>

/// What the client was told.
struct Report
{
    uint32_t state, status, syncStatus, updateType;
    std::string name; ///< Of the first path within its tree: "docs/a.txt", or "" for a root.
    std::wstring src, view, dest, srcCache, destCache;
    _PROGRESS_UPDATE progress;
    bool moveAction, dirMoved;
};

/// A report in progress, with what the client may write to.
struct Call : Report
{
    HANDLE job;
    wchar_t *srcBuffer, *viewBuffer, *destBuffer, *srcCacheBuffer, *destCacheBuffer;
    uint32_t &direction, &dirLevel, &speedDelay;
    bool &cancel, &dirCheckCase;
    _RESUME_FILE_INFO &resume;
    _DELTA_FILE_INFO &delta;
    _THUMBNAIL_INFO &thumbnails;
    _MULTI_PART_FILE_INFO &parts;
    TOLVA_PROGRESS answer = TOLVA_PROGRESS_CONTINUE;
};

/// The arguments of a job that tests vary. Names are relative to the five trees.
struct JobOptions
{
    uint32_t flags = 0;
    std::string name;    ///< Of the job's root.
    std::string oldName; ///< Before a rename.
    uint32_t direction = TOLVA_SYNC_DIRECTION_BOTH;
    bool sourceCache = false;
    bool destCache = false;
    bool tempFolders = false; ///< ".keldo/tmp" on either side.
    uint32_t resumeThresholdMiB = 0;
    uint32_t maxDepth = TOLVA_NO_DEPTH_LIMIT;
    int64_t maxFileSize = 0;
    int64_t reserveBytes = 0;
    std::string extra; ///< The job's extra string.
    bool callback = true;
};

inline constexpr uint32_t kCopyTree = TOLVA_JOB_DIRECTORY | TOLVA_OP_COPY;
inline constexpr uint32_t kSyncTree = kCopyTree | TOLVA_USE_VIEW;
inline constexpr uint32_t kCopyFile = TOLVA_JOB_FILE | TOLVA_OP_COPY;
inline constexpr uint32_t kSyncFile = kCopyFile | TOLVA_USE_VIEW;
inline const std::string kViewSuffix = ".file";
inline const std::string kTempFolder = ".keldo/tmp";
inline const std::string kConflictTag = "PC-7";
/// For on(): every report, whatever its state.
inline constexpr uint32_t kEveryState = ~0u;

/// The text of the record of a file of that size and time.
std::string recordOf(int64_t size, int64_t time);

class SyncTest : public testing::Test
{
    // First, so that it outlives the rest.
    TempFolder m_base;

public:
    using Script = std::function<void(Call &)>;
    using Lines = std::vector<std::string>;
    using Contents = Folder::Contents;

    SyncTest();

    /// Reaches a local site through a connection rooted at it.
    void connect(Site &site);
    /// Moves the source or the destination, with what it holds, onto a NAS of its own.
    NasTree &putOnNas(Site &site);

    /// A job that the caller closes.
    HANDLE createJob(const JobOptions &options);
    /// Creates, executes and closes a job. `reports` then holds its reports alone.
    void run(const JobOptions &options);
    /// A two-way copy pass over the whole tree, with views.
    void sync() { run({.flags = kSyncTree}); }

    /// Runs `script` at each report of that state, after the paths have been put right.
    void on(uint32_t state, Script script);
    /// Gives that answer to the first `times` such reports about `name`.
    void answer(uint32_t state, std::string name, TOLVA_PROGRESS answer, int times = 1000);
    void forgetScripts() { m_scripts.clear(); }

    std::vector<Report> reportsOf(uint32_t state) const;
    /// The last such report about `name`. Throws, and so fails the test, when there is none.
    Report last(uint32_t state, std::string_view name) const;
    /// The reports as "COPY_FILE_END a.txt 5003", the status left out where it is 0 and "none" for
    /// TOLVA_STATUS_NONE. With `states`, only those.
    Lines story(std::initializer_list<uint32_t> states = {}) const;
    /// The files that the last job copied, in order.
    Lines copied() const;

    /// What the view says of a file.
    std::optional<std::string> viewRecord(const std::string &name) const;
    /// A tree's contents without its ".keldo" folders.
    static Contents filesOf(const Folder &folder);

    /// The callback of the jobs; its context is the fixture.
    static std::remove_pointer_t<LPTOLVA_PROGRESS_CALLBACK> callback;

    const Folder &base = m_base; ///< Holds the five trees.
    Site source, view, dest;
    Site sourceCache, destCache; ///< Always connected: a job has no cache without that.
    std::vector<Report> reports;

private:
    const Site *siteOf(std::wstring_view path) const;
    std::string nameOf(std::wstring_view path) const;
    void keepPathContract(Call &call) const;

    std::list<LocalConnection> m_connections;
    std::list<NasTree> m_nasTrees;
    std::vector<std::pair<uint32_t, Script>> m_scripts;
    JobOptions m_options;
};
