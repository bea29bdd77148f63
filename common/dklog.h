#pragma once

#include "dklogger.h"
#include "dkstrings.h"

#include <initializer_list>
#include <type_traits>

/// How the libraries log: `logError("[MelkoAPI] Open(%s)(%d)", path, result)`.
///
/// A `%s` takes any string, wide or not; it is converted only when the level lets the line through.
/// `%lld` takes a 64-bit number and `%d` any smaller one. The compiler checks a format that is
/// written in place; one that is passed in as a pointer is trusted.
namespace Dravik {
namespace LogDetail {

template <typename T>
constexpr bool isNumber = std::is_arithmetic_v<T> || std::is_enum_v<T>;

enum class Kind { Text, Number, LongNumber };

template <typename T>
constexpr Kind kindOf = !isNumber<T>              ? Kind::Text
                        : sizeof(T) > sizeof(int) ? Kind::LongNumber
                                                  : Kind::Number;

constexpr bool fits(std::string_view format, std::initializer_list<Kind> arguments)
{
    for (const Kind kind : arguments) {
        const auto percent = format.find('%');
        if (percent == format.npos)
            return false;
        format.remove_prefix(percent + 1);
        if (format.starts_with('s') != (kind == Kind::Text)
            || format.starts_with('l') != (kind == Kind::LongNumber))
            return false;
    }
    return format.find('%') == format.npos;
}

void theArgumentsDoNotFitTheFormat();

template <typename... Args>
struct Format
{
    template <std::size_t N>
    consteval Format(const char (&literal)[N]) : text(literal)
    {
        if (!fits(literal, {kindOf<Args>...}))
            theArgumentsDoNotFitTheFormat();
    }
    template <typename Pointer, typename = std::enable_if_t<std::is_pointer_v<Pointer>>>
    Format(const Pointer &passedIn) : text(passedIn)
    {}

    const char *text;
};

/// The argument as a number or a UTF-8 string.
template <typename T>
auto convert(const T &value)
{
    if constexpr (isNumber<T>)
        return std::conditional_t<kindOf<T> == Kind::Number, int, long long>(value);
    else if constexpr (std::is_convertible_v<const T &, const wchar_t *>)
        return toUtf8(textOf(value));
    else if constexpr (std::is_convertible_v<const T &, std::wstring_view>)
        return toUtf8(value);
    else if constexpr (std::is_same_v<T, QString>)
        return value.toStdString();
    else
        return std::string(value);
}

template <typename T>
auto printable(const T &converted)
{
    if constexpr (isNumber<T>)
        return converted;
    else
        return converted.c_str();
}

} // namespace LogDetail

template <typename... Args>
using LogFormat = LogDetail::Format<std::decay_t<const Args>...>;

/// For an argument that is costly to obtain.
inline bool isLogged(Logger::LogLevel level)
{
    return Logger::getInstance()->isEnabled(level);
}

template <typename... Args>
void logAt(Logger::LogLevel level, LogFormat<Args...> format, const Args &...args)
{
    if (isLogged(level)) {
        Logger::getInstance()->printLog(level, format.text,
                                        LogDetail::printable(LogDetail::convert(args))...);
    }
}

template <typename... Args>
void logTrace(LogFormat<Args...> format, const Args &...args)
{
    logAt(Logger::Trace, format, args...);
}

template <typename... Args>
void logDebug(LogFormat<Args...> format, const Args &...args)
{
    logAt(Logger::Debug, format, args...);
}

template <typename... Args>
void logInfo(LogFormat<Args...> format, const Args &...args)
{
    logAt(Logger::Info, format, args...);
}

template <typename... Args>
void logError(LogFormat<Args...> format, const Args &...args)
{
    logAt(Logger::Error, format, args...);
}

} // namespace Dravik
