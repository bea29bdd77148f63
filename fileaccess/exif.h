#pragma once

#include <cstdint>
#include <memory>

inline constexpr uint32_t EXIF_SUCCESS = 0;
inline constexpr uint32_t EXIF_ERROR_NO_EXIF = 1983;
inline constexpr uint32_t EXIF_ERROR_UNKNOWN_BYTE_ORDER = 1984;
inline constexpr uint32_t EXIF_ERROR_CORRUPT = 1985; ///< The first directory lies beyond the data.

using EXIFString = std::unique_ptr<char[]>;

/// A few tags of a JPEG image. One that is absent, or lies outside the data, stays null or zero.
struct EXIFInfo
{
    bool bIntelByteOrder = false;
    EXIFString pszMake;
    EXIFString pszModel;
    EXIFString pszDateTime;
    EXIFString pszDateTimeOriginal;
    EXIFString pszImageDescription;
    uint32_t dwFocalLength = 0;
    float fFNumber = 0;
    float fExposureTime = 0;

    /// `data` may be any bytes: nothing outside it is read, and the strings together take no more
    /// memory than it does.
    static uint32_t ParseEXIF(const uint8_t *data, uint32_t length, EXIFInfo &info);
};

/// Copies `count` bytes from `data + base + offset`, which the caller has checked, and ends them.
void copyEXIFString(EXIFString *out, uint32_t count, uint32_t base, uint32_t offset,
                    const uint8_t *data);
uint32_t parse32(const uint8_t *p, bool intel);
