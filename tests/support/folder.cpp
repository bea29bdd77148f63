/*
 * Builds, changes and inspects small file trees on a real disk. Names are resolved against one
 * root through path(), where an empty name means the root itself. Failures surface as exceptions,
 * thrown by check() from errno or by std::filesystem. TempFolder makes a unique root before Folder
 * takes it over, and removes the tree at its end.
 */
#include "folder.h"

#include "dkstrings.h"

#include <fstream>
#include <random>
#include <sstream>

#include <sys/stat.h>
#include <utime.h>

namespace fs = std::filesystem;

namespace {

void check(bool succeeded, const fs::path &path)
{
    if (!succeeded)
        throw std::system_error(errno, std::generic_category(), path);
}

fs::path makeUniqueFolder(const fs::path &parent)
{
    // mkdtemp replaces the X's in place, so `name` is the real path only after the call.
    std::string name = parent / "keldo-test-XXXXXX";
    check(::mkdtemp(name.data()), name);
    return name;
}

// Each folder is unlocked before it is listed, since listing needs the permission. Links are not
// followed, so their targets keep their modes.
void unlockFolders(const fs::path &folder)
{
    fs::permissions(folder, fs::perms::owner_all);
    for (const auto &entry : fs::directory_iterator(folder)) {
        if (fs::is_directory(entry.symlink_status()))
            unlockFolders(entry);
    }
}

} // namespace

std::wstring wide(std::string_view utf8)
{
    return Dravik::fromUtf8(utf8).value();
}

std::string patternOf(std::size_t size, unsigned seed)
{
    std::minstd_rand random(seed);
    std::string bytes(size, '\0');
    for (char &byte : bytes)
        byte = char(random() >> 8);
    return bytes;
}

Folder::Folder(fs::path root) : m_root(std::move(root))
{
    fs::create_directories(m_root);
}

fs::path Folder::path(std::string_view name) const
{
    // Joining an empty name would leave a trailing slash on the root.
    return name.empty() ? m_root : m_root / name;
}

void Folder::write(std::string_view name, std::string_view content,
                   std::optional<int64_t> time) const
{
    fs::create_directories(path(name).parent_path());
    // The flush brings a write error out before the stream is tested. The temporary stream closes
    // with this statement, so no later write disturbs the time set below.
    check(bool(std::ofstream(path(name), std::ios::binary) << content << std::flush), path(name));
    if (time)
        setTime(name, *time);
}

void Folder::makeFolder(std::string_view name) const
{
    fs::create_directories(path(name));
}

void Folder::remove(std::string_view name) const
{
    fs::remove_all(path(name));
}

void Folder::rename(std::string_view from, std::string_view to) const
{
    fs::create_directories(path(to).parent_path());
    fs::rename(path(from), path(to));
}

void Folder::link(std::string_view name, const fs::path &target) const
{
    fs::create_directories(path(name).parent_path());
    fs::create_symlink(target, path(name));
}

void Folder::setTime(std::string_view name, int64_t time) const
{
    const utimbuf times{time, time};
    check(::utime(path(name).c_str(), &times) == 0, path(name));
}

void Folder::setMode(std::string_view name, unsigned mode) const
{
    fs::permissions(path(name), fs::perms(mode));
}

unsigned Folder::mode(std::string_view name) const
{
    return unsigned(fs::status(path(name)).permissions() & fs::perms::mask);
}

std::optional<std::string> Folder::read(std::string_view name) const
{
    if (!fs::is_regular_file(path(name)))
        return std::nullopt;
    std::ifstream file(path(name), std::ios::binary);
    check(file.is_open(), path(name));
    std::ostringstream content;
    // An empty file sets the failbit of `content` only, and the result is an empty string, not
    // nullopt.
    content << file.rdbuf();
    return content.str();
}

bool Folder::has(std::string_view name) const
{
    // The link itself is looked at, so a dangling one counts as present.
    return fs::exists(fs::symlink_status(path(name)));
}

int64_t Folder::time(std::string_view name) const
{
    struct stat status;
    check(::stat(path(name).c_str(), &status) == 0, path(name));
    return status.st_mtime;
}

Folder::Contents Folder::contents() const
{
    Contents contents;
    for (const auto &entry : fs::recursive_directory_iterator(m_root)) {
        // A file "docs/a" gives the keys "docs/" and "docs/a". A link to a folder gets no slash,
        // is not entered and maps to an empty string.
        const std::string name = entry.path().lexically_relative(m_root);
        if (fs::is_directory(entry.symlink_status()))
            contents[name + '/'];
        else
            contents[name] = read(name).value_or("");
    }
    return contents;
}

TempFolder::TempFolder(const fs::path &parent) : Folder(makeUniqueFolder(parent)) {}

TempFolder::~TempFolder()
{
    // The test may have removed the root itself, and unlocking a missing folder would throw.
    if (!has(""))
        return;
    unlockFolders(path());
    remove("");
}
