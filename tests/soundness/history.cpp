#include "history.h"

#include "keldoserve.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::vector<std::string> kFileNames = {"a.txt", "A.txt", "README", ".profile",
                                             "b c%20#.\u00E9"};
const std::vector<std::string> kFolderNames = {"docs/", "j.doe/", "f\u00F6 #2/"};

bool isFolder(const std::string &item)
{
    return item.ends_with('/');
}

/// The folders that lead to an item, without their slash: "a/b/c" gives "a" and "a/b".
std::vector<std::string> ancestorsOf(const std::string &item)
{
    std::vector<std::string> ancestors;
    for (auto slash = item.find('/'); slash != item.npos && slash + 1 < item.size();
         slash = item.find('/', slash + 1))
        ancestors.push_back(item.substr(0, slash));
    return ancestors;
}

/// Whether the item is one of those names, or lies in a folder of one of those names.
bool isUnder(const std::string &item, const std::set<std::string> &names)
{
    const std::string name = item.ends_with('/') ? item.substr(0, item.size() - 1) : item;
    return names.contains(name) || std::ranges::any_of(ancestorsOf(item), [&](const auto &folder) {
               return names.contains(folder);
           });
}

Folder::Contents without(Folder::Contents contents, const std::set<std::string> &names)
{
    std::erase_if(contents, [&](const auto &entry) { return isUnder(entry.first, names); });
    return contents;
}

std::optional<std::string> lookUp(const Folder::Contents &contents, const std::string &item)
{
    const auto found = contents.find(item);
    return found == contents.end() ? std::nullopt : std::optional(found->second);
}

/// Versions are numbered from here on, so that every title has the same length while there are
/// fewer than 9000 of them.
constexpr std::size_t kFirstNumber = 1000;

/// The number of the version that comes after these.
unsigned numberAfter(const std::set<std::string> &versions)
{
    return unsigned(kFirstNumber + versions.size());
}

std::string titleNumbered(unsigned number)
{
    return "version " + std::to_string(number);
}

std::string titleOf(const std::string &version)
{
    return version.substr(0, version.find('\n'));
}

/// Short enough to read in a failure's message.
Folder::Contents titlesOf(Folder::Contents contents)
{
    for (auto &[item, content] : contents)
        content = titleOf(content);
    return contents;
}

} // namespace

Folder::Contents visibleContents(const Folder &folder)
{
    Folder::Contents contents = folder.contents();
    // Neither the engine's own folder nor where the NAS stages uploads.
    const std::string staging = std::string(KELDO_STAGING_FOLDER) + '/';
    std::erase_if(contents, [&](const auto &entry) {
        return entry.first.starts_with(".keldo/") || entry.first.starts_with(staging);
    });
    return contents;
}

History::History(const Folder &a, const Folder &b, unsigned seed, bool hasLargeFiles,
                 bool changesKinds)
    : m_a(a), m_b(b), m_random(seed), m_hasLargeFiles(hasLargeFiles), m_changesKinds(changesKinds)
{}

void History::work()
{
    for (std::size_t left = 1 + pick(10); left > 0; --left) {
        const bool onA = pick(2);
        m_log += onA ? "\nA: " : "\nB: ";
        change(onA ? m_a : m_b);
    }
    m_log += "\nsync";
    if (m_lastSync)
        m_expected = merge(*m_lastSync);
}

void History::fill(std::size_t files)
{
    std::vector<std::string> folders = kFolderNames;
    folders.emplace_back();
    for (const std::string &folder : folders) {
        for (std::size_t file = 0; file < files; ++file)
            write(m_a, folder + "unchanged " + std::to_string(file));
    }
    m_log += "\nsync";
    if (m_lastSync)
        m_expected = merge(*m_lastSync);
}

