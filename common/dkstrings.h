#pragma once

#include <QString>

#include <cstddef>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>

/// Wide strings. The conversions depend on no locale and keep every character, also a leading
/// U+FEFF, which Qt's own would drop from a file name.
namespace Dravik {

/// The text of a string argument, null counting as empty.
inline std::wstring_view textOf(const wchar_t *text)
{
    return text ? std::wstring_view(text) : std::wstring_view();
}

inline bool isEmpty(const wchar_t *text)
{
    return !text || !*text;
}

/// The text of a record's field, whether or not it is terminated.
template <std::size_t N>
std::wstring_view fieldText(const wchar_t (&field)[N])
{
    return {field, wcsnlen(field, N)};
}

/// Stores `text` in a record's field, cut to fit and terminated. False when it was cut.
template <std::size_t N>
bool copyToField(wchar_t (&field)[N], std::wstring_view text)
{
    field[text.copy(field, N - 1)] = L'\0';
    return text.size() < N;
}

/// Whether `character` is one that UTF-8 can carry.
constexpr bool isUnicode(wchar_t character)
{
    return character >= 0 && character <= 0x10FFFF && (character < 0xD800 || character > 0xDFFF);
}

/// A value that is no Unicode character becomes U+FFFD.
std::string toUtf8(std::wstring_view text);
/// Nothing when `bytes` is not valid UTF-8.
std::optional<std::wstring> fromUtf8(std::string_view bytes);

QString toQString(std::wstring_view text);
std::wstring toWide(const QString &text);

bool equalsIgnoringCase(std::wstring_view a, std::wstring_view b);
bool startsWithIgnoringCase(std::wstring_view text, std::wstring_view prefix);

/// Whether a part of `path` between any of the `separators` is "..", which leads to the parent.
bool climbsToParent(std::wstring_view path, std::wstring_view separators);
/// Whether `name` names one item in its folder: it is not empty, not "." or "..", and holds none
/// of the `separators`.
bool isPlainName(std::wstring_view name, std::wstring_view separators);

} // namespace Dravik
