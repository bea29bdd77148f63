#include "keldodllutils.h"

#include "dkstrings.h"
#include "melkodef.h"

#include <QDir>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>

using namespace Dravik;

namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr uint64_t kTicksUntil1970 = 116'444'736'000'000'000;

constexpr uint32_t kWildModeStar = 1;
constexpr uint32_t kWildModeStarDotStar = 3;

template <typename Char>
bool copyIfItFits(const std::basic_string<Char> &text, Char *out, int size)
{
    if (size < 0 || text.size() >= std::size_t(size))
        return false;
    out[text.copy(out, text.size())] = Char();
    return true;
}

template <typename Char>
Char *appendBackslash(Char *text)
{
    const std::size_t length = text ? std::char_traits<Char>::length(text) : 0;
    if (length > 0 && text[length - 1] != '\\') {
        text[length] = '\\';
        text[length + 1] = Char();
    }
    return text;
}

template <typename Char>
Char *replaceAll(Char *text, Char from, Char to)
{
    if (text)
        std::replace(text, text + std::char_traits<Char>::length(text), from, to);
    return nullptr;
}

bool matches(std::wstring_view pattern, std::wstring_view text)
{
    // What follows the last '*', and the text that this rest was last tried on.
    std::optional<std::pair<std::wstring_view, std::wstring_view>> backtrack;
    while (!text.empty()) {
        if (pattern.starts_with(L'*')) {
            pattern.remove_prefix(1);
            backtrack = {pattern, text};
        } else if (pattern.starts_with(L'?')
                   || equalsIgnoringCase(pattern.substr(0, 1), text.substr(0, 1))) {
            pattern.remove_prefix(1);
            text.remove_prefix(1);
        } else if (backtrack) {
            backtrack->second.remove_prefix(1);
            std::tie(pattern, text) = *backtrack;
        } else {
            return false;
        }
    }
    return pattern.find_first_not_of(L'*') == pattern.npos;
}

} // namespace

bool UnicodeToAnsi(const wchar_t *src, char *dst, int size)
try {
    return src && dst && copyIfItFits(toUtf8(src), dst, size);
} catch (const std::exception &) {
    return false;
}

bool Utf8ToUnicode(const char *src, wchar_t *dst, int size)
try {
    if (!src || !dst)
        return false;
    const auto exact = fromUtf8(src);
    return copyIfItFits(exact ? *exact : toWide(QString::fromUtf8(src)), dst, size);
} catch (const std::exception &) {
    return false;
}

bool AnsiToUnicode(const char *src, wchar_t *dst, int size)
try {
    return src && dst && copyIfItFits(toWide(QString::fromLatin1(src)), dst, size);
} catch (const std::exception &) {
    return false;
}

uint32_t FindStringValue(char *text, const char *key, char *value, uint32_t size)
{
    if (!text || !key || !*key || !value || size == 0)
        return ERROR_INVALID_PARAMETER;
    const char *const found = std::strstr(text, key);
    const char *const begin = found ? found + std::strlen(key) : "";
    const char *const end = std::strchr(begin, '\t');
    if (!end)
        return ERROR_INVALID_PARAMETER;
    if (end - begin >= std::ptrdiff_t(size))
        return ERROR_NOT_ENOUGH_MEMORY;
    std::fill(std::copy(begin, end, value), value + size, '\0');
    return ERROR_SUCCESS;
}

bool IsMSDocFile(const wchar_t *name)
{
    return textOf(name).ends_with(L".doc") || textOf(name).ends_with(L".docx");
}

bool GetPathDisplayName(const wchar_t *path, wchar_t *out, uint32_t size)
try {
    std::wstring_view given = textOf(path);
    if (given.ends_with(L'\\'))
        given.remove_suffix(1);
    if (!out || size == 0 || !std::filesystem::exists(toUtf8(given)))
        return false;
    const std::string absolute = std::filesystem::absolute(toUtf8(given));
    const std::wstring shown = toWide(QDir::cleanPath(QString::fromStdString(absolute)));
    out[shown.copy(out, size - 1)] = L'\0';
    return true;
} catch (const std::exception &) {
    return false;
}

void PercentEncoding(wchar_t *text)
{
    constexpr std::wstring_view kEncoded = L"% !\"#$&'()*+,:;<>=?@[\\]^`{|}~";
    constexpr std::wstring_view kHexDigits = L"0123456789ABCDEF";
    const auto isEncoded = [&](wchar_t c) { return kEncoded.find(c) != kEncoded.npos; };
    if (!text)
        return;

    // From the end, so that nothing is overwritten before it has been read.
    const std::wstring_view plain = text;
    wchar_t *out = text + plain.size() + 2 * std::ranges::count_if(plain, isEncoded);
    *out = L'\0';
    for (auto in = plain.rbegin(); in != plain.rend(); ++in) {
        const wchar_t character = *in;
        if (isEncoded(character)) {
            *--out = kHexDigits[character % kHexDigits.size()];
            *--out = kHexDigits[character / kHexDigits.size()];
            *--out = L'%';
        } else {
            *--out = character;
        }
    }
}

bool WildCmp(wchar_t *pattern, wchar_t *text, uint32_t mode)
{
    if (!pattern || !text)
        return false;
    return (mode == kWildModeStar && textOf(pattern).starts_with(L'*'))
           || (mode == kWildModeStarDotStar && textOf(pattern).starts_with(L"*.*"))
           || matches(pattern, text);
}

wchar_t *AppendBackslashW(wchar_t *text)
{
    return appendBackslash(text);
}

char *AppendBackslashA(char *text)
{
    return appendBackslash(text);
}

wchar_t *Slash2BackSlashW(wchar_t *text)
{
    return replaceAll(text, L'\\', L'/');
}

char *Slash2BackSlashA(char *text)
{
    return replaceAll(text, '\\', '/');
}

wchar_t *BackSlash2SlashW(wchar_t *text)
{
    return replaceAll(text, L'/', L'\\');
}

char *BackSlash2SlashA(char *text)
{
    return replaceAll(text, '/', '\\');
}

// Both compute unsigned, so that an absurd time from a record file wraps and does not overflow.

int64_t fileTimeToSystemTime(FILETIME fileTime)
{
    return int64_t(uint64_t(fileTime) - kTicksUntil1970) / kTicksPerSecond;
}

FILETIME _systemTimeToFileTime(int64_t seconds)
{
    return FILETIME(uint64_t(seconds) * kTicksPerSecond + kTicksUntil1970);
}

uint32_t getLastError()
{
    return MELKO_ERROR_UNKNOWN;
}

int64_t GetClockCount()
{
    return std::clock();
}
