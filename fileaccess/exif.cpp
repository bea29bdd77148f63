/*
 * Finds the Exif block in a JPEG's bytes and reads a few of its tags into an EXIFInfo. ParseEXIF()
 * locates the marker, settles the byte order and gives the rest to a TiffReader, which walks the
 * first directory and then the Exif directory it points to. The byte order has to be stored in
 * `info` before the reader starts, since each number is read by it. Offsets come from the file, so
 * they pass holds() before any byte is touched.
 */
#include "exif.h"

#include <QtEndian>

#include <algorithm>
#include <optional>
#include <string_view>

namespace {

constexpr std::string_view kApp1Marker = "\xFF\xE1";
constexpr std::string_view kExifMark = "Exi";
// These two distances count from the marker's first byte; the field offsets below count from the
// TIFF header or from the start of an entry.
constexpr uint32_t kMarkAfterMarker = 4;
constexpr uint32_t kTiffAfterMarker = 10;
constexpr uint32_t kFirstDirectoryField = 4;

// A directory is a 16-bit count and that many entries: tag, type, count, value or offset.
constexpr uint32_t kEntrySize = 12;
constexpr uint32_t kCountField = 4;
constexpr uint32_t kValueField = 8;
constexpr uint32_t kWord = 4;

enum Tag : uint16_t {
    ImageDescription = 270,
    Make = 271,
    Model = 272,
    DateTime = 306,
    ExposureTime = 0x829A,
    FNumber = 0x829D,
    ExifDirectory = 0x8769,
    DateTimeOriginal = 0x9003,
    FocalLength = 0x920A,
};

/// Reads the TIFF structure inside the data. Offsets count from its header and are 64 bits wide,
/// so that no sum of the file's 32-bit numbers wraps.
class TiffReader
{
public:
    TiffReader(const uint8_t *data, uint32_t length, uint32_t base, EXIFInfo &info)
        : m_data(data), m_length(length), m_base(base), m_stringBudget(length), m_info(info)
    {}

    uint32_t read()
    {
        const auto first = word(kFirstDirectoryField);
        if (!first || !holds(*first, kWord + 1))
            return EXIF_ERROR_CORRUPT;
        readDirectory(*first, &TiffReader::readImageEntry);
        if (m_exifDirectory)
            readDirectory(*m_exifDirectory, &TiffReader::readExifEntry);
        return EXIF_SUCCESS;
    }

private:
    // With a base of 12 and 100 bytes of data, offset 84 holds a word (12 + 84 + 4 = 100) and
    // offset 85 does not.
    bool holds(uint64_t offset, uint64_t size) const { return m_base + offset + size <= m_length; }

    // Does no check of its own: the caller must have established with holds() that both bytes are
    // there.
    uint16_t halfWord(uint64_t offset) const
    {
        const uint8_t *p = m_data + m_base + offset;
        return m_info.bIntelByteOrder ? qFromLittleEndian<uint16_t>(p)
                                      : qFromBigEndian<uint16_t>(p);
    }

    std::optional<uint32_t> word(uint64_t offset) const
    {
        if (!holds(offset, kWord))
            return std::nullopt;
        return parse32(m_data + m_base + offset, m_info.bIntelByteOrder);
    }

    uint32_t valueOf(uint64_t entry) const { return word(entry + kValueField).value_or(0); }

    void readDirectory(uint64_t offset, void (TiffReader::*readEntry)(uint64_t))
    {
        if (!holds(offset, sizeof(uint16_t)))
            return;
        uint64_t entry = offset + sizeof(uint16_t);
        // The count is the file's claim, so the data's end stops the loop too. A directory at
        // offset 8 has its entries at 10, 22, 34 and so on; one that is cut off is not read.
        for (int left = halfWord(offset); left > 0 && holds(entry, kEntrySize); --left) {
            (this->*readEntry)(entry);
            entry += kEntrySize;
        }
    }

