#include "instep.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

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

/// A file descriptor that closes itself.
class Descriptor
{
public:
    explicit Descriptor(int descriptor) : m_descriptor(descriptor) {}
    Descriptor(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }

    int get() const { return m_descriptor; }

private:
    const int m_descriptor;
};

/// The whole content of a regular file. Nothing where it is not one: a link is not followed, and a
/// pipe or a device, which could block or never end, is not read.
std::optional<std::string> contentOf(const Path &file)
{
    const Descriptor in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status = {};
    if (in.get() < 0 || ::fstat(in.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    std::string text;
    try {
        text.resize(std::size_t(status.st_size));
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t read = ::read(in.get(), text.data() + done, text.size() - done);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            return std::nullopt; // Cut while it was read.
        done += std::size_t(read);
    }
    return text;
}

/// Writes a new file of that name, which must not exist; a link in its place is not followed.
bool writeNew(const Path &file, std::string_view content)
{
    constexpr mode_t kEveryone = 0666; // Narrowed by the user's umask.
    const Descriptor out(
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kEveryone));
    if (out.get() < 0)
        return false;
    while (!content.empty()) {
        const ssize_t written = ::write(out.get(), content.data(), content.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        content.remove_prefix(std::size_t(written));
    }
    return true;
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
    const std::optional<std::string> content = contentOf(m_file);
    if (!content || !content->starts_with(kHeader))
        return;
    const std::string &text = *content;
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

void InStepFiles::noteBefore(const std::string &item, const Stamps &before)
{
    m_before.insert_or_assign(item, before);
}

void InStepFiles::keepIfAsBefore(const std::string &item, const Stamps &now)
{
    const auto before = m_before.find(item);
    if (before != m_before.end() && before->second == now)
        keep(item, now);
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
    // Whole, or not at all. What a killed save left is removed first; a rename replaces a link
    // in the file's place rather than following it.
    const Path written = m_file.string() + ".new";
    ::unlink(written.c_str());
    if (!writeNew(written, out) || ::rename(written.c_str(), m_file.c_str()) != 0)
        ::unlink(written.c_str());
}

} // namespace syncfolders