void History::change(const Folder &side)
{
    const Folder::Contents contents = visibleContents(side);
    constexpr std::size_t kActions = 10, kWithKindChanges = 11;
    const std::size_t action =
        contents.empty() ? 0 : pick(m_changesKinds ? kWithKindChanges : kActions);
    if (action < 3)
        return write(side, anyPath(kFileNames));
    if (action == 3) {
        const std::string folder = anyPath(kFolderNames);
        clearTheWay(side, folder);
        m_log += "make " + folder;
        return side.makeFolder(folder);
    }

    const std::string item = std::next(contents.begin(), pick(contents.size()))->first;
    if (action == 10) {
        // The same name, of the other kind: what was there goes first.
        return isFolder(item) ? write(side, item.substr(0, item.size() - 1))
                              : write(side, item + '/' + kFileNames[pick(kFileNames.size())]);
    }
    if (action < 6)
        write(side, isFolder(item) ? item + kFileNames[pick(kFileNames.size())] : item);
    else if (action < 8)
        remove(side, item);
    else
        rename(side, item, anyPath(isFolder(item) ? kFolderNames : kFileNames));
}

std::string History::anyPath(const std::vector<std::string> &lastNames)
{
    std::string path;
    for (std::size_t depth = pick(3); depth > 0; --depth)
        path += kFolderNames[pick(kFolderNames.size())];
    return path + lastNames[pick(lastNames.size())];
}

void History::write(const Folder &side, const std::string &file)
{
    // Half of the versions have the same size, and differ by their time alone.
    const unsigned number = numberAfter(m_versions);
    constexpr std::size_t kLarge = 3 << 20;
    const std::size_t padding = m_hasLargeFiles && pick(8) == 0 ? kLarge / 2 + pick(kLarge / 2)
                                : pick(2)                       ? 0
                                                                : pick(3000);
    const std::string version = titleNumbered(number) + '\n' + patternOf(padding, number);
    clearTheWay(side, file);
    m_log += "write " + titleOf(version) + " to " + file;
    release(side, file);
    side.write(file, version, kLongAgo + 3 * number);
    m_versions.insert(version);
    m_kept.insert(version);
}

void History::writeOnBothAlike()
{
    const std::string file = anyPath(kFileNames);
    // Once in step, either can later take the other's place on one side unseen, as an edit in
    // place within its second can: so both bear one title, and differ in the rest.
    const std::string title = titleNumbered(numberAfter(m_versions));
    const std::size_t padding = 16 + pick(3000);
    const int64_t time = kLongAgo + 3 * numberAfter(m_versions);
    m_log += "\nA and B: write two versions alike, as " + title + ", to " + file + ": ";
    std::vector<std::string> versions;
    for (const Folder *side : {&m_a, &m_b}) {
        versions.push_back(title + '\n' + patternOf(padding, numberAfter(m_versions)));
        clearTheWay(*side, file);
        release(*side, file);
        side->write(file, versions.back(), time + (side == &m_b));
        m_versions.insert(versions.back());
        m_kept.insert(versions.back());
    }
    m_alike.emplace_back(versions[0], versions[1]);
    if (m_lastSync)
        m_expected = merge(*m_lastSync);
}

