#pragma once

#include "side.h"

namespace syncfolders {

/// Two folders that are safe to synchronise, and the place of their view records. No other
/// process works on the pair while this object lives.
class Pair
{
public:
    /// Throws, having changed nothing, when the folders must not be synchronised. An empty
    /// `stateFolder` stands for the user's own.
    Pair(const Path &a, const Path &b, const Path &stateFolder);
    Pair(const Pair &) = delete;
    ~Pair();

    const Path a;
    const Path b;
    /// Mirrors the folders: one small file for each file that has been in step.
    const Path records;

    /// Where files arrive, below either root, before they take their place.
    static Path tempFolder() { return kOwnFolder / "tmp"; }

private:
    void refuseOverlaps() const;
    void refuseUnmounted(const Path &root) const;
    void lock();
    void clearTempFolders() const;

    int m_lock = -1;
};

} // namespace syncfolders
