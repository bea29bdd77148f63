#include "pair.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace syncfolders {
namespace {

[[noreturn]] void refuse(const Path &path, const std::string &reason)
{
    throw std::runtime_error(path.string() + ": " + reason);
}

Path usable(const Path &path)
{
    if (whyUnusable(path.native()))
        refuse(path, "paths with a backslash, or not in UTF-8, are not supported");
    return path;
}

Path existingFolder(const Path &path)
{
    std::error_code error;
    if (!fs::is_directory(path, error))
        refuse(path, error ? error.message() : "not a folder");
    return usable(fs::canonical(path));
}

Path defaultStateFolder()
{
    if (const char *state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        return Path(state) / "keldo";
    if (const char *home = std::getenv("HOME"); home && *home)
        return Path(home) / ".local/state/keldo";
    throw std::runtime_error("there is no home folder; name a place for the records with --state");
}

/// Another pair's records would pass for removals, so each pair has a folder of its own, whichever
/// way round it is named.
Path recordsOf(const Path &a, const Path &b, const Path &stateFolder)
{
    constexpr int kNameLength = 16;
    const std::string both = std::min(a, b).string() + '\0' + std::max(a, b).string();
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray::fromStdString(both), QCryptographicHash::Sha256);
    const Path state = fs::absolute(stateFolder.empty() ? defaultStateFolder() : stateFolder);
    return usable(fs::weakly_canonical(state / hash.toHex().left(kNameLength).toStdString()));
}

} // namespace

Pair::Pair(const Path &a, const Path &b, const Path &stateFolder, bool isEmptyingConfirmed)
    : a(existingFolder(a)), b(existingFolder(b)), records(recordsOf(this->a, this->b, stateFolder))
{
    refuseOverlaps();
    if (!isEmptyingConfirmed) {
        refuseUnmounted(this->a, this->b);
        refuseUnmounted(this->b, this->a);
    }

    // The only place where a root's own folder is made: a run that finds it gone stops.
    fs::create_directory(this->a / kOwnFolder);
    fs::create_directory(this->b / kOwnFolder);
    // Before anything is written or removed in them: an own folder that is a link would lead
    // outside the root.
    for (const auto &[root, identity] : {std::pair{&this->a, &m_aIs}, {&this->b, &m_bIs}}) {
        const std::optional<Identity> found = identityOf(*root);
        if (!found)
            refuse(*root, "its folder " + kOwnFolder.string() + " cannot be looked at");
        *identity = *found;
    }
    fs::create_directories(records);
    lock();
    try {
        // Of a run that was killed.
        clearTempFolders();
        putBackWhatWasSetAside();
        mark();
    } catch (...) {
        ::close(m_lock); // No destructor lets the pair go: it was never made.
        throw;
    }
}

Pair::~Pair()
{
    clearTempFolders();
    try {
        putBackWhatWasSetAside(); // Where a removal was cut short by an exception.
    } catch (const std::exception &) {
        // The next run tries again.
    }
    ::close(m_lock);
}

std::optional<Pair::Identity> Pair::identityOf(const Path &root)
{
    struct stat folder = {}, own = {};
    if (::lstat(root.c_str(), &folder) != 0 || ::lstat((root / kOwnFolder).c_str(), &own) != 0
        || !S_ISDIR(folder.st_mode) || !S_ISDIR(own.st_mode))
        return std::nullopt;
    return Identity{folder.st_dev, folder.st_ino, own.st_dev, own.st_ino};
}

std::optional<Path> Pair::goneRoot() const
{
    for (const auto &[root, identity] : {std::pair{&a, &m_aIs}, {&b, &m_bIs}}) {
        if (identityOf(*root) != *identity)
            return *root;
    }
    return std::nullopt;
}

Path Pair::setAside(const Path &item) const
{
    return Path(records.string() + ".removing") / item;
}

