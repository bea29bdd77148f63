#pragma once

/// Log lines that a shared procedure takes from its caller. One that is left out is not written.

#include "dklog.h"
#include "store/paths.h"

namespace Keldo {

inline constexpr auto kDebug = Dravik::Logger::Debug;
inline constexpr auto kError = Dravik::Logger::Error;

/// About a path (`%s`) and, where the text has a `%d` before or after it, a result.
class ResultLine
{
public:
    constexpr ResultLine() = default;
    consteval ResultLine(Dravik::Logger::LogLevel level, const char *text)
        : m_level(level), m_text(text), m_resultFirst(takes(text, {Kind::Number, Kind::Text}))
    {
        if (!m_resultFirst && !takes(text, {Kind::Text, Kind::Number})
            && !takes(text, {Kind::Text}))
            Dravik::LogDetail::theArgumentsDoNotFitTheFormat();
    }

    void operator()(PathRef path, uint32_t result = ERROR_SUCCESS) const
    {
        if (m_resultFirst)
            Dravik::logAt(m_level, m_text, result, path);
        else if (m_text)
            Dravik::logAt(m_level, m_text, path, result);
    }

private:
    using Kind = Dravik::LogDetail::Kind;
    static constexpr auto takes = Dravik::LogDetail::fits;

    Dravik::Logger::LogLevel m_level = kDebug;
    const char *m_text = nullptr;
    bool m_resultFirst = false;
};

/// About two paths or, where the text has one `%s`, about the second of them.
class PathsLine
{
public:
    constexpr PathsLine() = default;
    consteval PathsLine(Dravik::Logger::LogLevel level, const char *text)
        : m_level(level), m_text(text), m_both(takes(text, {Kind::Text, Kind::Text}))
    {
        if (!m_both && !takes(text, {Kind::Text}))
            Dravik::LogDetail::theArgumentsDoNotFitTheFormat();
    }

    void operator()(PathRef first, PathRef second) const
    {
        if (m_both)
            Dravik::logAt(m_level, m_text, first, second);
        else if (m_text)
            Dravik::logAt(m_level, m_text, second);
    }

private:
    using Kind = Dravik::LogDetail::Kind;
    static constexpr auto takes = Dravik::LogDetail::fits;

    Dravik::Logger::LogLevel m_level = kDebug;
    const char *m_text = nullptr;
    bool m_both = false;
};

} // namespace Keldo
