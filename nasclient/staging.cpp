#include "staging.h"

#include "dkstrings.h"
#include "server.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

using namespace Dravik;

namespace NasClient {
namespace {

bool isId(std::wstring_view text)
{
    return text.size() == kIdLength && text.find_first_not_of(L"0123456789abcdef") == text.npos;
}

} // namespace

bool removeEmptyStaging(int folder)
{
    return ::unlinkat(folder, kStagingFolder.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

Target::Target(const Tree &tree, const ServerPath &path, PLX_TEXT conflictName, bool overwrite)
    : item(tree.locateForChange(path)), overwrite(overwrite)
{
    if (!isEmpty(conflictName))
        this->conflictName = path.parent().child(conflictName).names().back();
    if (item.name.size() > NAME_MAX)
        refuse(PLX_ERROR_NAME_TOO_LONG);
    checked(::faccessat(item.folder, ".", W_OK | X_OK, AT_EACCESS));
    occupant();
}

std::optional<struct stat> Target::occupant() const
{
    const std::optional<struct stat> found = item.find();
    if (found && !S_ISREG(found->st_mode))
        refuse(PLX_ERROR_ACCESS_DENIED);
    if (found && !overwrite && conflictName.empty())
        refuse(PLX_ERROR_ALREADY_EXISTS);
    return found;
}

StagedFile::StagedFile(Descriptor home, Descriptor staging, std::string id, Descriptor file)
    : m_home(std::move(home)), m_staging(std::move(staging)), m_id(std::move(id)),
      m_file(std::move(file))
{}

StagedFile::~StagedFile()
{
    if (!m_staging.isOpen())
        return;
    if (!m_isKept)
        ::unlinkat(m_staging, m_id.c_str(), 0);
    // Left behind, it would keep its folder from being deleted, and on a disk of its own it could
    // be anywhere in the share.
    removeEmptyStaging(m_home);
}

StagedFile StagedFile::createIn(int folder)
{
    // Another upload removes the staging folder once it is empty, perhaps just after this one has
    // found or made it: then it is made again.
    constexpr int kAttempts = 5;
    Descriptor home = checked(Descriptor(::fcntl(folder, F_DUPFD_CLOEXEC, 0)));
    for (int attempt = 1;; ++attempt) {
        std::string id = randomId();
        Descriptor staging = enterFolder(home, kStagingFolder);
        // What is staged may be meant for a folder that others cannot read.
        if (!staging.isOpen()) {
            if (::mkdirat(home, kStagingFolder.c_str(), S_IRWXU) != 0 && errno != EEXIST)
                refuseForErrno();
            staging = enterFolder(home, kStagingFolder);
        }
        Descriptor file =
            staging.isOpen() ? openIn(staging, id, O_RDWR | O_CREAT | O_EXCL) : Descriptor();
        if (file.isOpen())
            return {std::move(home), std::move(staging), std::move(id), std::move(file)};
        if (errno != ENOENT || attempt == kAttempts)
            refuseForErrno();
    }
}

StagedFile StagedFile::create(const Tree &tree, const ServerPath &folder)
{
    for (std::size_t depth = 1; depth <= folder.names().size(); ++depth) {
        try {
            return createIn(tree.openFolder(folder.names().first(depth)));
        } catch (const Refusal &refusal) {
            if (refusal.status != PLX_ERROR_ACCESS_DENIED)
                throw;
        }
    }
    refuse(PLX_ERROR_ACCESS_DENIED);
}

StagedFile StagedFile::open(const Tree &tree, const ServerPath &folder, PLX_TEXT id)
{
    for (std::size_t depth = 1; isId(textOf(id)) && depth <= folder.names().size(); ++depth) {
        Descriptor home = tree.openFolder(folder.names().first(depth));
        Descriptor staging = enterFolder(home, kStagingFolder);
        if (Descriptor file = openIn(staging, toUtf8(id), O_RDWR); file.isOpen()) {
            StagedFile staged(std::move(home), std::move(staging), toUtf8(id), std::move(file));
            staged.keep();
            return staged;
        }
    }
    refuse(PLX_ERROR_FILE_NOT_FOUND);
}

void StagedFile::remove()
{
    checked(::unlinkat(m_staging, m_id.c_str(), 0));
}

void StagedFile::publish(const Target &target, int64_t lastWriteTime)
{
    if (moveTo(target, lastWriteTime))
        return;
    StagedFile nearer = createIn(target.item.folder);
    copyTo(nearer);
    if (!nearer.moveTo(target, lastWriteTime))
        refuse(PLX_ERROR_OTHER_DISK);
    m_isKept = false;
}

bool StagedFile::moveTo(const Target &target, int64_t lastWriteTime)
{
    const int folder = target.item.folder;
    const std::string &name = target.item.name;
    const std::optional<struct stat> occupant = target.occupant();
    const bool movesAside = occupant && !target.conflictName.empty();

    // Closing any descriptor flushes a network file system, and that may touch the time.
    checked(Descriptor(::fcntl(m_file, F_DUPFD_CLOEXEC, 0))).close();
    const timespec times[] = {{.tv_nsec = UTIME_OMIT}, {.tv_sec = lastWriteTime}};
    checked(::futimens(m_file, times));
    // A new version is as private, or as executable, as the old; not every file system can say so.
    if (occupant)
        ::fchmod(m_file, occupant->st_mode & ACCESSPERMS);

    if (movesAside)
        checked(renameWithoutReplacing(folder, name, folder, target.conflictName));
    const int result = target.overwrite && target.conflictName.empty()
                           ? ::renameat(m_staging, m_id.c_str(), folder, name.c_str())
                           : renameWithoutReplacing(m_staging, m_id, folder, name);
    if (result == 0) {
        keep();
        return true;
    }

    const int error = errno;
    if (movesAside)
        renameWithoutReplacing(folder, target.conflictName, folder, name);
    errno = error;
    if (error != EXDEV)
        refuseForErrno();
    return false;
}

void StagedFile::copyTo(const StagedFile &copy) const
{
    const int64_t total = size();
    for (off_t position = 0; position < total;) {
        if (checked(::sendfile(copy.m_file, m_file, &position, total - position)) == 0)
            refuse(PLX_ERROR_READ_FAULT);
    }
}

} // namespace NasClient
