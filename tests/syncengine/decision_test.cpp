/*
 * Checks how a sync decides about one file: both sides and the view's record are laid out on disk
 * as sizes and times, and the engine is asked for its verdict. Two tables carry most of it, first
 * with plain records, then with records of a kept pair, and their rows are asked in several
 * directions. The later tests cover sides that cannot be read, a job that stamps files,
 * information handed in by the caller, and comparisons that know no direction. Nearly all of them
 * reuse the one name "f", so what an earlier case left there has to be replaced first.
 */
#include "engine.h"

using Keldo::FileInfo;

namespace {

constexpr uint32_t Unknown = TOLVA_SYNC_UNKNOWN, Skip = TOLVA_SYNC_SKIP, ToSrc = TOLVA_SYNC_TO_SRC,
                   ToDest = TOLVA_SYNC_TO_DEST, Removed = TOLVA_SYNC_REMOVED,
                   Conflict = TOLVA_SYNC_CONFLICT, Identical = TOLVA_SYNC_IDENTICAL;
// The time that the stamps are counted from. Offsets of 2 and 3 seconds lie on either side of what
// still counts as equal.
constexpr int64_t t = kLongAgo;

// What a decision goes by, for a file as well as for a record in the view. A time of 0 or below
// stands for one that cannot be used.
struct Stamp
{
    int64_t size, time;
};
// No file on that side, or no record in the view.
constexpr std::optional<Stamp> none;

constexpr std::optional<Stamp> is(int64_t size, int64_t time)
{
    return Stamp{size, time};
}

struct Decision : SyncTest
{
    // Removes the old file first, so that a case with no file really finds none. The content is
    // made to the length asked for, which is why a size here cannot be negative, while a time can.
    static void put(const Site &site, const std::optional<Stamp> &file)
    {
        site.remove("f");
        if (file)
            site.write("f", patternOf(file->size), file->time);
    }

