#pragma once

/// Where an upload grows, out of sight, until one rename puts it in its place.

#include "tree.h"

namespace NasClient {

/// The place that an upload is meant for, known to be usable before any byte is sent.
struct Target
{
    Target(const Tree &tree, const ServerPath &path, PLX_TEXT conflictName, bool overwrite);

    /// The file that is there. Refuses anything else, and a file that may not be replaced.
    std::optional<struct stat> occupant() const;

    Item item;
    std::string conflictName; ///< Empty for none.
    bool overwrite;
};

/// Removes the staging folder in `folder` if it holds nothing, kept uploads or uploads under way.
/// True when no staging folder is left there.
bool removeEmptyStaging(int folder);

/// A file in a staging folder. Unless it is kept or published, it is removed with the object, and
/// so is the staging folder once nothing else is staged there.
class StagedFile
{
public:
    /// A new, empty one, staged in the highest folder along `folder` that can hold it.
    static StagedFile create(const Tree &tree, const ServerPath &folder);
    /// One that was created for `folder` and kept; it stays kept. Refuses an unknown id.
    static StagedFile open(const Tree &tree, const ServerPath &folder, PLX_TEXT id);

    StagedFile(StagedFile &&) = default;
    ~StagedFile();

    const std::string &id() const { return m_id; }
    int descriptor() const { return m_file; }
    int64_t size() const { return statusOf(m_file).st_size; }

    void keep() { m_isKept = true; }
    void remove();
    /// Puts the file in its place. After a refusal the place is as it was.
    void publish(const Target &target, int64_t lastWriteTime);

private:
    StagedFile(Descriptor home, Descriptor staging, std::string id, Descriptor file);

    static StagedFile createIn(int folder);
    /// False when the target is on another file system.
    bool moveTo(const Target &target, int64_t lastWriteTime);
    void copyTo(const StagedFile &copy) const;

    Descriptor m_home; ///< The folder that holds the staging folder.
    Descriptor m_staging;
    std::string m_id;
    Descriptor m_file;
    bool m_isKept = false;
};

} // namespace NasClient
