#include "pair.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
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

Pair::Pair(const Path &a, const Path &b, const Path &stateFolder)
    : a(existingFolder(a)), b(existingFolder(b)), records(recordsOf(this->a, this->b, stateFolder))
{
    refuseOverlaps();
    refuseUnmounted(this->a);
    refuseUnmounted(this->b);

    fs::create_directory(this->a / kOwnFolder);
    fs::create_directory(this->b / kOwnFolder);
    fs::create_directories(records);
    lock();
    clearTempFolders(); // Of a run that was killed.
}

Pair::~Pair()
{
    clearTempFolders();
    ::close(m_lock);
}

void Pair::refuseOverlaps() const
{
    for (const auto &[root, other] : {std::pair{a, b}, {b, a}}) {
        if (isWithin(root, other))
            refuse(root, "it lies inside " + other.string());
        if (isWithin(root, records)
            || (isWithin(records, root) && !isWithin(records, root / kOwnFolder)))
            refuse(root,
                   "it overlaps the records in " + records.string() + "; choose another --state");
    }
}

/// The mount point of an absent disk looks like a folder whose files were all removed.
void Pair::refuseUnmounted(const Path &root) const
{
    if (fs::is_empty(root) && fs::exists(records) && !fs::is_empty(records)) {
        refuse(root, "it is empty, but has been synchronised before. Is its disk mounted? "
                     "To start afresh, delete "
                         + records.string());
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

void Pair::clearTempFolders() const
{
    std::error_code ignored;
    fs::remove_all(a / tempFolder(), ignored);
    fs::remove_all(b / tempFolder(), ignored);
}

} // namespace syncfolders
