/*
 * Checks small helpers for paths, temporary names, device types and times, largely by tables of
 * inputs and expected results. Helpers that fill a caller's string or buffer get the same one
 * again and again, so leftovers of an earlier call would show. No NAS is needed.
 */
#include "local/VQtConnection.h"
#include "local/VQtFile.h"
#include "melkoutils.h"
#include "support/folder.h"

#include <gmock/gmock.h>

#include <set>

namespace {

TEST(FileUtilities, SplitPathsAtABackslashFirst)
{
    // A backslash wins over a later slash, so the second path splits into "dir" and
    // "sub/file.txt". A separator at the end gives an empty name.
    const struct
    {
        const wchar_t *path, *name, *folder;
    } cases[] = {
        {L"dir/sub/file.txt", L"file.txt", L"dir/sub"},
        {L"dir\\sub/file.txt", L"sub/file.txt", L"dir"},
        {L"/a/b/", L"", L"/a"},
        {L"/a", L"a", L""},
        {L"bare", L"bare", L""},
        {nullptr, L"", L""},
    };
    wchar_t buffer[MELKO_MAX_PATH];
    for (const auto &c : cases) {
        EXPECT_EQ(get_file_name_from_path(c.path), c.name);
        EXPECT_EQ(get_dir_name_from_path(c.path, buffer), c.folder);
    }
    // The folder "/a" would fit into the buffer, but the path as a whole is too long and so yields
    // nothing.
    EXPECT_EQ(get_dir_name_from_path((L"/a/" + std::wstring(MELKO_MAX_PATH, L'x')).c_str(), buffer),
              L"");
}

TEST(FileUtilities, TemporaryNamesMadeAtOnceDiffer)
{
    const TempFolder folder;
    const QString prefix = QString::fromStdWString(folder.widePath()) + '/';
    std::set<QString> names;
    QString name;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(GenerateRandomFileName(prefix, name));
        ASSERT_TRUE(names.insert(name).second);
    }
    EXPECT_THAT(name.remove(prefix).toStdString(),
                testing::MatchesRegex("keldo[A-Z0-9]{8}[0-9A-F]{1,3}\\.tmp"));
    EXPECT_FALSE(GenerateRandomFileName({}, name));
}

TEST(FileUtilities, TranslateDeviceTypesAndTimes)
{
    for (const auto &[given, known] : {std::pair{0u, 5u}, {1u, 1u}, {4u, 4u}, {7u, 5u}})
        EXPECT_EQ(TranslateDeviceType(given), known);
    // File times count steps of 100 ns from 1601: (1,600,000,000 + 11,644,473,600) * 10,000,000.
    EXPECT_EQ(systemTimeToFileTime(1'600'000'000), 132'444'736'000'000'000);
}

TEST(FileUtilities, CanonicalAndExtendedPaths)
{
    std::wstring out;
    EXPECT_EQ(CVQtFileBase::CanonicalizePathName(L"a\\b", 1, true, out), ERROR_SUCCESS);
    EXPECT_EQ(CVQtFileBase::CanonicalizePathName(L"c", 5, true, out), ERROR_INVALID_PARAMETER);
    // The failed call must leave the earlier result alone.
    EXPECT_EQ(out, L"a/b/");

    const std::tuple<LPCTSTR, bool, LPCTSTR> cases[] = {
        {L"/a/b", true, LR"(\\?\\a\b)"},
        {LR"(\\?\a)", true, LR"(\\?\a)"},
        {L"//host/share", false, LR"(\\?\UNC\host\share)"},
        {L"host/share", false, LR"(\\?\UNC\host\share)"},
    };
    for (const auto &[path, localForm, extended] : cases) {
        EXPECT_EQ(CVQtConnection::ExtendPathName(path, localForm, out), ERROR_SUCCESS);
        EXPECT_EQ(out, extended);
    }
    EXPECT_EQ(CVQtConnection::ExtendPathName(L"", true, out), MELKO_ERROR_UNKNOWN);
    // Without a share after the host there is no network path to build.
    EXPECT_EQ(CVQtConnection::ExtendPathName(L"ab", false, out), MELKO_ERROR_UNKNOWN);
}

} // namespace
