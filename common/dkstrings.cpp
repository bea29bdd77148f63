/*
 * Converts wide text, one character per code point, to and from UTF-8 and QString, and compares
 * and checks names and paths. Conversions out of wide text replace invalid characters, while
 * fromUtf8() rejects the whole input at the first invalid sequence. Both UTF-8 directions share
 * the constants below and trailBytesOf(), which keeps their idea of a sequence's length the same.
 */
#include "dkstrings.h"

#include <algorithm>
#include <bit>

namespace Dravik {
namespace {

constexpr unsigned kBitsPerTrailByte = 6;
constexpr unsigned kTrailMark = 0x80;
constexpr unsigned kTrailPayload = 0x3F;
// Indexed by the number of trail bytes, from none to three.
constexpr unsigned kLeadMarks[] = {0x00, 0xC0, 0xE0, 0xF0};

char32_t validOrReplaced(wchar_t character)
{
    return isUnicode(character) ? char32_t(character) : char32_t(QChar::ReplacementCharacter);
}

int trailBytesOf(char32_t code)
{
    // Each comparison that holds adds one: U+20AC passes the first two and needs 2 trail bytes.
    return (code >= 0x80) + (code >= 0x800) + (code >= 0x10000);
}

/// Takes one character of several bytes off the front of `bytes`.
std::optional<wchar_t> takeSequence(std::string_view &bytes)
{
    const auto lead = static_cast<unsigned char>(bytes.front());
    // The leading one bits count the whole sequence: 0xE2 has three, so two bytes follow. A stray
    // trail byte has one, gives 0 and is refused below.
    const int trailBytes = std::countl_one(lead) - 1;
    if (trailBytes < 1 || trailBytes > 3 || bytes.size() <= std::size_t(trailBytes))
        return std::nullopt;

    // Clears the length mark and keeps the payload. For E2 82 AC the code grows from 0x2 to 0x82
    // to 0x20AC.
    char32_t code = lead & ~kLeadMarks[trailBytes];
    for (const unsigned char byte : bytes.substr(1, trailBytes)) {
        if ((byte & ~kTrailPayload) != kTrailMark)
            return std::nullopt;
        code = code << kBitsPerTrailByte | (byte & kTrailPayload);
    }
    // Refuses a longer form than needed, such as C0 80 for zero, and also surrogates and values
    // above 0x10FFFF. `bytes` is still unchanged at this point.
    if (trailBytesOf(code) != trailBytes || !isUnicode(wchar_t(code)))
        return std::nullopt;
    bytes.remove_prefix(1 + trailBytes);
    return wchar_t(code);
}

} // namespace

std::string toUtf8(std::wstring_view text)
{
    // Paths are mostly ASCII, and every file operation converts one: that part is copied as it is.
    std::string bytes(text.size(), '\0');
    std::size_t ascii = 0;
    // The cast makes a negative wchar_t a large value, so it ends the ASCII run and is replaced
    // below.
    for (; ascii < text.size() && char32_t(text[ascii]) < kTrailMark; ++ascii)
        bytes[ascii] = char(text[ascii]);
    if (ascii == text.size())
        return bytes;

    bytes.resize(ascii);
    for (const wchar_t character : text.substr(ascii)) {
        const char32_t code = validOrReplaced(character);
        int trailBytes = trailBytesOf(code);
        // The lead byte takes the top bits and the loop adds six at a time: U+00E9 becomes 0xC0 |
        // 3 and 0x80 | 0x29, that is C3 A9.
        bytes += char(kLeadMarks[trailBytes] | code >> (kBitsPerTrailByte * trailBytes));
        while (trailBytes-- > 0)
            bytes += char(kTrailMark | (code >> (kBitsPerTrailByte * trailBytes) & kTrailPayload));
    }
    return bytes;
}

std::optional<std::wstring> fromUtf8(std::string_view bytes)
{
    std::wstring text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        if (static_cast<unsigned char>(bytes.front()) < kTrailMark) {
            text += wchar_t(bytes.front());
            bytes.remove_prefix(1);
        } else if (const auto character = takeSequence(bytes)) {
            text += *character;
        } else {
            return std::nullopt;
        }
    }
    return text;
}

QString toQString(std::wstring_view text)
{
    QString result;
    result.reserve(int(text.size()));
    for (const wchar_t character : text) {
        const char32_t code = validOrReplaced(character);
        // Above U+FFFF one wide character becomes two QChars, so the result can outgrow the
        // reserved size.
        if (QChar::requiresSurrogates(code))
            result.append(QChar(QChar::highSurrogate(code))).append(QChar::lowSurrogate(code));
        else
            result.append(QChar(ushort(code)));
    }
    return result;
}

std::wstring toWide(const QString &text)
{
    return text.toStdWString();
}

bool equalsIgnoringCase(std::wstring_view a, std::wstring_view b)
{
    return std::ranges::equal(a, b, [](wchar_t x, wchar_t y) {
        // Plain equality comes first, so that values outside Unicode still match themselves.
        // Folding maps one character to one, so texts of different length never match.
        return x == y
               || (isUnicode(x) && isUnicode(y)
                   && QChar::toCaseFolded(uint(x)) == QChar::toCaseFolded(uint(y)));
    });
}

bool startsWithIgnoringCase(std::wstring_view text, std::wstring_view prefix)
{
    // substr() stops at the end of a shorter text, whose length then differs from the prefix and
    // gives false.
    return equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool climbsToParent(std::wstring_view path, std::wstring_view separators)
{
    for (;;) {
        // Without a further separator the rest is the last part. "a/../b" is found at its second
        // part, while "a..b" is one part and does not match.
        const std::size_t length = std::min(path.find_first_of(separators), path.size());
        if (path.substr(0, length) == L"..")
            return true;
        if (length == path.size())
            return false;
        path.remove_prefix(length + 1);
    }
}

bool isPlainName(std::wstring_view name, std::wstring_view separators)
{
    return !name.empty() && name != L"." && name != L".."
           && name.find_first_of(separators) == name.npos;
}

} // namespace Dravik
