#include "instep.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace syncfolders {
namespace {

constexpr char kHeader[] = "syncfolders in step 1\n";
constexpr std::size_t kFieldsOfAStamp = 4; ///< Inode, size, write time, change time.
constexpr std::size_t kStampsSize = 3 * kFieldsOfAStamp * sizeof(int64_t); ///< A, B, the record.
/// What an item's path takes on average, to guess the number of entries from the file's size.
constexpr std::size_t kTypicalPathSize = 20;

int64_t nanoseconds(const timespec &time)
{
    return int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::optional<Stamp> stampAt(int folder, const char *path)
{
    struct stat status = {};
    if (::fstatat(folder, path, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return Stamp{int64_t(status.st_ino), int64_t(status.st_size), nanoseconds(status.st_mtim),
                 nanoseconds(status.st_ctim)};
}

void put(std::string &out, const Stamp &stamp)
{
    for (const int64_t value : {stamp.inode, stamp.size, stamp.modified, stamp.changed})
        out.append(reinterpret_cast<const char *>(&value), sizeof value);
}

Stamp take(const char *&in)
{
    Stamp stamp;
    for (int64_t *value : {&stamp.inode, &stamp.size, &stamp.modified, &stamp.changed}) {
        std::memcpy(value, in, sizeof *value);
        in += sizeof *value;
    }
    return stamp;
}

} // namespace

std::optional<Stamp> stampOf(const Path &path)
{
    return stampAt(AT_FDCWD, path.c_str());
}

FolderStamps::FolderStamps(const Path &a, const Path &b, const Path &records)
{
    int *folder = m_folders;
    for (const Path *path : {&a, &b, &records})
        *folder++ = ::open(path->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

FolderStamps::~FolderStamps()
{
    for (const int folder : m_folders) {
        if (folder >= 0)
            ::close(folder);
    }
}

std::optional<Stamps> FolderStamps::of(const std::string &name) const
{
    // A folder that did not open would let the name be looked up in the working folder.
    if (std::ranges::count(m_folders, -1) > 0 || name.find('/') != name.npos)
        return std::nullopt;
    std::optional<Stamp> stamps[kFolders];
    for (std::size_t i = 0; i < kFolders; ++i) {
        if (!(stamps[i] = stampAt(m_folders[i], name.c_str())))
            return std::nullopt;
    }
    const auto &[a, b, record] = stamps;
    return Stamps{*a, *b, *record};
}

// Each entry: the item's length as 4 bytes, the item, and the three stamps.
InStepFiles::InStepFiles(Path file) : m_file(std::move(file))
{
    std::ifstream in(m_file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    if (!text.starts_with(kHeader))
        return;
    const char *next = text.data() + std::strlen(kHeader), *end = text.data() + text.size();
    m_last.reserve((text.size() - std::strlen(kHeader)) / (kStampsSize + kTypicalPathSize));
    while (next != end) {
        uint32_t length = 0;
        if (std::size_t(end - next) < sizeof length)
            break;
        std::memcpy(&length, next, sizeof length);
        next += sizeof length;
        if (std::size_t(end - next) < length + kStampsSize)
            break;
        std::string item(next, length);
        next += length;
        const Stamp a = take(next), b = take(next), record = take(next);
        m_last.insert_or_assign(std::move(item), Stamps{a, b, record});
    }
    if (next != end)
        m_last.clear(); // Cut short: trust none of it.
    m_kept.reserve(m_last.size());
}

bool InStepFiles::isUnchanged(const std::string &item, const Stamps &now) const
{
    const auto found = m_last.find(item);
    return found != m_last.end() && found->second == now;
}

void InStepFiles::keep(const std::string &item, const Stamps &stamps)
{
    m_kept.insert_or_assign(item, stamps);
}

void InStepFiles::save() const
{
    if (m_kept == m_last)
        return;
    std::string out = kHeader;
    for (const auto &[item, stamps] : m_kept) {
        const auto length = uint32_t(item.size());
        out.append(reinterpret_cast<const char *>(&length), sizeof length);
        out += item;
        for (const Stamp &stamp : {stamps.a, stamps.b, stamps.record})
            put(out, stamp);
    }
    const Path written = m_file.string() + ".new";
    std::ofstream(written, std::ios::binary | std::ios::trunc) << out;
    // Whole, or not at all.
    std::error_code error;
    if (std::filesystem::file_size(written, error) == out.size() && !error)
        std::filesystem::rename(written, m_file, error);
    if (error || std::filesystem::exists(written, error))
        std::filesystem::remove(written, error);
}

} // namespace syncfolders
