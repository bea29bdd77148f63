#pragma once

#include "side.h"

#include <optional>

#include <sys/types.h>

namespace syncfolders {

/// Two folders that are safe to synchronise, and the place of their view records. No other
/// process works on the pair while this object lives.
class Pair
{
public:
    /// Throws, having changed nothing, when the folders must not be synchronised. An empty
    /// `stateFolder` stands for the user's own. With `isEmptyingConfirmed`, a root that has been
    /// synchronised and is now empty, or has lost its mark, is taken as it is.
    Pair(const Path &a, const Path &b, const Path &stateFolder, bool isEmptyingConfirmed);
    Pair(const Pair &) = delete;
    ~Pair();

    const Path a;
    const Path b;
    /// Mirrors the folders: one small file for each file that has been in step.
    const Path records;

    /// Where files arrive, below either root, before they take their place. Each pair has its own,
    /// named after its records, since two pairs may share a root.
    Path tempFolder() const { return kOwnFolder / ("tmp-" + records.filename().string()); }

    /// The root that is no longer the folder it was when this object was made, or nothing: its
    /// disk may have gone, or the folder may have been replaced. Nothing may be removed then.
    std::optional<Path> goneRoot() const;

    /// Where the record of an item waits while its file is being deleted. What is left there when
    /// no removal runs goes back to its place, so that the removal is decided again.
    Path setAside(const Path &item) const;

private:
    /// What a root is on disk: the folder itself, and its own folder in it.
    struct Identity
    {
        dev_t device = 0;
        ino_t inode = 0;
        dev_t ownDevice = 0;
        ino_t ownInode = 0;

        bool operator==(const Identity &) const = default;
    };
    static std::optional<Identity> identityOf(const Path &root);

    void refuseOverlaps() const;
    void refuseUnmounted(const Path &root, const Path &other) const;
    void lock();
    void clearTempFolders() const;
    void putBackWhatWasSetAside() const;
    Path markIn(const Path &root) const;
    Path marksPlaced() const { return records.string() + ".marked"; }
    void mark() const;

    int m_lock = -1;
    Identity m_aIs;
    Identity m_bIs;
};

} // namespace syncfolders