/// A record set aside stands for a file whose deletion may or may not have happened. Back in its
/// place, it lets the next pass decide the removal again, or drop the record of a file gone from
/// both sides. A record that has taken its place since is the newer, and a folder gone from the
/// records went with all it held.
void Pair::putBackWhatWasSetAside() const
{
    const Path aside = setAside({});
    std::vector<Path> files;
    if (kindOf(aside) == Kind::Folder) {
        for (const fs::directory_entry &entry : fs::recursive_directory_iterator(aside)) {
            if (entry.is_regular_file())
                files.push_back(entry.path().lexically_relative(aside));
        }
    }
    for (const Path &file : files) {
        const Path place = records / file;
        if (kindOf(place) == Kind::Absent && kindOf(place.parent_path()) == Kind::Folder)
            fs::rename(aside / file, place);
    }
    fs::remove_all(aside);
}

/// Each root is marked as synchronised in this pair, so that a folder that only looks like it, such
/// as the mount point of an absent disk, is told apart.
Path Pair::markIn(const Path &root) const
{
    return root / kOwnFolder / (records.filename().string() + ".synchronised");
}

void Pair::mark() const
{
    for (const Path &root : {a, b}) {
        if (kindOf(markIn(root)) == Kind::File)
            continue;
        const int mark = ::open(markIn(root).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                                S_IRUSR | S_IWUSR);
        if (mark < 0)
            refuse(root, std::string("it cannot be marked: ") + std::strerror(errno));
        ::close(mark);
    }
    // Only where both marks have been placed does a missing one tell.
    if (kindOf(marksPlaced()) != Kind::File) {
        const int placed =
            ::open(marksPlaced().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (placed < 0)
            refuse(records, std::string("it cannot be written: ") + std::strerror(errno));
        ::close(placed);
    }
}

/// Records kept inside a root would be missing whenever its disk is, and a run would then take
/// the bare mount point for a folder that was never synchronised, and fill it.
void Pair::refuseOverlaps() const
{
    if (a == b)
        refuse(a, "it is named twice; name two different folders");
    for (const auto &[root, other] : {std::pair{a, b}, {b, a}}) {
        if (isWithin(root, other))
            refuse(root, "it lies inside " + other.string());
        if (isWithin(root, records) || isWithin(records, root))
            refuse(root,
                   "it overlaps the records in " + records.string() + "; choose another --state");
    }
}

/// The mount point of an absent disk looks like a folder whose files were all removed. A run that
/// went on without the disk may have left a folder of its own there.
void Pair::refuseUnmounted(const Path &root, const Path &other) const
{
    if (!fs::exists(records) || fs::is_empty(records))
        return;
    const std::string waysOut =
        "To start afresh instead, delete " + records.string()
        + ": the next run then removes nothing, and copies to each side what it lacks from the "
          "other.";
    if (fs::is_empty(root)) {
        refuse(root, "it is empty, but has been synchronised with " + other.string()
                         + " before. Is its disk mounted? If it was emptied on purpose, run again "
                           "with --confirm-empty: every file that has been synchronised is then "
                           "removed from "
                         + other.string() + " too. " + waysOut);
    }
    if (kindOf(marksPlaced()) == Kind::File && kindOf(markIn(root)) != Kind::File) {
        refuse(root, "it lacks the mark that synchronising left in its " + kOwnFolder.string()
                         + ", so it may not be the folder that has been synchronised. Is its disk "
                           "mounted? If it is that folder, run again with --confirm-empty: it is "
                           "marked again, and what is gone from it is removed from "
                         + other.string() + " too, even if that is every file. " + waysOut);
    }
}

void Pair::lock()
{
    m_lock = ::open(records.c_str(), O_RDONLY | O_CLOEXEC);
    if (::flock(m_lock, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(m_lock);
        refuse(a, "it is being synchronised with " + b.string() + " already");
    }
}

/// This pair's own, and the one that all pairs shared in earlier versions, which no run uses now.
void Pair::clearTempFolders() const
{
    const Path shared = kOwnFolder / "tmp";
    std::error_code ignored;
    for (const Path &root : {a, b}) {
        fs::remove_all(root / tempFolder(), ignored);
        fs::remove_all(root / shared, ignored);
    }
}

} // namespace syncfolders
