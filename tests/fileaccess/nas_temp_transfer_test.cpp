#include "dklogger.h"
#include "support/nas.h"
#include "support/process.h"

#include <gmock/gmock.h>

#include <thread>

using namespace testing;

#include <sys/stat.h>

namespace {

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kPlenty = int64_t(1) << 60;

/// The arguments of a transfer that tests vary.
struct Options
{
    std::wstring conflictName;
    uint32_t flags = 0;
    int64_t reserve = 0;
    int64_t offset = 0;
};

/// "new.bin" on the NAS, and a local tree to bring it to, by the resumable function.
class ResumedTransfer : public Test
{
protected:
    using Contents = Folder::Contents;

    ResumedTransfer()
    {
        remote.write("new.bin", content);
        MelkoInitDiskFreeSpace();
    }

    uint32_t transfer(HANDLE source, HANDLE to, const std::wstring &path, const Options &o = {})
    {
        const auto size = int64_t(content.size());
        if (!isResumable) {
            return MelkoCopyandMoveFileToPath(source, to, tempPath.c_str(), L"", path.c_str(),
                                              o.conflictName.c_str(), o.reserve, routine, this,
                                              &cancel, o.flags, size, 0, 0, kLongAgo, nullptr);
        }
        return MelkoResumeCopyandMoveFileToPath(
            source, to, tempPath.c_str(), key, path.c_str(), o.conflictName.c_str(), o.offset,
            o.reserve, routine, this, &cancel, o.flags, size, 0, 0, kLongAgo, nullptr);
    }

    uint32_t download(std::string_view to, const Options &options = {})
    {
        return transfer(source(), nullptr, local.widePath(to), options);
    }

    Opened source() const { return Opened(remote.connection, remote.at("new.bin")); }
    void setKey(const std::wstring &name) { std::wcscpy(key, name.c_str()); }

    /// Has the NAS go away once the first MiB has been transferred.
    void cutAfterOneMiB()
    {
        onProgress = [this](int64_t position) {
            if (position == kMiB)
                tree.nas.stop();
        };
    }

    void serveAgain()
    {
        onProgress = {};
        positions.clear();
        tree.nas.serve();
    }

    static uint32_t routine(int64_t, int64_t position, int64_t, int64_t, uint32_t, uint32_t, void *,
                            void *, void *context)
    {
        auto &test = *static_cast<ResumedTransfer *>(context);
        test.positions.push_back(position);
        if (test.onProgress)
            test.onProgress(position);
        return PROGRESS_CONTINUE;
    }