    void readImageEntry(uint64_t entry)
    {
        switch (halfWord(entry)) {
        case ImageDescription:
            return readString(entry, m_info.pszImageDescription);
        case Make:
            return readString(entry, m_info.pszMake);
        case Model:
            return readString(entry, m_info.pszModel);
        case DateTime:
            return readString(entry, m_info.pszDateTime);
        case ExifDirectory:
            // Only noted here and read once the first directory is done. readExifEntry() follows
            // no further directory, so a file whose directories point at each other cannot cause a
            // loop.
            m_exifDirectory = valueOf(entry);
        }
    }

    void readExifEntry(uint64_t entry)
    {
        switch (halfWord(entry)) {
        case ExposureTime:
            m_info.fExposureTime = rational(valueOf(entry));
            break;
        case FNumber:
            m_info.fFNumber = rational(valueOf(entry));
            break;
        case DateTimeOriginal:
            readString(entry, m_info.pszDateTimeOriginal);
            break;
        case FocalLength:
            m_info.dwFocalLength = word(valueOf(entry)).value_or(0);
        }
    }

    float rational(uint64_t offset) const
    {
        // Numerator first, denominator one word later: 1 and 125 give 0.008. A denominator that is
        // zero or beyond the data gives 0.
        const uint32_t denominator = word(offset + kWord).value_or(0);
        return denominator == 0 ? 0 : float(word(offset).value_or(0)) / float(denominator);
    }

    void readString(uint64_t entry, EXIFString &out)
    {
        const uint32_t count = word(entry + kCountField).value_or(0);
        // Up to four bytes stand in the entry's value field itself; from five on, the field holds
        // the offset where they are.
        const uint64_t offset = count <= kWord ? entry + kValueField : valueOf(entry);
        // Each string costs its count plus the closing null. With 100 bytes of data, a string of
        // 60 leaves a budget of 39, so a second of 60 is skipped, while one of 38 still fits and
        // leaves 0.
        if (!holds(offset, count) || count >= m_stringBudget)
            return;
        m_stringBudget -= count + 1;
        copyEXIFString(&out, count, m_base, uint32_t(offset), m_data);
    }

    const uint8_t *const m_data;
    const uint32_t m_length;
    const uint32_t m_base;
    uint32_t m_stringBudget; ///< Many tags can point at the same bytes.
    EXIFInfo &m_info;
    std::optional<uint32_t> m_exifDirectory;
};

} // namespace

uint32_t parse32(const uint8_t *p, bool intel)
{
    if (!p)
        return 0;
    return intel ? qFromLittleEndian<uint32_t>(p) : qFromBigEndian<uint32_t>(p);
}

void copyEXIFString(EXIFString *out, uint32_t count, uint32_t base, uint32_t offset,
                    const uint8_t *data)
{
    *out = std::make_unique<char[]>(std::size_t(count) + 1);
    std::copy_n(data + base + offset, count, out->get());
}

uint32_t EXIFInfo::ParseEXIF(const uint8_t *data, uint32_t length, EXIFInfo &info)
{
    if (!data)
        return EXIF_ERROR_NO_EXIF;
    // Drops whatever an earlier parse left, so tags missing from this image do not keep old
    // values.
    info = {};

    const std::string_view bytes(reinterpret_cast<const char *>(data), length);
    const std::size_t marker = bytes.find(kApp1Marker);
    const auto hasAfterMarker = [&](uint32_t distance, std::string_view text) {
        // substr() throws when it starts beyond the end, so the start is held to the size; a
        // marker near the end then just fails to match.
        return bytes.substr(std::min(marker + distance, bytes.size())).starts_with(text);
    };
    // The test for npos has to come first, because adding a distance to npos would wrap round to a
    // small position.
    if (marker == bytes.npos || !hasAfterMarker(kMarkAfterMarker, kExifMark))
        return EXIF_ERROR_NO_EXIF;

    info.bIntelByteOrder = hasAfterMarker(kTiffAfterMarker, "II");
    if (!info.bIntelByteOrder && !hasAfterMarker(kTiffAfterMarker, "MM"))
        return EXIF_ERROR_UNKNOWN_BYTE_ORDER;
    return TiffReader(data, length, uint32_t(marker + kTiffAfterMarker), info).read();
}
