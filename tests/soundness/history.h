#pragma once

#include "support/folder.h"

#include <filesystem>
#include <map>
#include <random>
#include <set>

/// A folder's contents without what the client keeps for itself.
Folder::Contents visibleContents(const Folder &folder);

/// Two users who work at random in two folders, and what each of them may expect of a sync.
///
/// Every version of a file has a content and a write time of its own. Files and folders draw their
/// names from different sets, but a user may put a folder in the place of a file, or the reverse,
/// under the same name.
class History
{
public:
    /// With `hasLargeFiles`, one version in eight takes more than a copy reads at once. With
    /// `changesKinds`, the users also put a folder in the place of a file, or the reverse.
    History(const Folder &a, const Folder &b, unsigned seed, bool hasLargeFiles = false,
            bool changesKinds = true);

    /// A number below `count`.
    std::size_t pick(std::size_t count) { return m_random() % count; }

    /// Makes a few changes on both sides.
    void work();
    /// Writes that many files into the top folder and each of the folders that the changes name,
    /// at A, so that a few changes leave most of a folder as it was.
    void fill(std::size_t files);

    /// Edits a file in place in two spots and keeps its size, as a user may while the file is
    /// being copied or looked at. With `keepsSecond`, its write time moves within its second: the
    /// file was written in the current second, and again before it ended. Files are compared by
    /// size and by write times in whole seconds, within 2 seconds, so that edit cannot be told
    /// from the version before it: it may be synchronised, or overwritten, as that version, but
    /// is never cut. Any other edit moves the write time by more than that.
    /// `when` says at which moment, for a failure's message.
    void editInPlace(bool onA, const std::string &file, bool keepsSecond, const std::string &when);

    /// Writes one file on both sides: two versions of one size, saved within a second of each
    /// other, as two users may. The file may be new on both sides. Size and time cannot tell the
    /// two apart, and the sync must all the same.
    void writeOnBothAlike();

    /// Removes all that one side holds, as its user may. The sync that follows is expected to
    /// repeat that on the other side.
    void empty(bool onA);

    /// Holds at any moment: no version is lost that nobody overwrote or removed, and every file is
    /// a whole version.
    void expectNothingLostOrCut() const;
    /// Holds after a complete sync. When the one before it was complete too, the folders must hold
    /// exactly what a three-way merge gives. A name that became a file on one side and a folder on
    /// the other, where the other side changed it too or nothing tells which side did, is left as
    /// it is on both sides, and is the only thing named in `problems`.
    void expectInStep(const std::map<std::filesystem::path, std::string> &problems = {});
    /// Where a name is a file on one side and a folder on the other after a sync, B's user gives
    /// way, and removes B's. Answers whether there was any.
    bool settleKindConflicts();
    /// Whether the last sync was complete: what the next one starts from is known.
    bool isLastSyncKnown() const { return m_lastSync.has_value(); }
    /// A sync has been cut short: what the next one starts from is no longer known.
    void forgetLastSync() { m_lastSync.reset(); }

    /// Tells in the log what went wrong during a sync.
    void note(const std::string &mishap) { m_log += "\n  " + mishap; }

    /// What has been done so far, for a failure's message.
    std::string log() const { return m_log; }

private:
    struct Merge
    {
        Folder::Contents contents;
        std::multiset<std::string> conflictCopies; ///< Their contents; the names hold a date.
        /// The names that would have to be a file and a folder at once.
        std::set<std::string> kindConflicts;
    };

    void change(const Folder &side);
    void write(const Folder &side, const std::string &file);
    void remove(const Folder &side, const std::string &item);
    void rename(const Folder &side, const std::string &from, const std::string &to);
    void release(const Folder &side, const std::string &item);
    void clearTheWay(const Folder &side, const std::string &item);
    bool isInTheWay(const Folder &side, const std::string &item) const;
    std::set<std::string> kindsThatDiffer() const;
    std::string anyPath(const std::vector<std::string> &lastNames);
    Merge merge(const Folder::Contents &base) const;
    /// The version that a content cannot be told from.
    std::optional<std::string> seenAs(const std::optional<std::string> &content) const;

    const Folder m_a, m_b;
    std::mt19937 m_random;
    const bool m_hasLargeFiles;
    const bool m_changesKinds;
    std::set<std::string> m_versions;
    std::set<std::string> m_kept;                ///< The versions that nobody overwrote or removed.
    std::map<std::string, std::string> m_unseen; ///< Edits within a second, and what they seem.
    /// Versions written alike on both sides, the second not yet seen as the first.
    std::vector<std::pair<std::string, std::string>> m_alike;
    std::optional<Folder::Contents> m_lastSync = Folder::Contents();
    Merge m_expected;
    std::string m_log;
};
