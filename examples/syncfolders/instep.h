#pragma once

#include "side.h"

#include <optional>
#include <string>
#include <unordered_map>

namespace syncfolders {

/// How a file looks to the file system. Any write, rename or change of mode changes it.
struct Stamp
{
    int64_t inode = 0;
    int64_t size = 0;
    int64_t modified = 0; ///< Nanoseconds since 1970.
    int64_t changed = 0;  ///< The same; no program can set it back.

    bool operator==(const Stamp &) const = default;
};

/// Nothing where the path is not a file.
std::optional<Stamp> stampOf(const Path &path);

/// A file on both sides and its record, as they were when the engine found the file in step.
struct Stamps
{
    Stamp a;
    Stamp b;
    Stamp record;

    bool operator==(const Stamps &) const = default;
};

/// A folder on both sides and in the records, held open so that its files are stamped by name:
/// a look at a name in an open folder does not walk the whole path again.
class FolderStamps
{
public:
    FolderStamps(const Path &a, const Path &b, const Path &records);
    FolderStamps(const FolderStamps &) = delete;
    ~FolderStamps();

    /// Nothing where the name is not a file in all three.
    std::optional<Stamps> of(const std::string &name) const;

private:
    static constexpr std::size_t kFolders = 3; ///< A, B and the records.
    int m_folders[kFolders];
};

/// The files that were in step at the end of the last synchronisation. Where neither side nor the
/// record of such a file has changed since, the file is in step still, and the engine need not
/// compare it again. Kept in one file that is replaced whole; without it, everything is compared.
///
/// A stamp only ever describes a version that the engine compared or wrote. Stamps taken after the
/// comparison may be those of an edit made since, which would then pass for in step forever; so a
/// file's stamps are noted before the engine first looks at it, and it is remembered only where it
/// still has them once the engine has found it in step. A file that the engine has just copied is
/// remembered where both sides and its record hold the size and time of the copy.
class InStepFiles
{
public:
    /// Reads the file; one that is missing, damaged, or not a regular file holds nothing.
    explicit InStepFiles(Path file);

    /// Whether the item was in step last time, and is as it was. Items are paths below the roots.
    bool isUnchanged(const std::string &item, const Stamps &now) const;
    /// Notes how the item looks before the engine first looks at it.
    void noteBefore(const std::string &item, const Stamps &before);
    /// Remembers the item as in step where `now`, taken after the engine found it in step, is what
    /// was noted before: a version that the engine compared.
    void keepIfAsBefore(const std::string &item, const Stamps &now);
    /// Remembers the item as in step, for the next synchronisation. The stamps must be of a version
    /// that was found in step.
    void keep(const std::string &item, const Stamps &stamps);
    /// Replaces the file with what has been kept, without following a link. A failure leaves the
    /// old one, which can only make the next synchronisation compare more.
    void save() const;

private:
    const Path m_file;
    std::unordered_map<std::string, Stamps> m_last;
    std::unordered_map<std::string, Stamps> m_before;
    std::unordered_map<std::string, Stamps> m_kept;
};

} // namespace syncfolders
