/*
 * Checks the small text records that the engine keeps about files, and the cache folders that hold
 * them. A record is a row of name=value fields, each closed by a tab; the tests write one through
 * the engine or as raw text, then compare its bytes or read it back into `info`. Several tests
 * feed one record to two readers or two writers, which must agree. The folder tests turn on a mark
 * file inside each cache folder: the engine sets it on folders it made itself, and a refresh
 * clears out a cache whose mark is absent.
 */
#include "engine.h"

#include <random>

#include <sys/stat.h>

using Keldo::FileInfo;
using Keldo::kRecordFields;

namespace {

constexpr uint32_t kAllFields = 0xFF;
// OPEN_ALWAYS opens an existing file without cutting it, so a shorter record leaves the tail of a
// longer one behind it.
constexpr Keldo::OpenMode kInPlace{.access = GENERIC_WRITE, .disposition = OPEN_ALWAYS};
// The time is split into the two halves of a FILETIME, which counts 100 ns steps from 1601. For
// 1600000000 that is 132444736000000000, or 30837193 * 2^32 + 564559872.
const std::string kExample = "FileSize=1234\tMT_H=30837193\tMT_L=564559872\t";
constexpr FileInfo kExampleFile{.llFileSize = 1234, .llLastWriteTime = 1'600'000'000};

struct Records : SyncTest
{
    uint32_t write(uint32_t flags)
    {
        return TolvaSetViewFileInfo(&info, openIn(view, "record", kInPlace), flags);
    }
    bool read(uint32_t flags) { return TolvaGetViewFileInfo(openIn(view, "record"), flags, &info); }
    bool reads(const std::string &text, uint32_t flags = kRecordFields)
    {
        view.write("record", text);
        return read(flags);
    }
    uint32_t addToCache(std::string_view name)
    {
        return Engine::addCacheFile(treeOf(destCache), destCache.at(name), kExampleFile);
    }

    _VIEW_FILE_INFO info{.llModifyTime = 1'600'000'000, .llFileSize = 1234};
};

TEST_F(Records, BothWritersGiveTheSameBytes)
{
    EXPECT_EQ(write(kRecordFields), ERROR_SUCCESS);
    EXPECT_EQ(view.read("record"), kExample);

    source.write("a.txt", patternOf(1234), 1'600'000'000);
    // Asked for every field, this writer puts the error count of -1 in front and leaves out the
    // fields it has no value for.
    EXPECT_EQ(Engine::update_view_file_with_handle(
                  openIn(source, "a.txt"), openIn(view, "second", kInPlace), -1, kAllFields),
              ERROR_SUCCESS);
    EXPECT_EQ(view.read("second"), "ErrorCnt=-1\t" + kExample);
}

TEST_F(Records, AllFieldsKeepTheirOrderAndComeBack)
{
    // The low half is printed as a signed number: 200 seconds more than in kExample make it
    // 2564559872, which is past 2^31 and appears as -1730407424.
    info = {1'600'000'200, 0, 5'000'000'000, 0xFFFFFFFF, 5, L"Zoë 😀.tmp", L"v=1", L""};
    EXPECT_EQ(write(kAllFields), ERROR_SUCCESS);
    EXPECT_EQ(view.read("record"),
              "ErrorCnt=-1\tSrcScheme=5\tFileSize=5000000000\tMT_H=30837193\tMT_L=-1730407424\t"
              "UPDATE_MT_H=27111902\tUPDATE_MT_L=-717324288\tTempFile=Zoë 😀.tmp\tVersionID=v=1\t"
              "VersionLockID=\t");

    // Starts from other values, so that the zero time and the empty lock ID are seen to be read
    // and not just left over.
    info = {.llUpdateModifyTime = 7, .tszVersionLockID = L"old"};
    ASSERT_TRUE(read(kAllFields));
    EXPECT_EQ(std::tie(info.llModifyTime, info.llUpdateModifyTime, info.llFileSize, info.dwErrorCnt,
                       info.dwSrcScheme),
              std::tuple(1'600'000'200, 0, 5'000'000'000, 0xFFFFFFFF, 5u));
    EXPECT_STREQ(info.tszTempFile, L"Zoë 😀.tmp");
    EXPECT_STREQ(info.tszVersionID, L"v=1");
    EXPECT_STREQ(info.tszVersionLockID, L"");
}

TEST_F(Records, AShorterOneOverALongerOneReadsAsItself)
{
    const std::string longer = "VersionID=" + std::string(40, 'v') + '\t' + recordOf(99, 99);
    view.write("record", longer);
    EXPECT_EQ(write(kRecordFields), ERROR_SUCCESS);
    // kExample has 43 bytes, so the tail is the last 7 of the v's, a tab and the whole record of
    // 99. The read below still gives 1234, so the first field of a name counts.
    EXPECT_EQ(view.read("record"), kExample + longer.substr(kExample.size()));

    info = {.dwErrorCnt = 3};
    ASSERT_TRUE(TolvaGetViewFileInfoByPath(nullptr, MELKO_PATH_FLAG_FULL_PATH,
                                           view.at("record").c_str(), 0, false, &info));
    EXPECT_EQ(std::tie(info.llFileSize, info.llModifyTime, info.dwErrorCnt),
              std::tuple(1234, 1'600'000'000, 0u));
}

TEST_F(Records, ByPathAnOpenRecordIsZeroedBeforeItIsRead)
{
    const auto readByPath = [&](const std::string &name) {
        info = {.llModifyTime = 7, .llFileSize = 7, .dwErrorCnt = 7, .tszTempFile = L"old"};
        return TolvaGetViewFileInfoByPath(nullptr, MELKO_PATH_FLAG_FULL_PATH, view.at(name).c_str(),
                                          0, false, &info);
    };
    const auto fields = [&] {
        return std::tuple(info.llModifyTime, info.llFileSize, info.dwErrorCnt,
                          std::wstring(info.tszTempFile));
    };

    // The write time is read before the size that is missing.
    view.write("no size", "MT_H=30837193\tMT_L=564559872\t");
    EXPECT_FALSE(readByPath("no size"));
    // The read fails, yet the time found before the gap stays in `info`; the other values are the
    // zeros set on opening.
    EXPECT_EQ(fields(), std::tuple(1'600'000'000, 0, 0u, L""));

    view.write("empty", "");
    EXPECT_FALSE(readByPath("empty"));
    EXPECT_EQ(fields(), std::tuple(0, 0, 0u, L""));

    EXPECT_FALSE(readByPath("missing"));
    // The record could not be opened, so nothing was zeroed and the caller's old values remain.
    EXPECT_EQ(fields(), std::tuple(7, 7, 7u, L"old"));
}

TEST_F(Records, WhatDoesNotFitIsRefusedUnwritten)
{
    // Each of these letters takes two bytes in UTF-8, so the name alone comes to 2200 bytes. The
    // two IDs below have 1100 bytes each and are too long only together.
    std::wstring(1100, L'ë').copy(info.tszTempFile, TOLVA_MAX_PATH);
    std::wstring(1100, L'v').copy(info.tszVersionID, TOLVA_MAX_PATH);
    std::wstring(1100, L'l').copy(info.tszVersionLockID, TOLVA_MAX_PATH);

    EXPECT_EQ(write(TOLVA_VIEW_FILE_INFO_FLAG_TEMP_FILE_NAME), MELKO_ERROR_UNKNOWN);
    EXPECT_EQ(write(kAllFields & ~TOLVA_VIEW_FILE_INFO_FLAG_TEMP_FILE_NAME),
              ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(write(0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(view.read("record"), "");
}

TEST_F(Records, AWriteIsTriedFiveTimes)
{
    const Pauses pauses;
    const FullDisk disk(0);
    // The disk's error comes back only after five pauses of 50 ms.
    EXPECT_EQ(write(kRecordFields), ERROR_DISK_FULL);
    EXPECT_EQ(pauses.milliseconds(), std::vector(5, 50));
}

TEST_F(Records, ASourceThatCannotBeAskedIsAFailure)
{
    source.write("a.txt", "v1");
    const Keldo::File gone = openIn(source, "a.txt");
    // The handle stays open while the name disappears, so opening the source succeeded and only
    // the query about it can fail.
    source.remove("a.txt");

    EXPECT_EQ(Engine::update_view_file_with_handle(gone, openIn(view, "record", kInPlace)),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(view.read("record"), "");
}

TEST_F(Records, OnlyWholeFieldsAreRead)
{
    // Covers every cut, down to the one that lacks just the final tab: a value without its tab
    // might be half a number.
    for (std::size_t length = 0; length < kExample.size(); ++length)
        EXPECT_FALSE(reads(kExample.substr(0, length))) << length;
    // UPDATE_MT_H ends in MT_H but must not be taken for it, so this text has no write time.
    EXPECT_FALSE(reads("FileSize=1\tUPDATE_MT_H=1\tUPDATE_MT_L=1\t"));
    EXPECT_FALSE(reads('\0' + kExample));

    // Fills up with x's and a tab before the example, so that its final tab is byte number `size`.
    // At 2048 the record is read; one byte more and it is refused.
    const auto paddedTo = [](std::size_t size) {
        return std::string(size - kExample.size() - 1, 'x') + '\t' + kExample;
    };
    EXPECT_FALSE(reads(paddedTo(2049)));
    EXPECT_TRUE(reads(paddedTo(2048)));
    EXPECT_EQ(info.llModifyTime, 1'600'000'000);
}

TEST_F(Records, AbsurdAndGarbledOnesReadAsPlainValuesOrNotAtAll)
{
    EXPECT_TRUE(reads("FileSize=99999999999999999999999\tMT_H=x\tMT_L=\t"));
    EXPECT_EQ(info.llFileSize, 0);
    // Neither half of the time is a usable number, and what results lies before 1970.
    EXPECT_LT(info.llModifyTime, 0);

    // The decision computes with whatever was read, and prints it as a date.
    source.write("a.txt", "here", kLongAgo);
    dest.write("a.txt", "there", kLongAgo);
    const Lines numbers{"-9223372036854775808",
                        "9223372036854775807",
                        "-2147483648",
                        "2147483647",
                        "-1",
                        "\xFF\xFE"};
    // The fixed seed gives the same 200 records in each run, so a failure can be repeated.
    std::mt19937 random(1);
    const auto any = [&] { return numbers[random() % numbers.size()]; };
    for (int round = 0; round < 200; ++round) {
        std::string text = "FileSize=" + any() + "\tMT_H=" + any() + "\tMT_L=" + any()
                           + "\tTempFile=" + any() + '\t';
        if (round % 2)
            text[random() % text.size()] = char(random());
        // Even rounds have whole fields and must be read. Odd rounds had one byte replaced, which
        // may break a field, so either answer will do.
        EXPECT_TRUE(reads(text, kRecordFields | TOLVA_VIEW_FILE_INFO_FLAG_TEMP_FILE_NAME)
                    || round % 2);

        uint32_t status = TOLVA_SYNC_UNKNOWN;
        TolvaGetFileSyncStatus(openIn(source, "a.txt"), openIn(dest, "a.txt"),
                               openIn(view, "record"), nullptr, nullptr, nullptr, &status);
        // Whatever the record says, it describes neither file, and the two differ in size.
        EXPECT_EQ(status, TOLVA_SYNC_CONFLICT) << text;
    }
}

TEST_F(Records, TheCopyPassReadsAViewRecordAsEveryOtherReaderDoes)
{
    const std::string whole = recordOf(4, kLongAgo);
    const auto paddedTo = [&](std::size_t size) {
        return std::string(size - whole.size() - 1, 'x') + '\t' + whole;
    };
    const Lines texts{whole, "", whole.substr(0, whole.size() - 1), paddedTo(2048), paddedTo(2049)};
    for (const std::string &text : texts) {
        // Written anew for each text, since the job of the round before may have changed the files
        // and the record. The whole record fits the source's 4 bytes, so reading it or not changes
        // the decision.
        source.write("a.txt", "here", kLongAgo);
        dest.write("a.txt", "there!", kLongAgo + 100);
        view.write("a.txt" + kViewSuffix, text);
        uint32_t expected = TOLVA_SYNC_UNKNOWN;
        TolvaGetFileSyncStatus(openIn(source, "a.txt"), openIn(dest, "a.txt"),
                               openIn(view, "a.txt" + kViewSuffix), nullptr, nullptr, nullptr,
                               &expected);

        answer(TOLVA_STATE_COPY_FILE_BEGIN, "a.txt", TOLVA_PROGRESS_CONTINUE);
        run({.flags = kSyncFile, .name = "a.txt"});
        EXPECT_EQ(last(TOLVA_STATE_COPY_FILE_END, "a.txt").syncStatus, expected) << text.size();
    }
}

TEST_F(Records, ACacheRecordMakesRoomForItself)
{
    destCache.write("longer", patternOf(3000));
    destCache.write("folder/inner", "");
    destCache.write("file", "in the place of a folder");

    // In turn: a longer file that must be cut, a folder to be replaced by the record, a file
    // standing where a folder is needed, and two folders that do not exist yet.
    for (const char *name : {"longer", "folder", "file/record", "a/b/record"}) {
        EXPECT_EQ(addToCache(name), ERROR_SUCCESS) << name;
        EXPECT_EQ(destCache.read(name), kExample) << name;
    }
    EXPECT_TRUE(destCache.has("a/.keldo/.built"));
    EXPECT_TRUE(destCache.has("a/b/.keldo/.built"));
    EXPECT_FALSE(destCache.has(".keldo"));
}

TEST_F(Records, TheLitterOfOtherSystemsGetsNoCacheRecord)
{
    // Success is reported although nothing is written, and "Desktop.INI" shows that case does not
    // matter.
    for (const char *name : {"Desktop.INI", ".DS_Store", ".keldo_sn", ".melko_last_access"})
        EXPECT_EQ(addToCache(name), ERROR_SUCCESS);
    EXPECT_EQ(destCache.contents(), Contents());
}

// ---- Folders of records -------------------------------------------------------------------------

struct CacheFolders : SyncTest
{
    uint32_t build(std::string_view name) const
    {
        return TolvaBuildCacheDirectory(destCache.at(name).c_str(), destCache.connection,
                                        MELKO_PATH_FLAG_FULL_PATH, MELKO_SCHEME_LOCAL, false);
    }
    bool removeMark(std::string_view name) const
    {
        return TolvaRemoveBuiltFile(destCache.at(name).c_str(), destCache.connection,
                                    MELKO_PATH_FLAG_FULL_PATH, MELKO_SCHEME_LOCAL, false);
    }
    bool isBuilt(const std::wstring &path) const
    {
        return Engine::IsBuiltFilePresent(treeOf(destCache), path);
    }
    void refresh() const
    {
        Engine::checkandrefreshCacheFolder({treeOf(destCache), destCache.root.c_str()},
                                           {treeOf(dest), dest.root.c_str()});
    }
};

TEST_F(CacheFolders, OnlyNewOnesAreMarkedAsBuilt)
{
    // Made here and not by build(), so its contents are unknown to the engine and it stays
    // unmarked; the folders made below it get their marks.
    destCache.makeFolder("old");
    EXPECT_EQ(build("old"), ERROR_SUCCESS);
    EXPECT_EQ(build("old/a/b/"), ERROR_SUCCESS);

    EXPECT_FALSE(isBuilt(destCache.at("old")));
    EXPECT_TRUE(isBuilt(destCache.at("old/a")));
    EXPECT_EQ(destCache.read("old/a/b/.keldo/.built"), "");
    // The folder above the cache's root has no mark of its own and still counts as built.
    EXPECT_TRUE(isBuilt(base.widePath().substr(0, destCache.root.rfind(L'/'))));

    EXPECT_TRUE(removeMark("old/a"));
    EXPECT_TRUE(removeMark("old"));
    EXPECT_FALSE(isBuilt(destCache.at("old/a")));
    EXPECT_TRUE(isBuilt(destCache.at("old/a/b")));
}

TEST_F(CacheFolders, FailuresAreTold)
{
    destCache.makeFolder("locked");
    destCache.write("fixed/.keldo/.built", "");
    destCache.setMode("locked", 0);
    // Without write permission on .keldo the mark inside it cannot be deleted.
    destCache.setMode("fixed/.keldo", 0500);
    const Unprivileged user(base);

    EXPECT_FALSE(removeMark("fixed"));
    const Pauses pauses;
    EXPECT_EQ(build("locked/a"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(pauses.milliseconds(), std::vector(3, 50));
    destCache.setMode("locked", 0700);
    destCache.setMode("fixed/.keldo", 0700);
}

TEST_F(CacheFolders, OneThatCouldNotBeMadeIsNotReportedAsMade)
{
    destCache.write("file", "in the way");
    destCache.makeFolder("locked");
    destCache.setMode("locked", 0500);
    {
        const Unprivileged user(base);
        EXPECT_NE(build("file"), ERROR_SUCCESS);
        EXPECT_NE(build("locked/a"), ERROR_SUCCESS);
        // Made, but with no room for its mark.
        const mode_t before = ::umask(0577);
        EXPECT_EQ(build("unmarked"), ERROR_SUCCESS);
        ::umask(before);
    }
    destCache.setMode("locked", 0700);
    destCache.setMode("unmarked", 0700);
    EXPECT_EQ(destCache.contents(),
              (Contents{{"file", "in the way"}, {"locked/", ""}, {"unmarked/", ""}}));
}

TEST_F(CacheFolders, ARefreshClearsWhatAnUnbuiltOneCannotVouchFor)
{
    for (const char *name : {"a.txt", "kept/b.txt", "gone/c.txt", ".keldo/.built"})
        destCache.write(name, "record");
    dest.write("a.txt", "");
    dest.makeFolder("kept");
    // With the mark in place even gone/c.txt stays, although the destination has no such folder.
    const Contents built = destCache.contents();
    refresh();
    EXPECT_EQ(destCache.contents(), built);

    removeMark("");
    refresh();
    // Without the mark the file record directly in the root goes, though a.txt exists. A folder
    // stays, with its records, if the destination has it too.
    EXPECT_EQ(destCache.contents(), (Contents{{"kept/", ""}, {"kept/b.txt", "record"}}));

    dest.remove("kept");
    NasTree &tree = putOnNas(dest);
    // "kept" is gone at the destination, but a NAS that does not answer cannot confirm that, so
    // the records must stay.
    tree.nas.stop();
    refresh();
    EXPECT_TRUE(destCache.has("kept/b.txt"));
    tree.nas.serve();
}

} // namespace
