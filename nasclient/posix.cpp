/*
 * Wraps system calls so that a failure turns errno into a PLX_ERROR_ status and leaves the request
 * as a thrown Refusal. The opening functions and renameWithoutReplacing report failure through
 * their result and errno instead, so their callers must test it or pass it to checked().
 */
#include "posix.h"

#include "keldoapi.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace NasClient {
namespace {

// An entry that vanished before fstatat() keeps DT_UNKNOWN and so counts as Other.
FolderEntry::Kind kindOf(int folder, const dirent &entry)
{
    unsigned type = entry.d_type;
    if (type == DT_UNKNOWN) {
        struct stat status;
        if (::fstatat(folder, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0)
            type = IFTODT(status.st_mode);
        else if (errno != ENOENT)
            refuseForErrno();
    }
    return type == DT_REG   ? FolderEntry::File
           : type == DT_DIR ? FolderEntry::Folder
                            : FolderEntry::Other;
}

} // namespace

void refuse(uint32_t status)
{
    throw Refusal{status};
}

void refuseForErrno()
{
    // The cases need no break, as refuse() never returns. A refused link (ELOOP) ends in the
    // default.
    switch (errno) {
    case ENOENT:
        refuse(PLX_ERROR_FILE_NOT_FOUND);
    case EEXIST:
        refuse(PLX_ERROR_ALREADY_EXISTS);
    case ENAMETOOLONG:
        refuse(PLX_ERROR_NAME_TOO_LONG);
    case EXDEV:
        refuse(PLX_ERROR_OTHER_DISK);
    case EINVAL:
        refuse(PLX_ERROR_INVALID_PARAMETER);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        refuse(PLX_ERROR_DISK_FULL);
    default:
        refuse(PLX_ERROR_ACCESS_DENIED);
    }
}

Descriptor::~Descriptor()
{
    if (isOpen())
        ::close(m_descriptor);
}

void Descriptor::close()
{
    // The member becomes -1 first, so the destructor cannot close the same number again when
    // checked() throws.
    checked(::close(std::exchange(m_descriptor, -1)));
}

Descriptor openIn(int folder, const std::string &name, int flags)
{
    // Without O_NONBLOCK, opening a pipe would wait for its other end.
    return Descriptor(
        ::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, DEFFILEMODE));
}

Descriptor enterFolder(int folder, const std::string &name)
{
    // O_PATH asks for no read permission on the folder itself.
    return openIn(folder, name, O_PATH | O_DIRECTORY);
}

struct stat statusOf(int descriptor)
{
    struct stat status;
    checked(::fstat(descriptor, &status));
    return status;
}

std::vector<FolderEntry> readFolder(int folder)
{
    // A descriptor from enterFolder() cannot be read, so the folder is opened again. The stream
    // also takes over this descriptor, while the caller keeps its own.
    const int readable = checked(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::unique_ptr<DIR, int (*)(DIR *)> stream(::fdopendir(readable), ::closedir);
    // A failed fdopendir() has not taken the descriptor over.
    if (!stream) {
        ::close(readable);
        refuse(PLX_ERROR_ACCESS_DENIED);
    }

    std::vector<FolderEntry> entries;
    while (true) {
        // readdir() returns null both at the end and on failure; only errno tells them apart, and
        // kindOf() may have left it set.
        errno = 0;
        const dirent *entry = ::readdir(stream.get());
        if (!entry && errno != 0)
            refuse(PLX_ERROR_ACCESS_DENIED);
        if (!entry)
            return entries;
        if (const std::string_view name = entry->d_name; name != "." && name != "..")
            entries.push_back({std::string(name), kindOf(folder, *entry)});
    }
}

int renameWithoutReplacing(int fromFolder, const std::string &from, int toFolder,
                           const std::string &to)
{
    const int result =
        ::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE);
    if (result == 0 || (errno != EINVAL && errno != ENOSYS))
        return result;

    // Some network file systems know no such flag; there, looking first is all that can be done.
    if (struct stat status; ::fstatat(toFolder, to.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        errno = EEXIST;
    // ENOENT here means that the target name was free; an existing target has set EEXIST above.
    return errno == ENOENT ? ::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) : -1;
}

} // namespace NasClient