void History::editInPlace(bool onA, const std::string &file, bool keepsSecond,
                          const std::string &when)
{
    const Folder &side = onA ? m_a : m_b;
    const std::optional<std::string> old = side.read(file);
    if (!old || !m_versions.contains(*old))
        return;
    // The title keeps its length. An edit within the second cannot be told from the version before
    // it, which it keeps its title from; its two spots lie in the rest, where a copy that mixes the
    // two versions still shows.
    const std::string title = keepsSecond ? titleOf(*old) : titleNumbered(numberAfter(m_versions));
    std::string version = *old;
    version.replace(0, title.size(), title);
    const std::size_t rest = version.find('\n') + 1,
                      first = keepsSecond ? rest + (version.size() - rest) / 4 : 0,
                      second = rest + (version.size() - rest) * 3 / 4;
    if (first > 0 && first < second)
        version[first] = char(version[first] ^ 1);
    if (second < version.size())
        version[second] = char(version[second] ^ 1);

    m_log += std::string(onA ? "\nA: " : "\nB: ") + "edit " + file + " in place to " + title
             + (keepsSecond ? " within its second, at " : ", at ") + when;
    const int opened = ::open(side.path(file).c_str(), O_WRONLY | O_CLOEXEC);
    struct stat before = {};
    ASSERT_EQ(::fstat(opened, &before), 0) << file;
    if (first > 0 && first < second) {
        EXPECT_EQ(::pwrite(opened, &version[first], 1, off_t(first)), 1);
    } else {
        EXPECT_EQ(::pwrite(opened, title.data(), title.size(), 0), ssize_t(title.size()));
    }
    if (second < version.size()) {
        EXPECT_EQ(::pwrite(opened, &version[second], 1, off_t(second)), 1);
    }
    constexpr long kHalfASecond = 500'000'000;
    // Write times are compared within 2 seconds: an edit that can be seen moves further, even
    // where the version before it was written a moment ago.
    constexpr time_t kUnseenSeconds = 2;
    timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (std::abs(now.tv_sec - before.st_mtim.tv_sec) <= kUnseenSeconds)
        now.tv_sec = before.st_mtim.tv_sec + kUnseenSeconds + 1;
    const timespec modified =
        keepsSecond ? timespec{before.st_mtim.tv_sec,
                               (before.st_mtim.tv_nsec + kHalfASecond) % (2 * kHalfASecond)}
                    : now;
    const timespec times[] = {{0, UTIME_OMIT}, modified};
    EXPECT_EQ(::futimens(opened, times), 0);
    ::close(opened);

    m_kept.erase(*old);
    m_versions.insert(version);
    if (keepsSecond) {
        // Synchronised or overwritten as the version that it cannot be told from.
        m_unseen.emplace(version, *seenAs(*old));
    } else {
        m_kept.insert(version);
    }
}

std::optional<std::string> History::seenAs(const std::optional<std::string> &content) const
{
    const auto found = content ? m_unseen.find(*content) : m_unseen.end();
    return found == m_unseen.end() ? content : std::optional(found->second);
}

void History::empty(bool onA)
{
    const Folder &side = onA ? m_a : m_b;
    m_log += onA ? "\nA: empty" : "\nB: empty";
    for (const auto &[item, content] : visibleContents(side)) {
        m_kept.erase(content);
        if (item.find('/') == item.npos || item.find('/') == item.size() - 1)
            side.remove(item);
    }
    if (m_lastSync)
        m_expected = merge(*m_lastSync);
}

void History::remove(const Folder &side, const std::string &item)
{
    m_log += "remove " + item;
    release(side, item);
    side.remove(item);
}

void History::rename(const Folder &side, const std::string &from, const std::string &to)
{
    if (to.starts_with(from) || (isFolder(to) && side.has(to)) || isInTheWay(side, to))
        return;
    m_log += "rename " + from + " to " + to;
    release(side, to);
    side.rename(from, to.substr(0, to.size() - isFolder(to)));
}

void History::release(const Folder &side, const std::string &item)
{
    for (const auto &[name, content] : visibleContents(side)) {
        if (isFolder(item) ? name.starts_with(item) : name == item)
            m_kept.erase(content);
    }
}

/// A file where a folder of the item's path must be, or an item of the other kind in its place.
bool History::isInTheWay(const Folder &side, const std::string &item) const
{
    const bool isFileOnPath = std::ranges::any_of(ancestorsOf(item), [&](const auto &folder) {
        return std::filesystem::is_regular_file(side.path(folder));
    });
    const std::filesystem::file_status there = std::filesystem::symlink_status(
        side.path(isFolder(item) ? std::string_view(item).substr(0, item.size() - 1) : item));
    return isFileOnPath
           || (isFolder(item) ? std::filesystem::is_regular_file(there)
                              : std::filesystem::is_directory(there));
}

/// As its user does who puts a folder in the place of a file, or the reverse.
void History::clearTheWay(const Folder &side, const std::string &item)
{
    for (const std::string &folder : ancestorsOf(item)) {
        if (std::filesystem::is_regular_file(side.path(folder))) {
            remove(side, folder);
            m_log += ", then ";
            return;
        }
    }
    if (isInTheWay(side, item)) {
        remove(side, isFolder(item) ? item.substr(0, item.size() - 1) : item + '/');
        m_log += ", then ";
    }
}