    NasTree tree;
    const Site &remote = tree.site;
    const TempFolder top;
    const Folder local = top.subfolder("local");
    const Folder temp = top.subfolder("temp");
    std::wstring tempPath = temp.widePath();
    std::string content = patternOf(2 * kMiB + 5);
    wchar_t key[PLX_MAX_UPLOAD_ID] = {};
    bool cancel = false;
    std::vector<int64_t> positions;
    std::function<void(int64_t)> onProgress;
    NasScript script;
    bool isResumable = true;
};

/// The same by either function.
class TempTransfer : public ResumedTransfer, public WithParamInterface<bool>
{
protected:
    TempTransfer() { isResumable = GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(, TempTransfer, Bool(),
                         [](const auto &test) { return test.param ? "Resumable" : "Plain"; });

TEST_P(TempTransfer, ADownloadAppearsWholeWithItsTime)
{
    temp.remove("");
    onProgress = [&](int64_t) { EXPECT_FALSE(local.has("a")); };

    EXPECT_EQ(download("a/b/ü #1.bin"), ERROR_SUCCESS);
    EXPECT_TRUE(local.read("a/b/ü #1.bin") == content);
    EXPECT_EQ(local.time("a/b/ü #1.bin"), kLongAgo);
    EXPECT_EQ(positions.back(), std::ssize(content));
    EXPECT_EQ(temp.contents(), Contents{});
}

TEST_P(TempTransfer, ReplacesTheDestinationOrKeepsItUnderTheConflictName)
{
    remote.write("new.bin", content = "new");
    local.write("replaced", "old");
    local.write("kept", "mine");

    EXPECT_EQ(download("replaced"), ERROR_SUCCESS);
    EXPECT_EQ(download("kept", {.conflictName = L"kept (2)"}), ERROR_SUCCESS);
    EXPECT_EQ(download("fresh", {.conflictName = L"fresh (2)"}), ERROR_SUCCESS);
    EXPECT_EQ(
        local.contents(),
        (Contents{{"replaced", "new"}, {"kept", "new"}, {"kept (2)", "mine"}, {"fresh", "new"}}));
}

TEST_P(TempTransfer, AReplacedFileKeepsItsPermissions)
{
    onProgress = [&](int64_t) {
        for (const auto &[name, data] : temp.contents())
            EXPECT_EQ(temp.mode(name) & 077, 0u) << "read along";
    };
    for (const unsigned mode : {0600, 0640}) {
        for (const char *name : {"a", "b"}) {
            local.write(name, "old");
            local.setMode(name, mode);
        }
        EXPECT_EQ(download("a"), ERROR_SUCCESS);
        EXPECT_EQ(download("b", {.conflictName = L"b (2)"}), ERROR_SUCCESS);
        EXPECT_EQ(local.mode("a"), mode);
        EXPECT_EQ(local.mode("b"), mode);
        EXPECT_EQ(local.mode("b (2)"), mode);
        EXPECT_TRUE(local.read("b") == content);
        local.remove("b (2)");
    }

    onProgress = {};
    local.write("written", "");
    EXPECT_EQ(download("fresh"), ERROR_SUCCESS);
    EXPECT_EQ(local.mode("fresh"), local.mode("written"));
}

TEST_P(TempTransfer, ADestinationThatCannotBeMovedAsideStays)
{
    local.write("a", "mine");
    local.write("taken", "an earlier conflict");
    local.link("dangling", "nowhere");
    const Contents before = local.contents();

    EXPECT_EQ(download("a", {.conflictName = L"taken"}), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(download("a", {.conflictName = L"dangling"}), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(download("a", {.conflictName = std::wstring(300, L'x')}), MELKO_ERROR_MOVE_FAILED);
    EXPECT_TRUE(local.contents() == before);
    EXPECT_EQ(temp.contents().size(), 0u);
}

TEST_P(TempTransfer, ADestinationThatCannotBeOpenedIsNotTakenForAbsent)
{
    local.write("a", "mine");
    local.setMode("a", 0);
    tree.nas.top.setMode("", 0755);
    {
        const Unprivileged user(top);
        EXPECT_EQ(download("a", {.flags = COPY_FILE_FAIL_IF_EXISTS}), ERROR_ALREADY_EXISTS);
        EXPECT_EQ(download("a", {.conflictName = L"aside"}), ERROR_SUCCESS);
    }
    local.setMode("aside", 0600);
    EXPECT_EQ(local.read("aside"), "mine");
}

TEST_P(TempTransfer, ALateCancelLeavesTheDestinationWhereItIs)
{
    local.write("a", "mine");
    script.on(PLXDownloadFileToHandle).after([&] { cancel = true; });

    EXPECT_EQ(download("a", {.conflictName = L"aside"}), ERROR_REQUEST_ABORTED);
    EXPECT_EQ(local.contents(), (Contents{{"a", "mine"}}));
    EXPECT_EQ(temp.contents().size(), 0u);
}

TEST_P(TempTransfer, AFailedDownloadLeavesNothing)
{
    local.write("a", "mine");
    local.write("folder/b", "mine too");
    EXPECT_EQ(download("folder", {.conflictName = L"aside"}), MELKO_ERROR_MOVE_FAILED);
    {
        const FullDisk disk(kMiB);
        EXPECT_EQ(download("a"), ERROR_DISK_FULL);
    }
    script.on(PLXDownloadFileToHandle).times(1).loseAnswer();
    EXPECT_EQ(download("a"), MELKO_ERROR_UNKNOWN);
    remote.write("new.bin", "changed since it was listed");
    EXPECT_EQ(download("a"), ERROR_INVALID_DATA);

    EXPECT_EQ(local.contents(),
              (Contents{{"a", "mine"}, {"folder/", ""}, {"folder/b", "mine too"}}));
    EXPECT_EQ(temp.contents().size(), 0u);
}

TEST_P(TempTransfer, ASourceThatHasGoneAsksForARetryOfAPlainDownloadOnly)
{
    script.on(PLXDownloadFileToHandle).before([&] { remote.remove("new.bin"); });

    EXPECT_EQ(download("a"), isResumable ? ERROR_FILE_NOT_FOUND : ERROR_RETRY);
    EXPECT_EQ(temp.contents().size(), isResumable ? 0u : 1u);
    EXPECT_FALSE(local.has("a"));
}

TEST_P(TempTransfer, GivesUpOnATemporaryFolderThatCannotBeMade)
{
    top.write("file", "");
    tempPath = top.widePath("file/temp");
    const Pauses pauses;

    EXPECT_EQ(download("a"), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(pauses.milliseconds(), std::vector(5, 100));
    EXPECT_EQ(script.calls(PLXDownloadFileToHandle), 0);
}

TEST_P(TempTransfer, DoesNotTakeOverAFileThatGotTheTemporaryNameFirst)
{
    // The line of an open comes between the choice of the name and the file's creation.
    std::string taken;
    const QObject listener;
    QObject::connect(Dravik::Logger::getInstance(), &Dravik::Logger::updateLog, &listener,
                     [&](const QString &line) {
                         if (taken.empty() && line.endsWith(".tmp)")) {
                             taken = line.section('/', -1).chopped(1).toStdString();
                             temp.write(taken, "somebody else's");
                         }
                     });

    EXPECT_EQ(download("a"), ERROR_SUCCESS);
    EXPECT_EQ(temp.contents(), (Contents{{taken, "somebody else's"}}));
}

TEST_P(TempTransfer, KeepsTheReserveFree)
{
    const int64_t size = std::ssize(content);
    downloadFileCount = 0;
    freeSpace = size + 999;
    EXPECT_EQ(download("a", {.reserve = 1000}), ERROR_DISK_FULL);
    EXPECT_EQ(download("a", {.reserve = INT64_MAX}), ERROR_DISK_FULL);
    EXPECT_EQ(script.calls(PLXDownloadFileToHandle), 0);
    EXPECT_EQ(temp.contents().size(), 0u);

    EXPECT_EQ(download("a", {.reserve = 999}), ERROR_SUCCESS);
    EXPECT_EQ(freeSpace, 999);
    EXPECT_EQ(download("b"), ERROR_SUCCESS);
    EXPECT_EQ(downloadFileCount, 2);
}

TEST_P(TempTransfer, MeasuresTheDiskAtFirstAndThenAfterAHundredDownloads)
{
    EXPECT_EQ(download("a", {.reserve = kPlenty}), ERROR_DISK_FULL);
    EXPECT_GT(freeSpace, 0);

    freeSpace = 2 * kPlenty;
    downloadFileCount = 100;
    EXPECT_EQ(download("a", {.reserve = kPlenty}), ERROR_SUCCESS);
    EXPECT_EQ(download("a", {.reserve = kPlenty}), ERROR_DISK_FULL);
    EXPECT_EQ(downloadFileCount, 0);
}

TEST_P(TempTransfer, RefusesWhatIsNoTransferOfAFile)
{
    local.write("a", "mine");
    const std::wstring path = local.widePath("b");
    const LocalConnection rooted(local.widePath());
    const Opened folder(remote.connection, remote.at(), {.access = FILE_LIST_DIRECTORY});

    EXPECT_EQ(transfer(nullptr, nullptr, path), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(transfer(source(), nullptr, L""), MELKO_ERROR_UNKNOWN);
    EXPECT_EQ(transfer(source(), remote.connection, remote.at("b")), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(transfer(folder, nullptr, path), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(transfer(Opened(rooted, local.widePath("a")), nullptr, path),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(download("a", {.flags = COPY_FILE_FAIL_IF_EXISTS}), ERROR_ALREADY_EXISTS);
    tempPath.clear();
    EXPECT_EQ(download("b"), ERROR_INVALID_PARAMETER);

    EXPECT_EQ(script.changes(), 0);
    EXPECT_EQ(local.contents(), (Contents{{"a", "mine"}}));
}

TEST_P(TempTransfer, AnUploadKeepsTheOldFileUnderTheConflictName)
{
    local.write("a", content);
    remote.write("a", "theirs");
    const Opened file(nullptr, local.widePath("a"));
    const auto upload = [&](const Options &options) {
        return transfer(file, remote.connection, remote.at("a"), options);
    };

    EXPECT_EQ(upload({.flags = COPY_FILE_FAIL_IF_EXISTS}), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(upload({.conflictName = L"aside"}), ERROR_SUCCESS);
    EXPECT_TRUE(remote.read("a") == content);
    EXPECT_EQ(remote.time("a"), kLongAgo);
    EXPECT_EQ(remote.read("aside"), "theirs");
}

TEST_F(ResumedTransfer, ADownloadThatWasCutGoesOnAtItsOffset)
{
    cutAfterOneMiB();
    EXPECT_EQ(download("a"), ERROR_RETRY);
    EXPECT_FALSE(local.has("a"));
    const std::wstring kept = key;
    serveAgain();

    // Only the bytes still to come have to fit, and a full disk is no reason to drop the rest.
    downloadFileCount = 0;
    freeSpace = std::ssize(content) - kMiB + 7;
    EXPECT_EQ(download("a", {.reserve = 8, .offset = kMiB}), ERROR_DISK_FULL);
    EXPECT_EQ(download("a", {.reserve = 7, .offset = kMiB}), ERROR_SUCCESS);
    EXPECT_EQ(freeSpace, 7);
    EXPECT_EQ(positions.front(), kMiB);
    EXPECT_EQ(key, kept);
    EXPECT_TRUE(local.read("a") == content);
    EXPECT_EQ(temp.contents().size(), 0u);
}

TEST_F(ResumedTransfer, AnUploadThatWasCutGoesOnAtItsOffset)
{
    local.write("a", content);
    const Opened file(nullptr, local.widePath("a"));
    cutAfterOneMiB();
    EXPECT_NE(transfer(file, remote.connection, remote.at("a")), ERROR_SUCCESS);
    EXPECT_FALSE(remote.has("a"));
    serveAgain();

    EXPECT_EQ(transfer(file, remote.connection, remote.at("a"), {.offset = kMiB}), ERROR_SUCCESS);
    EXPECT_EQ(positions.front(), kMiB);
    EXPECT_TRUE(remote.read("a") == content);
}

TEST_F(ResumedTransfer, CutsOffWhatLiesBehindTheOffset)
{
    temp.write("kept.tmp", content.substr(0, 5000) + std::string(3 * kMiB, '?'));
    setKey(L"kept.tmp");

    EXPECT_EQ(download("a", {.offset = 5000}), ERROR_SUCCESS);
    EXPECT_EQ(positions.front(), 5000);
    EXPECT_TRUE(local.read("a") == content);
}

TEST_F(ResumedTransfer, StartsAnewWithoutAFileThatReachesTheOffset)
{
    temp.write("short.tmp", content.substr(0, 4999));
    top.write("precious", patternOf(6000, 2));

    for (const wchar_t *name : {L"short.tmp", L"missing.tmp", L"../precious", L"..\\precious"}) {
        setKey(name);
        positions.clear();
        EXPECT_EQ(download("a", {.offset = 5000}), ERROR_SUCCESS) << name;
        EXPECT_EQ(positions.front(), 0);
        EXPECT_TRUE(std::wstring_view(key).starts_with(L"keldo")) << key;
        EXPECT_TRUE(local.read("a") == content);
    }
    EXPECT_EQ(temp.contents().size(), 0u);
    EXPECT_TRUE(top.read("precious") == patternOf(6000, 2));
}

TEST_F(ResumedTransfer, LeavesAKeptNameThatIsNoPlainFileAlone)
{
    const std::string precious = patternOf(6000, 2);
    top.write("precious", precious);
    temp.link("link.tmp", top.path("precious"));
    temp.makeFolder("folder.tmp");
    ASSERT_EQ(::mkfifo(temp.path("fifo.tmp").c_str(), 0600), 0);
    // Looked at without reading: nobody writes to the pipe.
    const auto entries = [&] {
        std::map<std::string, std::filesystem::file_type> kinds;
        for (const auto &entry : std::filesystem::directory_iterator(temp.path()))
            kinds[entry.path().filename()] = entry.symlink_status().type();
        return kinds;
    };
    const auto before = entries();

    for (const wchar_t *name : {L"link.tmp", L"folder.tmp", L"fifo.tmp"}) {
        setKey(name);
        positions.clear();
        EXPECT_EQ(download("a", {.offset = 5000}), ERROR_SUCCESS) << name;
        EXPECT_EQ(positions.front(), 0);
        EXPECT_TRUE(local.read("a") == content);
        EXPECT_TRUE(entries() == before);
    }
    EXPECT_TRUE(top.read("precious") == precious);
}

TEST(ConcurrentDownloads, EachIsCountedOnce)
{
    constexpr int kThreads = 4, kEach = 100;
    const NasTree tree;
    const TempFolder local;
    tree.site.write("a", "123");
    freeSpace = kPlenty;
    downloadFileCount = 0;

    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, path = local.widePath(std::to_string(i))] {
            const Opened source(tree.connection, tree.site.at("a"));
            for (int n = 0; n < kEach; ++n) {
                EXPECT_EQ(MelkoCopyandMoveFileToPath(source, nullptr, local.widePath().c_str(), {},
                                                     path.c_str(), {}, 0, {}, {}, {}, 0, 3, 0, 0,
                                                     kLongAgo, {}),
                          ERROR_SUCCESS);
            }
        });
    }
    threads.clear();
    EXPECT_EQ(downloadFileCount, kThreads * kEach);
    EXPECT_EQ(freeSpace, kPlenty - 3 * kThreads * kEach);
}

} // namespace
