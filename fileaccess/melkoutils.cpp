#include "melkoutils.h"

#include "dkstrings.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <algorithm>

#include <sys/stat.h>

using namespace Dravik;

namespace {

std::size_t lastSeparator(std::wstring_view path)
{
    const std::size_t backslash = path.rfind(L'\\');
    return backslash != path.npos ? backslash : path.rfind(L'/');
}

QString randomText()
{
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int kLength = 8;
    constexpr int kHexadecimal = 16;

    // One draw from the system's generator, which can take microseconds, gives all eight: 62 to
    // the 8th is under 2 to the 48th, so what the division leaves is as good as uniform.
    quint64 draw = QRandomGenerator::system()->generate64();
    QString text;
    for (int i = 0; i < kLength; ++i, draw /= kAlphabet.size())
        text += kAlphabet[draw % kAlphabet.size()];
    // The millisecond of the second is the same in every time zone; the local clock would look up
    // the zone's file at every call.
    constexpr qint64 kMillisecondsPerSecond = 1000;
    const qint64 millisecond = QDateTime::currentMSecsSinceEpoch() % kMillisecondsPerSecond;
    return (text + QString::number(millisecond, kHexadecimal)).toUpper();
}

} // namespace

std::wstring get_file_name_from_path(const wchar_t *path)
{
    const std::wstring_view text = textOf(path);
    return std::wstring(text.substr(lastSeparator(text) + 1));
}

std::wstring get_dir_name_from_path(const wchar_t *path, wchar_t *buffer)
{
    std::wstring_view text = textOf(path);
    if (text.empty() || text.size() >= MELKO_MAX_PATH)
        return {};
    if (text.ends_with(L'\\') || text.ends_with(L'/'))
        text.remove_suffix(1);

    const std::size_t separator = lastSeparator(text);
    buffer[text.copy(buffer, separator)] = L'\0';
    return separator == text.npos ? std::wstring() : std::wstring(buffer);
}

std::wstring canonicalPath(std::wstring_view path, bool isDirectory)
{
    std::wstring canonical(path);
    std::ranges::replace(canonical, L'\\', L'/');
    if (isDirectory && !canonical.ends_with(L'/'))
        canonical += L'/';
    else if (!isDirectory && canonical.ends_with(L'/'))
        canonical.pop_back();
    return canonical;
}

bool GenerateRandomFileName(const QString &folder, QString &name)
{
    constexpr int kAttempts = 10;
    if (folder.isEmpty())
        return false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        name = randomFileName(folder);
        if (struct stat status; ::lstat(name.toUtf8().constData(), &status) != 0)
            return true;
    }
    return false;
}

QString randomFileName(const QString &folder)
{
    return folder + "keldo" + randomText() + ".tmp";
}

uint32_t TranslateDeviceType(uint32_t type)
{
    constexpr uint32_t kOtherDevice = 5;
    return type >= 1 && type < kOtherDevice ? type : kOtherDevice;
}

int64_t systemTimeToFileTime(int64_t seconds)
{
    constexpr uint64_t kTicksPerSecond = 10'000'000;
    constexpr uint64_t kTicksBefore1970 = 116'444'736'000'000'000;
    return int64_t(uint64_t(seconds) * kTicksPerSecond + kTicksBefore1970);
}
