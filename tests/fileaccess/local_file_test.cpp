/*
 * Checks how single files are opened, described, read, written and stamped through the Melko
 * calls. The disk is prepared and inspected directly through tree and outside, while the calls
 * under test go through a handle from open, so each side verifies the other. Many handles are
 * temporaries that last only until the end of their statement. Tests that depend on permission
 * bits first create an Unprivileged object, because mode bits do not stop root from writing.
 */
#include "localtree.h"

#include <cstring>

#include <sys/stat.h>

using namespace testing;

namespace {

class LocalFile : public LocalTree
{
protected:
    static std::string read(HANDLE file, uint32_t length)
    {
        // The length goes in as the room available and comes back as the count read, so the result
        // is cut to what really arrived: asking for 5 bytes with 2 left gives 2.
        std::string data(length, '\0');
        EXPECT_EQ(MelkoReadFile(file, data.data(), length, &length), ERROR_SUCCESS);
        return data.substr(0, length);
    }

    static uint32_t seek(HANDLE file, int64_t distance, uint32_t method)
    {
        // The call wants an address, and taking that of the by-value parameter lets callers pass
        // plain numbers such as -1.
        return MelkoSetFilePointer(file, &distance, method);
    }

    static uint32_t stamp(HANDLE file, int64_t time)
    {
        return MelkoSetFileTime(file, &time, &time, &time, nullptr);
    }
};
ON_BOTH_LOCAL_CONNECTIONS(LocalFile);

TEST_P(LocalFile, DispositionsCreateAndOnlyOneTruncates)
{
    const struct
    {
        uint32_t disposition;
        uint32_t onExisting;
        const char *contentAfter;
        uint32_t onAbsent, withoutParent;
    } cases[] = {
        {CREATE_NEW, ERROR_ALREADY_EXISTS, "old", ERROR_SUCCESS, ERROR_PATH_NOT_FOUND},
        {CREATE_ALWAYS, ERROR_SUCCESS, "", ERROR_SUCCESS, ERROR_PATH_NOT_FOUND},
        {OPEN_EXISTING, ERROR_SUCCESS, "old", ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
        {OPEN_ALWAYS, ERROR_SUCCESS, "old", ERROR_SUCCESS, ERROR_PATH_NOT_FOUND},
        {TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER, "old", ERROR_INVALID_PARAMETER,
         ERROR_INVALID_PARAMETER},
    };
    for (const auto &c : cases) {
        for (const uint32_t access : {GENERIC_WRITE, kReadWrite, 0u}) {
            SCOPED_TRACE(Message() << "disposition " << c.disposition << ", access " << access);
            // Both names are reset in each round, because an earlier one may have emptied
            // "existing" or created "absent".
            tree.write("existing", "old");
            tree.remove("absent");
            const How how{access, c.disposition};
            EXPECT_EQ(open("existing", how).result, c.onExisting);
            // Only CREATE_ALWAYS empties the file, and it does so even with an access of 0.
            // TRUNCATE_EXISTING is refused and leaves the content alone.
            EXPECT_EQ(tree.read("existing"), c.contentAfter);
            EXPECT_EQ(open("absent", how).result, c.onAbsent);
            EXPECT_EQ(tree.has("absent"), c.onAbsent == ERROR_SUCCESS);
            EXPECT_EQ(open("no/parent", how).result, c.withoutParent);
        }
    }
}

TEST_P(LocalFile, CreateNewDoesNotWriteThroughADanglingLink)
{
    // The target does not exist, so a check that followed the link would find the name free and
    // create the file outside the tree.
    tree.link("link", outside.path("target"));
    EXPECT_EQ(open("link", {kReadWrite, CREATE_NEW}).result, ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(outside.has("target"));
}

TEST_P(LocalFile, AFolderIsNoFileAndAPipeDoesNotHang)
{
    tree.makeFolder("folder");
    EXPECT_EQ(open("folder").result, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(open("folder", {.infoFlags = MELKO_FILE_INFO_FLAG_SIZE, .openHandle = false}).result,
              ERROR_FILE_NOT_FOUND);
    // Opening a pipe for reading normally blocks until somebody writes to it, so a plain open
    // would hang the test here.
    ASSERT_EQ(::mkfifo(tree.path("pipe").c_str(), 0600), 0);
    int64_t size = 0;
    EXPECT_EQ(MelkoGetFileSize(open("pipe"), nullptr, &size), ERROR_FILE_NOT_FOUND);
}

TEST_P(LocalFile, OpenedByNameItAnswersQuestionsButMovesNoData)
{
    tree.write("file", "12345");
    // The loop variable is a copy because its infoFlags change below. The file is written once for
    // both rounds, so a deletion that took effect in the first would spoil the second.
    for (How how : {How{.openHandle = false}, How{.disposition = MELKO_OPEN_AS_IS}}) {
        const Opened file = open("file", how);
        int64_t size = 0, time = 0;
        uint32_t count = 0;
        EXPECT_EQ(MelkoGetFileSize(file, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(size, 5);
        EXPECT_EQ(MelkoReadFile(file, &size, 1, &count), ERROR_INVALID_HANDLE);
        EXPECT_EQ(MelkoGetFileTime(file, &time, &time, &time, nullptr), ERROR_INVALID_HANDLE);
        EXPECT_EQ(MelkoDeleteFile(file), ERROR_INVALID_HANDLE);

        // Without a question about the file the open does not notice that it is absent; asking for
        // its size is what brings the error out.
        EXPECT_EQ(open("absent", how).result, ERROR_SUCCESS);
        how.infoFlags = MELKO_FILE_INFO_FLAG_SIZE;
        EXPECT_EQ(open("absent", how).result, ERROR_FILE_NOT_FOUND);
    }
    EXPECT_FALSE(tree.has("absent"));
}

TEST_P(LocalFile, DescribesItself)
{
    tree.write("photos/.b\u00E4ld \U0001F600.jpg", "12345", kLongAgo);
    tree.setMode("photos/.b\u00E4ld \U0001F600.jpg", 0444);
    tree.link("link", "photos/.b\u00E4ld \U0001F600.jpg");
    const Unprivileged user(top);

    // The backslash in the request acts as a separator, and the path reported back has a slash
    // there.
    const Opened file = open("photos\\.b\u00E4ld \U0001F600.jpg", {.infoFlags = ~0u});
    ASSERT_EQ(file.result, ERROR_SUCCESS);
    EXPECT_EQ(file.info->tszPathName, tree.widePath("photos/.b\u00E4ld \U0001F600.jpg"));
    EXPECT_STREQ(file.info->tszFileName, L".b\u00E4ld \U0001F600.jpg");
    EXPECT_STREQ(file.info->tszAltFileName, file.info->tszFileName);
    // Hidden comes from the leading dot of the name, read-only from the mode 0444.
    EXPECT_EQ(file.info->dwFileAttributes, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(file.info->dwAccessRight, MELKO_ACCESS_RIGHT_READ);
    EXPECT_EQ(file.info->llFileSize, 5);
    EXPECT_EQ(file.info->llLastWriteTime, kLongAgo);
    EXPECT_EQ(MelkoGetFilePathName(file, true), file.info->tszPathName);
    EXPECT_EQ(MelkoGetConnectionPathName(connection) + MelkoGetFileDisplayName(file, 0),
              file.info->tszPathName);

    uint32_t attributes = 0;
    EXPECT_EQ(MelkoGetFileAttributes(open("link"), &attributes), ERROR_SUCCESS);
    // The link's own name has no dot, so it is not hidden, while the read-only bit comes from the
    // file it leads to.
    EXPECT_EQ(attributes, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(MelkoSetFileAttributes(file, 0), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(MelkoSetFilePermission(file, L"rw"), ERROR_NOT_SUPPORTED);
}

TEST_P(LocalFile, AnOpenThatAsksForNoAttributesMaySpareTheReadOnlyBit)
{
    tree.write("file", "12345");
    tree.setMode("file", 0444);
    const Unprivileged user(top);

    constexpr uint32_t kTimeAndSize = MELKO_FILE_INFO_FLAG_TIME | MELKO_FILE_INFO_FLAG_SIZE;
    // Skipping the access check loses the read-only bit only as long as the attributes are not
    // asked for; the third case asks for them and gets the bit despite the flag.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {kTimeAndSize, FILE_ATTRIBUTE_READONLY},
        {kTimeAndSize | MELKO_FILE_INFO_FLAG_NO_ACCESS_CHECK, 0},
        {MELKO_FILE_INFO_FLAG_ATTRIBUTES | MELKO_FILE_INFO_FLAG_NO_ACCESS_CHECK,
         FILE_ATTRIBUTE_READONLY},
    };
    for (const auto &[infoFlags, attributes] : cases) {
        const Opened file = open("file", {.infoFlags = infoFlags});
        ASSERT_EQ(file.result, ERROR_SUCCESS) << infoFlags;
        EXPECT_EQ(file.info->dwFileAttributes, attributes) << infoFlags;
    }
    // Nor does a folder pass for a file.
    tree.makeFolder("folder");
    EXPECT_EQ(
        open("folder", {.infoFlags = kTimeAndSize | MELKO_FILE_INFO_FLAG_NO_ACCESS_CHECK}).result,
        ERROR_INVALID_PARAMETER);
}

TEST_P(LocalFile, AQuestionEmptiesTheWholeRecordFirst)
{
    tree.write("file", "12345");
    const Opened file = open("file");
    // Two records start out filled with different bytes and get the same answer. Any byte the call
    // leaves unwritten, including padding and the space behind a string's end, then differs in the
    // comparison.
    const auto describe = [&](int filler) {
        auto info = std::make_unique<_MELKO_FILE_INFO>();
        std::memset(info.get(), filler, sizeof *info);
        EXPECT_EQ(MelkoGetFileInformation(file, ~0u, nullptr, info.get()), ERROR_SUCCESS);
        return info;
    };
    const auto fromZeros = describe(0), fromOther = describe(0xA5);
    EXPECT_EQ(std::memcmp(fromZeros.get(), fromOther.get(), sizeof *fromZeros), 0)
        << "what the caller's record held before stays behind";
}

TEST_P(LocalFile, LaterQuestionsSeeTheFileAsItIsNow)
{
    tree.write("file", "12345");
    const Unprivileged user(top);
    const Opened file = open("file", {.infoFlags = MELKO_FILE_INFO_FLAG_SIZE});
    ASSERT_EQ(file.result, ERROR_SUCCESS);
    int64_t size = 0;
    // Starting from all ones shows that the expected 0 was really written.
    uint32_t attributes = ~0u;
    EXPECT_EQ(MelkoGetFileSize(file, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(MelkoGetFileAttributes(file, &attributes), ERROR_SUCCESS);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(attributes, 0u);

    // File and mode change behind the open handle, so answers remembered from the open would still
    // say 5 and 0.
    tree.write("file", "1234567");
    tree.setMode("file", 0444);
    EXPECT_EQ(MelkoGetFileSize(file, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(MelkoGetFileAttributes(file, &attributes), ERROR_SUCCESS);
    EXPECT_EQ(size, 7);
    EXPECT_EQ(attributes, FILE_ATTRIBUTE_READONLY);
}

TEST_P(LocalFile, SeeksFromEitherEndAndFromWhereItStands)
{
    tree.write("file", "0123456789");
    const Opened file = open("file", {kReadWrite});
    // The position moves with each read: 2 is read and leaves it at 3, three further is 6, and
    // reading that leaves it at 7.
    EXPECT_EQ(seek(file, 2, FILE_BEGIN), ERROR_SUCCESS);
    EXPECT_EQ(read(file, 1), "2");
    EXPECT_EQ(seek(file, 3, FILE_CURRENT), ERROR_SUCCESS);
    EXPECT_EQ(read(file, 1), "6");
    // From the end, a positive distance counts backwards: 10 - 2 = 8, which leaves "89" to read.
    EXPECT_EQ(seek(file, 2, FILE_END), ERROR_SUCCESS);
    EXPECT_EQ(read(file, 5), "89");
    EXPECT_EQ(seek(file, -1, FILE_BEGIN), MELKO_ERROR_UNKNOWN);
    // The position is 10 here, so adding INT64_MAX would overflow.
    EXPECT_EQ(seek(file, INT64_MAX, FILE_CURRENT), MELKO_ERROR_UNKNOWN);
    EXPECT_EQ(seek(file, 0, 3), MELKO_ERROR_UNKNOWN);

    uint32_t count = 0;
    seek(file, 1, FILE_BEGIN);
    EXPECT_EQ(MelkoWriteFile(file, "ab", 2, &count), ERROR_SUCCESS);
    // The call ends writing through this handle, yet does not cut the file at position 3: the old
    // characters from "3" onwards remain.
    EXPECT_EQ(MelkoSetEndofFile(file), ERROR_SUCCESS);
    EXPECT_EQ(MelkoWriteFile(file, "cd", 2, &count), ERROR_INVALID_HANDLE);
    EXPECT_EQ(tree.read("file"), "0ab3456789");
}

TEST_P(LocalFile, AFailedReadOrWriteSaysSoWithTheTrueCount)
{
    const Opened file = open("file", {GENERIC_WRITE, CREATE_NEW});
    char buffer[8] = "1234567";
    // A value that no call here would return, so that the 0 below proves the count is set on
    // failure too.
    uint32_t count = 99;
    EXPECT_EQ(MelkoReadFile(file, buffer, 1, &count), ERROR_ACCESS_DENIED);
    EXPECT_EQ(count, 0u);
    // The open succeeds, but reading at address 0 of the process fails, which gives a read error
    // without a broken disk.
    EXPECT_EQ(MelkoReadFile(Opened(nullptr, L"/proc/self/mem"), buffer, 1, &count),
              ERROR_READ_FAULT);

    const FullDisk disk(5);
    // Five of the seven bytes still fit, and the count has to say so although the call fails. The
    // next attempt finds no room at all.
    EXPECT_EQ(MelkoWriteFile(file, buffer, 7, &count), ERROR_DISK_FULL);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(MelkoWriteFile(file, buffer, 7, &count), ERROR_DISK_FULL);
    EXPECT_EQ(count, 0u);
}

TEST_P(LocalFile, TakesATimeAndANegativeOneAsNow)
{
    const Opened file = open("file", {kReadWrite, CREATE_NEW});
    int64_t creation = 0, access = 0, write = 0;
    EXPECT_EQ(stamp(file, kLongAgo), ERROR_SUCCESS);
    EXPECT_EQ(MelkoGetFileTime(file, &creation, &access, &write, nullptr), ERROR_SUCCESS);
    // The creation time was passed as well but does not take the old value; the other two do,
    // exactly.
    EXPECT_THAT((std::array{creation, access, write}),
                ElementsAre(Gt(kLongAgo), kLongAgo, kLongAgo));

    EXPECT_EQ(stamp(file, -1), ERROR_SUCCESS);
    EXPECT_GT(tree.time("file"), kLongAgo);
    EXPECT_EQ(MelkoDeleteFile(file), ERROR_SUCCESS);
    // The handle is still held, yet the file's name is gone from the disk.
    EXPECT_EQ(stamp(file, kLongAgo), ERROR_FILE_NOT_FOUND);
}

TEST_P(LocalFile, ATimeThatCannotBeSetIsAnErrorAfterFiveAttempts)
{
    const Unprivileged user(top);
    const Pauses pauses;
    const LogLines log;
    // Anyone may write to this device, but setting a chosen time takes its owner or root.
    EXPECT_EQ(stamp(Opened(nullptr, L"/dev/null"), kLongAgo), ERROR_ACCESS_DENIED) << "root's own";
    // Five attempts have four pauses between them, 8 seconds in all.
    EXPECT_THAT(pauses.milliseconds(), ElementsAre(2000, 2000, 2000, 2000));
    EXPECT_EQ(log.count("Unable to set Time"), 5);
}

} // namespace
