#include "keldodllutils.h"
#include "melkodef.h"
#include "support/folder.h"

#include <gmock/gmock.h>

namespace {

TEST(EngineUtils, AnEncoderNeedsRoomForTheTerminator)
{
    char bytes[8] = "unused";
    EXPECT_FALSE(UnicodeToAnsi(L"aäö", bytes, 5));
    EXPECT_FALSE(UnicodeToAnsi(L"", bytes, -1));
    EXPECT_STREQ(bytes, "unused");
    EXPECT_TRUE(UnicodeToAnsi(L"aäö", bytes, 6));
    EXPECT_STREQ(bytes, "aäö");

    wchar_t text[4];
    EXPECT_FALSE(Utf8ToUnicode("a😀", text, 2));
    EXPECT_TRUE(Utf8ToUnicode("a😀", text, 3));
    EXPECT_STREQ(text, L"a😀");
    EXPECT_TRUE(Utf8ToUnicode("a\xE4", text, 3));
    EXPECT_STREQ(text, L"a\uFFFD");
    EXPECT_TRUE(AnsiToUnicode("a\xE4", text, 3));
    EXPECT_STREQ(text, L"aä");
}

TEST(EngineUtils, AValueRunsFromItsKeyToATab)
{
    char text[] = "A=123\tB=\tC=4";
    char value[4] = "old";
    EXPECT_EQ(FindStringValue(text, "A=", value, 3), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(FindStringValue(text, "C=", value, 4), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(FindStringValue(text, "D=", value, 4), ERROR_INVALID_PARAMETER);
    EXPECT_STREQ(value, "old");
    EXPECT_EQ(FindStringValue(text, "A=", value, 4), ERROR_SUCCESS);
    EXPECT_STREQ(value, "123");
    EXPECT_EQ(FindStringValue(text, "B=", value, 4), ERROR_SUCCESS);
    EXPECT_STREQ(value, "");
}

TEST(EngineUtils, WildcardsIgnoreCaseAndBacktrack)
{
    struct
    {
        std::wstring pattern, text;
        uint32_t mode;
        bool matches;
    } cases[] = {{L"*.TXT", L"notes.txt", 0, true}, {L"a*b?d", L"abxbcd", 0, true},
                 {L"a*b", L"abc", 0, false},        {L"?", L"", 0, false},
                 {L"a**", L"a", 0, true},           {L"", L"a", 0, false},
                 {L"*.*", L"README", 0, false},     {L"*.*", L"README", 3, true},
                 {L"*.txt", L"a.doc", 1, true},     {L"*.txt", L"a.doc", 3, false}};
    for (auto &item : cases) {
        EXPECT_EQ(WildCmp(item.pattern.data(), item.text.data(), item.mode), item.matches)
            << item.pattern << " on " << item.text;
    }
}

TEST(EngineUtils, TextsAreRewrittenInPlace)
{
    wchar_t url[32] = L"50% a;b/ä-~";
    PercentEncoding(url);
    EXPECT_STREQ(url, L"50%25%20a%3Bb/ä-%7E");

    wchar_t path[8] = L"a\\b/c";
    Slash2BackSlashW(path);
    EXPECT_STREQ(path, L"a/b/c");
    BackSlash2SlashW(path);
    EXPECT_STREQ(AppendBackslashW(AppendBackslashW(path)), L"a\\b\\c\\");

    char narrow[8] = "a/b";
    BackSlash2SlashA(narrow);
    EXPECT_STREQ(AppendBackslashA(narrow), "a\\b\\");
    Slash2BackSlashA(narrow);
    EXPECT_STREQ(narrow, "a/b/");
}

TEST(EngineUtils, OnlyALowerCaseEndingMakesAWordDocument)
{
    EXPECT_TRUE(IsMSDocFile(L"report.docx") && IsMSDocFile(L".doc"));
    EXPECT_FALSE(IsMSDocFile(L"letter.DOCX") || IsMSDocFile(L"a.doc.bak") || IsMSDocFile(nullptr));
}

TEST(EngineUtils, OnlyAnExistingPathHasADisplayName)
{
    const TempFolder folder;
    folder.write("docs/a.txt", "");
    wchar_t shown[512];

    EXPECT_FALSE(GetPathDisplayName(folder.widePath("missing").c_str(), shown, std::size(shown)));
    EXPECT_TRUE(GetPathDisplayName(folder.widePath("./docs\\").c_str(), shown, std::size(shown)));
    EXPECT_EQ(shown, folder.widePath("docs"));
    EXPECT_TRUE(GetPathDisplayName(folder.widePath("docs").c_str(), shown, 2));
    EXPECT_STREQ(shown, L"/");
}

TEST(EngineUtils, FileTimesConvertBothWays)
{
    EXPECT_EQ(_systemTimeToFileTime(1'600'000'000), 132'444'736'000'000'000);
    for (const int64_t seconds : {-11'644'473'600L, -1L, 0L, 900'000'000'000L})
        EXPECT_EQ(fileTimeToSystemTime(_systemTimeToFileTime(seconds)), seconds);
    EXPECT_EQ(fileTimeToSystemTime(_systemTimeToFileTime(0) - 1), 0);
}

} // namespace
