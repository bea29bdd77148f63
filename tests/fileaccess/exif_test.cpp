/*
 * Lays out tiny JPEG headers byte by byte and checks what the EXIF parser makes of them. Image
 * produces the bytes in either byte order, and parse hands them over in a buffer that ends exactly
 * where the data ends. The tests feed in the whole header, headers refused for a stated reason,
 * and headers cut or overwritten at successive positions. The last test goes through a real file
 * and asks for the dates by its handle.
 */
#include "exif.h"
#include "support/folder.h"
#include "support/melko.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

constexpr char kTaken[] = "2020:01:02 03:04:05";
constexpr char kEdited[] = "2021:06:07 08:09:10";

/// Builds the start of a JPEG file: two directories, then the values they point to.
class Image
{
public:
    explicit Image(bool intel) : m_intel(intel)
    {
        // Offsets count from the byte order mark, not from the start of the file. A directory is a
        // 2 byte count and 12 bytes per entry, so the second starts at 12 + 2 + 36 = 50 and the
        // values at 50 + 2 + 48 = 100. A new entry changes these sums and the count written before
        // the entries.
        constexpr uint32_t kFirst = 12, kSecond = kFirst + 2 + 3 * 12,
                           kValues = kSecond + 2 + 4 * 12;
        bytes = "\xFF\xD8\xFF\xE1\0\0Exif\0\0"s + (intel ? "II" : "MM") + number(42, 2)
                + number(kFirst, 4) + "skip";
        bytes += number(3, 2) + entry(271, 4, "Cam\0"s) + entry(306, 20, number(kValues, 4))
                 + entry(0x8769, 1, number(kSecond, 4));
        bytes += number(4, 2) + entry(0x9003, 20, number(kValues + 20, 4))
                 + entry(0x829A, 1, number(kValues + 40, 4))
                 + entry(0x829D, 1, number(kValues + 48, 4))
                 + entry(0x920A, 1, number(kValues + 48, 4));
        // With its closing zero each date fills 20 bytes, which puts the fractions at 140 and 148:
        // 1/250, and 35/0, which two entries share.
        bytes += kEdited + "\0"s + kTaken + "\0"s + number(1, 4) + number(250, 4) + number(35, 4)
                 + number(0, 4);
    }

    std::string bytes;

private:
    std::string number(uint32_t value, int size) const
    {
        std::string text;
        // In two bytes, 42 becomes 2A 00 for Intel and 00 2A otherwise.
        for (int i = 0; i < size; ++i)
            text += char(value >> 8 * (m_intel ? i : size - 1 - i));
        return text;
    }

    std::string entry(uint16_t tag, uint32_t count, const std::string &value) const
    {
        return number(tag, 2) + number(2, 2) + number(count, 4) + value;
    }

    const bool m_intel;
};

/// Parses a copy of exactly that size, so that the address sanitizer sees any overrun.
uint32_t parse(const std::string &bytes, EXIFInfo &info)
{
    const std::vector<uint8_t> data(bytes.begin(), bytes.end());
    return EXIFInfo::ParseEXIF(data.data(), uint32_t(data.size()), info);
}

TEST(Exif, ReadsBothByteOrders)
{
    for (const bool intel : {true, false}) {
        EXIFInfo info;
        ASSERT_EQ(parse(Image(intel).bytes, info), EXIF_SUCCESS);
        EXPECT_EQ(info.bIntelByteOrder, intel);
        EXPECT_STREQ(info.pszMake.get(), "Cam");
        EXPECT_EQ(info.pszModel, nullptr);
        EXPECT_STREQ(info.pszDateTime.get(), kEdited);
        EXPECT_STREQ(info.pszDateTimeOriginal.get(), kTaken);
        EXPECT_FLOAT_EQ(info.fExposureTime, 0.004f);
        EXPECT_EQ(info.fFNumber, 0) << "a denominator of zero";
        EXPECT_EQ(info.dwFocalLength, 35u);
    }
}

TEST(Exif, SaysWhyDataIsRefused)
{
    // The strings are built from plain literals, which end at the first zero byte, so dots stand
    // where a real header has zeros.
    const std::pair<std::string, uint32_t> cases[] = {
        {"no marker", EXIF_ERROR_NO_EXIF},
        {"\xFF\xE1", EXIF_ERROR_NO_EXIF},
        {"\xFF\xE1..http..II", EXIF_ERROR_NO_EXIF},
        {"\xFF\xE1..Exif..XX......", EXIF_ERROR_UNKNOWN_BYTE_ORDER},
        {"\xFF\xE1..Exif..II..\xFF\xFF\xFF\xFF........", EXIF_ERROR_CORRUPT},
    };
    EXIFInfo info;
    for (const auto &[bytes, expected] : cases)
        EXPECT_EQ(parse(bytes, info), expected) << bytes;
}

TEST(Exif, CutOrGarbledDataGivesTheTagsThatAreStillThere)
{
    const std::string whole = Image(true).bytes;
    EXIFInfo info;
    for (std::size_t at = 1; at < whole.size(); ++at) {
        parse(std::string(whole).replace(at, 4, "\xFF\xFF\xFF\xFF"), info);
        parse(whole.substr(0, at), info);
        // The date starts at 12 + 100 = 112 and takes 20 bytes, so a cut at 132 or later keeps it.
        // A date left in info by the overwritten data would fail the shorter cuts.
        EXPECT_EQ(info.pszDateTime != nullptr, at >= whole.find(kEdited) + sizeof kEdited) << at;
    }
}

TEST(Exif, AFreshlyOpenedFileGivesItsDatesAndKeepsItsPosition)
{
    const TempFolder folder;
    folder.write("photo.jpg", Image(false).bytes);
    folder.write("text", "no image");
    folder.write("empty", "");
    constexpr uint32_t kBoth = MELKO_EXIF_FLAG_DATE_TIME | MELKO_EXIF_FLAG_DATE_TIME_ORIGINAL;
    _MELKO_FILE_EXIF_INFO exif;

    const Opened photo(nullptr, folder.widePath("photo.jpg"));
    ASSERT_EQ(MelkoGetEXIFInfo(photo, kBoth, &exif), ERROR_SUCCESS);
    EXPECT_EQ(exif.tszDateTimeOriginal, wide(kTaken));
    EXPECT_EQ(exif.tszDateTime, wide(kEdited));
    char start[2];
    uint32_t count = 0;
    MelkoReadFile(photo, start, sizeof start, &count);
    EXPECT_EQ(std::string(start, count), "\xFF\xD8");

    // The handle stands two bytes into the file by now, and exif still holds the first answer; the
    // date not asked for has to come back empty.
    ASSERT_EQ(MelkoGetEXIFInfo(photo, MELKO_EXIF_FLAG_DATE_TIME, &exif), ERROR_SUCCESS);
    EXPECT_STREQ(exif.tszDateTimeOriginal, L"");
    EXPECT_EQ(MelkoGetEXIFInfo(Opened(nullptr, folder.widePath("text")), kBoth, &exif),
              MELKO_ERROR_UNKNOWN);
    EXPECT_EQ(MelkoGetEXIFInfo(Opened(nullptr, folder.widePath("empty")), kBoth, &exif),
              ERROR_FILE_NOT_FOUND);
}

} // namespace