    // Opens both sides and the record anew on every call, so it judges what was put there last.
    // Without a job the files keep the times they have; with one, a file without a time is stamped
    // first.
    Keldo::Decision decide(uint32_t direction, _BACKUP_JOB *job = nullptr) const
    {
        return Engine::compare_scan_files(
            job, {{openIn(source, "f")}, {openIn(dest, "f")}, openIn(view, "f")}, direction,
            nullptr);
    }
};

TEST_F(Decision, GoesBySourceDestinationViewAndDirection)
{
    // Each side is measured against the record, not against the other side: in "in step" the two
    // are 4 seconds apart, but each is within 2 of the record, so nothing is to be done. A file
    // missing at the destination counts as removed there if the source still matches the record (t
    // + 2), and as changed here if it does not (t + 3). Toward the destination, when both sides
    // have a time, a changed destination is overwritten if the sizes differ but is a conflict if
    // only the times do.
    const struct
    {
        const char *story;
        std::optional<Stamp> src, dest, view;
        std::array<uint32_t, 3> status; ///< Two-way, to the destination, to the source.
    } cases[] = {
        {"new", is(9, t), none, none, {ToDest, ToDest, Removed}},
        {"removed there", is(9, t + 2), none, is(9, t), {Removed, ToDest, Removed}},
        {"removed there, touched here", is(9, t + 3), none, is(9, t), {ToDest, ToDest, Removed}},
        {"removed there, grown here", is(10, t), none, is(9, t), {ToDest, ToDest, Removed}},
        {"removed there, absurd view", is(9, -5), none, is(9, -5), {ToDest, ToDest, Removed}},

        {"equal", is(9, t), is(9, t + 2), none, {Identical, Identical, Identical}},
        {"equal, reversed", is(9, t), is(9, t - 2), none, {Identical, Identical, Identical}},
        {"times apart", is(9, t), is(9, t - 3), none, {Conflict, Conflict, Conflict}},
        {"sizes apart", is(9, t), is(10, t), none, {Conflict, ToDest, Conflict}},

        {"in step", is(9, t - 2), is(9, t + 2), is(9, t), {Skip, Skip, Skip}},
        {"touched here", is(9, t + 3), is(9, t + 2), is(9, t), {ToDest, ToDest, Skip}},
        {"older here", is(9, t - 3), is(9, t), is(9, t), {ToDest, ToDest, Skip}},
        {"grown here", is(10, t), is(9, t), is(9, t), {ToDest, ToDest, Skip}},
        {"touched there", is(9, t), is(9, t + 3), is(9, t), {ToSrc, Conflict, ToSrc}},
        {"grown there", is(9, t), is(10, t), is(9, t), {ToSrc, ToDest, ToSrc}},
        {"both alike", is(5, t + 9), is(5, t + 9), is(9, t), {Identical, Identical, Identical}},
        {"both touched", is(9, t + 3), is(9, t + 6), is(9, t), {Conflict, Conflict, Conflict}},
        {"both edited", is(5, t + 9), is(6, t + 9), is(9, t), {Conflict, ToDest, Conflict}},
        {"absurd view", is(5, t), is(9, -5), is(9, -5), {Conflict, ToDest, Conflict}},

        {"no time here, new", is(9, 0), none, none, {ToDest, ToDest, ToDest}},
        {"no time here, removed there", is(9, 0), none, is(9, 0), {Removed, Removed, Removed}},
        {"no time here, removed there, grown", is(10, 0), none, is(9, 0), {ToDest, ToDest, ToDest}},
        {"time lost here, removed there", is(9, 0), none, is(9, t), {ToDest, ToDest, ToDest}},
        {"no time here, no view", is(9, 0), is(9, t), none, {Unknown, Unknown, Unknown}},
        {"time lost here", is(9, 0), is(9, t), is(9, t), {Unknown, Unknown, Unknown}},
        {"no time, in step", is(9, 0), is(9, 0), is(9, 0), {Skip, Skip, Skip}},
        {"no time, grown here", is(10, 0), is(9, 0), is(9, 0), {ToDest, ToDest, Skip}},
        {"no time, both edited", is(10, 0), is(9, t), is(9, 0), {Skip, Skip, Skip}},

        {"no time there, empty", is(9, t), is(0, 0), is(9, t), {ToDest, ToDest, Removed}},
        {"no time there, edited here", is(5, t), is(9, 0), is(9, 0), {ToDest, ToDest, Removed}},
        {"no time there, edited", is(9, t), is(5, 0), is(9, t), {Conflict, ToDest, Conflict}},
        {"no time there, no view", is(9, t), is(9, 0), none, {Conflict, ToDest, Conflict}},
        {"no time there, absurd here", is(9, -5), is(0, 0), none, {Unknown, Unknown, Unknown}},
    };

    for (const auto &item : cases) {
        put(source, item.src);
        put(dest, item.dest);
        // A record left by the row before would turn a case without a view into another one.
        view.remove("f");
        if (item.view)
            view.write("f", recordOf(item.view->size, item.view->time));
        // Direction 3 has no column of its own: 3 % 3 is 0, so it must decide as the two-way
        // direction does. The files are put once for all four, which relies on a decision without
        // a job changing nothing.
        for (const uint32_t direction : {0, 1, 2, 3}) {
            const Keldo::Decision decision = decide(direction);
            EXPECT_EQ(decision.syncStatus, item.status[direction % 3])
                << item.story << ", direction " << direction;
            EXPECT_EQ(decision.result, ERROR_SUCCESS) << item.story;
        }
    }
}

TEST_F(Decision, MeasuresEachSideOfAKeptPairAgainstItsOwnVersion)
{
    // After a keep-both copy (9, t) kept the name at the destination, and (20, t + 10), which the
    // source holds, took a number beside it. This release records the pair under the source's
    // stamp, the last one under the other.
    const std::string pairField =
        "KeptPair=9," + std::to_string(t) + ",20," + std::to_string(t + 10) + '\t';
    // The same pair under either of its two stamps: this one leads with the source's version, the
    // next with the destination's.
    const std::string pair = recordOf(20, t + 10) + pairField;
    const std::string earlier = recordOf(9, t) + pairField;
    // What is left of the pair after a client wrote another record over it, and a pair cut
    // short by a full disk.
    const std::string stale = recordOf(9, t + 50) + pairField;
    // Drops the tab that ends the field and the last two digits of its time.
    const std::string cut = earlier.substr(0, earlier.size() - 3);
    const auto beside = is(20, t + 10), kept = is(9, t);
    // With a whole pair, each side is held against its own version. In "edited there" the source
    // still has its (20, t + 10), so only the destination has changed and the file goes to the
    // source; against the single stamp (9, t) both would seem changed. A stale or cut pair is
    // passed over and the leading stamp alone counts: in "a cut pair" the destination matches (9,
    // t) and the source does not, so the source is copied over.
    const struct
    {
        const char *story;
        std::vector<std::string> records;
        std::optional<Stamp> src, dest;
        std::array<uint32_t, 3> status; ///< Two-way, to the destination, to the source.
        // Expected in all three directions. It is set where the destination still holds the
        // version that kept the name, under a whole pair, while the source holds something else.
        bool keepsDestination = false;
    } cases[] = {
        {"as kept", {pair, earlier}, beside, kept, {ToSrc, Skip, ToSrc}, true},
        {"as kept, seen from there", {pair, earlier}, kept, beside, {ToDest, ToDest, Skip}},
        {"edited here", {pair, earlier}, is(5, t + 30), kept, {Conflict, Conflict, Conflict}, true},
        {"edited here, seen from there",
         {pair, earlier},
         kept,
         is(5, t + 30),
         {Conflict, Conflict, Conflict}},
        {"edited there", {pair, earlier}, beside, is(5, t + 30), {ToSrc, ToDest, ToSrc}},
        {"edited there, seen from there",
         {pair, earlier},
         is(5, t + 30),
         beside,
         {ToDest, ToDest, Skip}},
        {"edited on both sides",
         {pair, earlier},
         is(5, t + 30),
         is(6, t + 30),
         {Conflict, ToDest, Conflict}},
        {"one version on both sides",
         {pair, earlier},
         beside,
         beside,
         {Identical, Identical, Identical}},
        {"the other on both sides", {pair, earlier}, kept, kept, {Identical, Identical, Identical}},
        {"removed there", {pair, earlier}, beside, none, {Removed, ToDest, Removed}},
        {"removed here, seen from there", {pair, earlier}, kept, none, {ToDest, ToDest, Removed}},
        {"removed there, edited here",
         {pair, earlier},
         is(5, t + 30),
         none,
         {ToDest, ToDest, Removed}},
        {"a stale pair", {stale}, beside, is(9, t + 50), {ToDest, ToDest, Skip}},
        {"a cut pair", {cut}, beside, kept, {ToDest, ToDest, Skip}},
    };

    for (const auto &item : cases) {
        put(source, item.src);
        put(dest, item.dest);
        // Whichever stamp the record leads with, the verdict must be the same.
        for (const std::string &record : item.records) {
            view.write("f", record);
            for (const uint32_t direction : {0, 1, 2}) {
                const Keldo::Decision decision = decide(direction);
                EXPECT_EQ(decision.syncStatus, item.status[direction])
                    << item.story << ", direction " << direction << ", " << record;
                EXPECT_EQ(decision.keepsDestination, item.keepsDestination) << item.story;
            }
        }
    }
}

TEST_F(Decision, AFileThatIsGoneDiffersFromOneThatCannotBeAsked)
{
    source.write("docs/f", "v1");
    dest.write("docs/f", "v1");
    view.write("f", "no record");
    const Keldo::File src = openIn(source, "docs/f"), other = openIn(dest, "docs/f");
    // Root would get past a folder of mode 0, and nothing would be denied.
    const Unprivileged user(base);
    const auto outcome = [&] {
        // Starts as a value that no case expects, so the call has to set the status itself, even
        // when it fails.
        uint32_t status = Conflict;
        const uint32_t result = TolvaGetFileSyncStatus(src, other, openIn(view, "f"), nullptr,
                                                       nullptr, nullptr, &status);
        return std::pair(status, result);
    };

    // The order matters: the destination's file is not put back, so by the second round it is
    // already gone. The Skip expected there is for a file missing on both sides, the ToDest of the
    // first round for one missing at the destination alone.
    for (const Site *side : {&dest, &source}) {
        side->setMode("docs", 0);
        EXPECT_EQ(outcome(), std::pair(Unknown, ERROR_ACCESS_DENIED));
        // The folder has to be open again before the file in it can be removed.
        side->setMode("docs", 0700);
        side->remove("docs/f");
        EXPECT_EQ(outcome(), std::pair(side == &dest ? ToDest : Skip, ERROR_SUCCESS));
    }
}

TEST_F(Decision, AJobStampsAFileWithoutATimeBeforeItDecides)
{
    connect(source);
    connect(dest);
    const HANDLE job = createJob({.flags = kSyncFile, .name = "f"});
    view.write("f", recordOf(9, t));

    put(source, is(9, -5));
    put(dest, is(9, t));
    // The stamp it is given is later than t, so the source counts as touched since the record (9,
    // t) and wins over the unchanged destination.
    EXPECT_EQ(decide(TOLVA_SYNC_DIRECTION_BOTH, Engine::map_query(job)).syncStatus, ToDest);
    EXPECT_GT(source.time("f"), t);

    put(source, is(9, t));
    put(dest, is(5, 0));
    // Without a job the same three stamps are a conflict, as "no time there, edited" shows.
    // Stamped first, the destination is simply the side that changed.
    EXPECT_EQ(decide(TOLVA_SYNC_DIRECTION_BOTH, Engine::map_query(job)).syncStatus, ToSrc);
    EXPECT_GT(dest.time("f"), t);
    TolvaCloseJob(job);
}

TEST_F(Decision, TheCalcFormCanGoByPresence)
{
    put(source, is(9, t));
    // Matches the file on disk, but it is the information handed in that counts: without it the
    // last call gives Skip although the file is there.
    FileInfo info{9, t};
    const auto statusOf = [&](FileInfo *given, uint32_t flags) {
        return Engine::pre_calc_file({{openIn(source, "f"), given}}, source.at("f"), flags,
                                     TOLVA_SYNC_DIRECTION_BOTH, nullptr)
            .syncStatus;
    };
    EXPECT_EQ(statusOf(&info, 0), ToDest);
    EXPECT_EQ(statusOf(&info, TOLVA_PRESENCE_ONLY), Removed);
    EXPECT_EQ(statusOf(nullptr, 0), Skip);
}

// ---- Plain comparisons --------------------------------------------------------------------------

TEST_F(Decision, EveryComparisonOfTwoFilesAllowsTwoSeconds)
{
    const std::wstring src = source.at("f"), other = dest.at("f"), record = view.at("f");
    put(source, is(9, t));
    // The record carries the source's own stamp, so comparing the record with the destination must
    // give the same answer as comparing the source with it.
    view.write("f", recordOf(9, t));

    for (const auto &[stamp, equal] :
         {std::pair{is(9, t + 2), true}, {is(9, t + 3), false}, {is(8, t), false}, {none, false}}) {
        put(dest, stamp);
        EXPECT_EQ(TolvaAreFilesEqual(openIn(source, "f"), openIn(dest, "f")), equal);
        EXPECT_EQ(TolvaCompareTwoFileEqual(nullptr, nullptr, 0, 0, src.c_str(), other.c_str(),
                                           nullptr, nullptr, false, false, false, L"", nullptr),
                  equal);
        // The true has the path read as a record: the size and time come from its content, not
        // from the file that holds it.
        EXPECT_EQ(Engine::compareTwoFileEqual({{}, record.c_str(), true}, {{}, other.c_str()}),
                  equal);
        uint32_t status = Unknown;
        EXPECT_EQ(TolvaGetFileSyncStatus(openIn(source, "f"), openIn(dest, "f"), nullptr, nullptr,
                                         nullptr, nullptr, &status),
                  ERROR_SUCCESS);
        // With no view given at all, equal files are to be skipped; the first table, which does
        // pass a view, has Identical for equal files without a record.
        EXPECT_EQ(status, equal ? Skip : ToDest);
    }
    // Read as a record, a file that holds none is not equal even to itself.
    EXPECT_FALSE(Engine::compareTwoFileEqual({{}, src.c_str(), true}, {{}, src.c_str(), true}));
}

TEST_F(Decision, TheCallersInformationStandsForAFileIfItHasATime)
{
    put(source, is(9, t));
    put(dest, is(5, t));
    const auto info = std::make_unique<_MELKO_FILE_INFO>();
    const auto areEqual = [&](bool use) {
        return TolvaCompareTwoFileEqual(nullptr, nullptr, 0, 0, source.at("f").c_str(),
                                        dest.at("f").c_str(), info.get(), nullptr, use, true, false,
                                        L"", nullptr);
    };
    info->llFileSize = 5;
    info->llLastWriteTime = t;
    // The information says 5 bytes, as the destination has, while the real source has 9. So the
    // answer turns on whether the information is used.
    EXPECT_TRUE(areEqual(true));
    EXPECT_FALSE(areEqual(false));

    put(dest, is(9, t));
    // The size still says 5, which would differ from the 9 bytes now at the destination. Without a
    // time the information is set aside and the file itself is asked.
    info->llLastWriteTime = 0;
    EXPECT_TRUE(areEqual(true));
}

TEST_F(Decision, TwoFoldersAreEqualWithinOneSecond)
{
    putOnNas(dest);
    source.makeFolder("docs");
    dest.makeFolder("docs");
    source.setTime("docs", t);
    const auto areEqualAt = [&](int64_t time) {
        dest.setTime("docs", time);
        return TolvaCompareTwoDirectoryEqual(nullptr, nullptr, dest.connection, 0, 0,
                                             MELKO_SCHEME_PORTLEX, source.at("docs").c_str(),
                                             view.at("docs").c_str(), dest.at("docs").c_str(),
                                             false, L"", nullptr);
    };

    // The unequal pair has to come first: a comparison that finds the folders equal also makes the
    // folder in the view, and after that its absence could not be checked. Two seconds, still
    // equal for files, are too many here.
    EXPECT_FALSE(areEqualAt(t + 2));
    EXPECT_FALSE(view.has("docs"));
    EXPECT_TRUE(areEqualAt(t - 1));
    EXPECT_TRUE(view.has("docs"));
}

} // namespace
