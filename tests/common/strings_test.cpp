#include "dkstrings.h"

#include <gtest/gtest.h>

using namespace Dravik;

TEST(Strings, EveryCharacterSurvivesTheConversions)
{
    const std::wstring text = L"\uFEFFa\u00E9\u07FF\u0800\uFFFD\U0001F600\U0010FFFF";
    EXPECT_EQ(toUtf8(text), "\uFEFFa\u00E9\u07FF\u0800\uFFFD\U0001F600\U0010FFFF");
    EXPECT_EQ(fromUtf8(toUtf8(text)), text);
    EXPECT_EQ(toWide(toQString(text)), text);
}

TEST(Strings, APathIsConvertedWholeWhereverItLeavesAscii)
{
    const std::pair<std::wstring, std::string> cases[] = {
        {L"", ""},
        {L"/home/anna/notes.txt", "/home/anna/notes.txt"},
        {L"/home/anna/été.txt", "/home/anna/été.txt"},
        {L"/home/anna/😀", "/home/anna/😀"},
        {std::wstring(L"a/b") + wchar_t(0xD800) + L"c", "a/b�c"},
    };
    for (const auto &[text, bytes] : cases)
        EXPECT_EQ(toUtf8(text), bytes) << bytes;
}

TEST(Strings, InvalidUtf8IsRefused)
{
    for (const char *bytes : {"\x80", "a\xC3", "\xC3(", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                              "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xFF"})
        EXPECT_EQ(fromUtf8(bytes), std::nullopt) << testing::PrintToString(bytes);
}

TEST(Strings, AFieldIsCutAndTerminated)
{
    wchar_t field[4];
    EXPECT_TRUE(copyToField(field, L"abc"));
    EXPECT_FALSE(copyToField(field, L"wxyz"));
    EXPECT_STREQ(field, L"wxy");
}

TEST(Strings, LetterCaseIsIgnoredBeyondAscii)
{
    EXPECT_TRUE(startsWithIgnoringCase(L"/\u00C4rger/x", L"/\u00E4RGER"));
    EXPECT_FALSE(startsWithIgnoringCase(L"/a", L"/ab"));
}

TEST(Strings, APathClimbsOnlyByAWholePartThatIsTwoDots)
{
    const std::pair<const wchar_t *, bool> cases[] = {
        {L"..", true},       {L"../x", true},     {L"a/../b", true}, {L"a/..", true},
        {L"a\\..\\b", true}, {L"", false},        {L"..x/y", false}, {L"a/x..", false},
        {L"a/.../b", false}, {L"/a/./b/", false},
    };
    for (const auto &[path, climbs] : cases)
        EXPECT_EQ(climbsToParent(path, L"/\\"), climbs) << testing::PrintToString(path);
    EXPECT_FALSE(climbsToParent(L"a\\..\\b", L"/"));
}

TEST(Strings, APlainNameNamesOneItemInItsFolder)
{
    for (const wchar_t *name : {L"", L".", L"..", L"a/b", L"a\\b", L"/"})
        EXPECT_FALSE(isPlainName(name, L"/\\")) << testing::PrintToString(name);
    for (const wchar_t *name : {L"a", L"...", L".hidden", L"a..b"})
        EXPECT_TRUE(isPlainName(name, L"/\\")) << testing::PrintToString(name);
    EXPECT_TRUE(isPlainName(L"a\\b", L"/"));
}