std::set<std::string> History::kindsThatDiffer() const
{
    const Folder::Contents a = visibleContents(m_a), b = visibleContents(m_b);
    std::set<std::string> names;
    for (const auto &[one, other] : {std::pair{&a, &b}, {&b, &a}}) {
        for (const auto &[item, content] : *one) {
            if (!isFolder(item) && other->contains(item + '/'))
                names.insert(item);
        }
    }
    return names;
}

bool History::settleKindConflicts()
{
    const std::set<std::string> names = kindsThatDiffer();
    const Folder::Contents b = visibleContents(m_b);
    for (const std::string &name : names) {
        m_log += "\nB: ";
        remove(m_b, b.contains(name + '/') ? name + '/' : name);
    }
    if (names.empty())
        return false;
    m_log += "\nsync";
    if (m_lastSync)
        m_expected = merge(*m_lastSync);
    return true;
}

History::Merge History::merge(const Folder::Contents &base) const
{
    const Folder::Contents a = visibleContents(m_a), b = visibleContents(m_b);
    Folder::Contents all = a;
    all.insert(b.begin(), b.end());

    Merge merged;
    for (const auto &[item, content] : all) {
        const auto onA = seenAs(lookUp(a, item)), onB = seenAs(lookUp(b, item)),
                   before = seenAs(lookUp(base, item));
        // A change wins over no change, and over a removal.
        const auto winner = onA == before ? onB : onB == before ? onA : onA ? onA : onB;
        if (!winner)
            continue;
        if (onB && onB != before && onB != winner)
            merged.conflictCopies.insert(titleOf(*onB));
        merged.contents[item] = titleOf(*winner);
        for (auto slash = item.find('/'); slash != item.npos; slash = item.find('/', slash + 1))
            merged.contents[item.substr(0, slash + 1)];
    }
    for (const auto &[item, title] : merged.contents) {
        if (!isFolder(item) && merged.contents.contains(item + '/'))
            merged.kindConflicts.insert(item);
    }
    return merged;
}

void History::expectNothingLostOrCut() const
{
    std::set<std::string> missing = m_kept;
    for (const Folder &side : {m_a, m_b}) {
        for (const auto &[item, content] : visibleContents(side)) {
            EXPECT_TRUE(isFolder(item) || m_versions.contains(content)) << item << " is cut";
            missing.erase(content);
        }
    }
    for (const std::string &version : missing)
        ADD_FAILURE() << titleOf(version) << " is lost";
}

void History::expectInStep(const std::map<std::filesystem::path, std::string> &problems)
{
    expectNothingLostOrCut();
    const std::set<std::string> conflicts =
        m_lastSync ? m_expected.kindConflicts : kindsThatDiffer();
    std::set<std::string> named;
    for (const auto &[item, reason] : problems)
        named.insert(item.string());
    EXPECT_EQ(named, conflicts) << "what is named, and what is a file and a folder at once";
    const Folder::Contents contents = without(visibleContents(m_a), conflicts);
    EXPECT_EQ(titlesOf(contents), titlesOf(without(visibleContents(m_b), conflicts)));

    if (m_lastSync) {
        Merge actual;
        for (const auto &[item, title] : titlesOf(contents)) {
            if (item.find("(Conflicted copy") != item.npos
                && lookUp(m_expected.contents, item) != title)
                actual.conflictCopies.insert(title);
            else
                actual.contents[item] = title;
        }
        EXPECT_EQ(actual.contents, without(m_expected.contents, conflicts));
        EXPECT_EQ(actual.conflictCopies, m_expected.conflictCopies);
    }
    // Both versions of a pair written alike are kept now. From here on, where one takes the
    // other's place on one side, that is an edit that keeps size and time.
    for (const auto &[first, second] : std::exchange(m_alike, {})) {
        m_unseen.emplace(second, first);
        m_kept.erase(second);
    }
    if (!m_lastSync && !conflicts.empty())
        return; // What the records hold at those names is not known.
    // Nothing at a conflict has changed what the records hold there.
    Folder::Contents next = contents;
    if (m_lastSync) {
        for (const auto &[item, content] : *m_lastSync) {
            if (isUnder(item, conflicts))
                next.insert({item, content});
        }
    }
    m_lastSync = next;
    // Should another sync follow with no work before it, it must change nothing.
    m_expected = merge(next);
}
