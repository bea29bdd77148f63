#include "engine.h"

#include <pthread.h>

namespace {

/// The walker alone, with a callback that notes its events as "enter a", "meet a/f" and "leave a".
struct Walker : SyncTest
{
    using Hook = std::function<TOLVA_PROGRESS(_DIRWALKDATA &)>;

    Walker()
    {
        for (const char *name : {"f", "a/f", "a/inner/f", "b/f"})
            source.write(name, "");
    }

    /// Without pre-visits, unless `flags` says otherwise.
    TOLVA_PROGRESS walk(uint32_t flags = TOLVA_OP_REMOVE)
    {
        events.clear();
        return Engine::dir_walk(
            source.at(), openIn(source, "", Keldo::kExistingFolder),
            {treeOf(source, &cancel), onEvent, this, flags, &maxDepth, recursive});
    }

    void answerOnce(const std::string &event, TOLVA_PROGRESS answer)
    {
        hooks[event] = [answer](_DIRWALKDATA &) mutable {
            return std::exchange(answer, TOLVA_PROGRESS_CONTINUE);
        };
    }

    void at(const std::string &event, std::function<void(_DIRWALKDATA &)> action)
    {
        hooks[event] = [action](_DIRWALKDATA &walk) {
            action(walk);
            return TOLVA_PROGRESS_CONTINUE;
        };
    }

    static TOLVA_PROGRESS onEvent(uint32_t event, void *context, _DIRWALKDATA *walk)
    {
        Walker &test = *static_cast<Walker *>(context);
        std::string line = std::array{"enter", "leave", "meet"}[event];
        if (const std::string name = test.source.nameOf(walk->tszPath).value(); !name.empty())
            line += ' ' + name;
        const auto hook = test.hooks.find(line);
        if (event == WALK_LEAVE_DIR && walk->dwStatus != ERROR_SUCCESS)
            line += ' ' + std::to_string(walk->dwStatus);
        if (event == WALK_LEAVE_DIR && walk->bSkipDir)
            line += " skipped";
        test.events += (test.events.empty() ? "" : ", ") + line;
        return hook == test.hooks.end() ? TOLVA_PROGRESS_CONTINUE : hook->second(*walk);
    }

    std::string events;
    std::map<std::string, Hook> hooks;
    uint32_t maxDepth = TOLVA_NO_DEPTH_LIMIT;
    bool recursive = true;
    bool cancel = false;
};

TEST_F(Walker, OnlyThePassesPrevisitSubfolders)
{
    EXPECT_EQ(walk(), TOLVA_PROGRESS_CONTINUE);
    EXPECT_EQ(events, "enter, meet f, enter b, meet b/f, leave b, enter a, meet a/f, "
                      "enter a/inner, meet a/inner/f, leave a/inner, leave a, leave");

    walk(TOLVA_OP_COPY);
    EXPECT_EQ(events,
              "enter, enter b, leave b, enter a, leave a, meet f, "
              "enter b, meet b/f, leave b, enter a, enter a/inner, leave a/inner, meet a/f, "
              "enter a/inner, meet a/inner/f, leave a/inner, leave a, leave");

    walk(TOLVA_BUILD_FULL_CACHE);
    EXPECT_EQ(events, "enter, enter b, leave b, enter a, leave a, meet f, leave");

    recursive = false;
    walk();
    EXPECT_EQ(events, "enter, meet b, meet a, meet f, leave");
}

TEST_F(Walker, AFolderBeyondTheDepthLimitIsEnteredButNotListed)
{
    maxDepth = 0;
    at("leave", [](_DIRWALKDATA &walk) { EXPECT_EQ(walk.nDepth, -1); });
    walk(TOLVA_OP_COPY);
    EXPECT_EQ(events, "enter, enter b, leave b, enter a, leave a, meet f, "
                      "enter b, leave b 1001, enter a, leave a 1001, leave");

    maxDepth = 1;
    uint32_t indent = 0;
    at("leave a/inner", [&](_DIRWALKDATA &walk) { indent = walk.dwIndent; });
    walk();
    EXPECT_THAT(events,
                testing::EndsWith("a/f, enter a/inner, leave a/inner 1001, leave a, leave"));
    // Two levels below the root, as if it were listed.
    EXPECT_EQ(indent, 6u);
}

TEST_F(Walker, ASkippedFolderIsStillLeft)
{
    for (const auto skip :
         {TOLVA_PROGRESS_SKIP, TOLVA_PROGRESS_SKIP_PATH, TOLVA_PROGRESS_SKIP_SYNC}) {
        answerOnce("enter a", skip);
        answerOnce("enter b", TOLVA_PROGRESS_SKIP_COPY);
        answerOnce("leave", skip);
        EXPECT_EQ(walk(), skip);
        EXPECT_EQ(events,
                  "enter, meet f, enter b, meet b/f, leave b, enter a, leave a skipped, leave");
    }
}

TEST_F(Walker, ARetryWalksASubfolderAgainIfItIsStillThere)
{
    source.remove("a/inner");
    answerOnce("leave a", TOLVA_PROGRESS_RETRY);
    hooks["leave b"] = [&](_DIRWALKDATA &) {
        source.remove("b");
        return TOLVA_PROGRESS_RETRY;
    };

    EXPECT_EQ(walk(), TOLVA_PROGRESS_CONTINUE);
    EXPECT_EQ(events, "enter, meet f, enter b, meet b/f, leave b, "
                      "enter a, meet a/f, leave a, enter a, meet a/f, leave a, leave");
}

TEST_F(Walker, AnAbortIsTheLastEvent)
{
    for (const std::string event : {"enter", "meet f", "enter b", "meet b/f", "leave b", "leave"}) {
        for (const uint32_t flags : {TOLVA_OP_REMOVE, TOLVA_OP_COPY}) {
            hooks.clear();
            answerOnce(event, TOLVA_PROGRESS_ABORT);
            EXPECT_EQ(walk(flags), TOLVA_PROGRESS_ABORT);
            EXPECT_THAT(events, testing::EndsWith(event));
            EXPECT_EQ(events.find(event + ','), events.npos);
        }
    }
}

TEST_F(Walker, AfterACancelOnlyTheCurrentFolderIsLeft)
{
    at("enter a", [](_DIRWALKDATA &walk) { walk.bComplete = true; });
    at("meet a/f", [&](_DIRWALKDATA &) { cancel = true; });
    at("leave a", [](_DIRWALKDATA &walk) { EXPECT_FALSE(walk.bComplete); });

    EXPECT_EQ(walk(), TOLVA_PROGRESS_ABORT);
    EXPECT_THAT(events, testing::EndsWith("enter a, meet a/f, leave a"));
    EXPECT_EQ(walk(), TOLVA_PROGRESS_ABORT);
    EXPECT_EQ(events, "");
}

TEST_F(Walker, EachLevelFindsItsOwnStateAgain)
{
    uint32_t level = 0;
    for (const std::string name : {"", " a", " a/inner", " b"}) {
        const std::wstring mark = std::to_wstring(++level);
        at("enter" + name, [=](_DIRWALKDATA &walk) {
            walk.dwSyncDirection = walk.dwDirLevel = level;
            Dravik::copyToField(walk.tszLevelDir[kOldViewSlot], mark);
            Dravik::copyToField(walk.tszLevelDir[kDestSlot], name == " a" ? L"" : mark);
        });
        at("leave" + name, [=](_DIRWALKDATA &walk) {
            EXPECT_EQ(std::pair(walk.dwSyncDirection, walk.dwDirLevel), std::pair(level, level));
            EXPECT_EQ(walk.tszLevelDir[kOldViewSlot], mark);
            EXPECT_EQ(walk.tszLevelDir[kDestSlot], name == " a" ? L"" : mark);
        });
    }
    at("meet f", [](_DIRWALKDATA &walk) { EXPECT_STREQ(walk.tszLevelDir[kDestSlot], L"1"); });
    EXPECT_EQ(walk(TOLVA_OP_COPY), TOLVA_PROGRESS_CONTINUE);
}

/// A name whose path in that tree has exactly `length` characters.
std::string nameReaching(const Site &site, std::size_t length)
{
    std::string name(length - site.root.size() - 1, 'n');
    for (std::size_t slash = 200; slash + 1 < name.size(); slash += 200)
        name[slash] = '/';
    return name;
}

TEST_F(Walker, PassesOverNamesThatWouldLeadElsewhere)
{
    const std::string longest = nameReaching(source, TOLVA_MAX_PATH - 1);
    source.write(longest, "");
    source.write(longest + 'x', "");
    source.write(R"(..\..\x)", "");
    source.write(R"(..\dest/x)", "");
    const LogLines log;
    walk();

    EXPECT_THAT(events, testing::HasSubstr("meet " + longest + ','));
    EXPECT_EQ(events.find_first_of("x\\"), events.npos);
    EXPECT_EQ(log.count("[Error] [KeldoDLL] dir_walk_recurse"), 3);
}

TEST_F(Walker, WhatCouldNotBeSeenIsTheStatusAtLeaving)
{
    source.makeFolder("gone");
    source.setMode("b", 0300);
    const Unprivileged user(base);
    at("meet f", [&](_DIRWALKDATA &) { source.remove("gone"); });
    at("meet a/f", [&](_DIRWALKDATA &) { source.setMode("a", 0600); });
    walk();

    EXPECT_EQ(events, "enter, meet f, enter b, leave b 5, enter a, meet a/f, leave a 5, leave");
    source.setMode("a", 0700);
    source.setMode("b", 0700);
}

TEST_F(Walker, AFailureOfANasDoesNotReadAsNothingToDo)
{
    putOnNas(source);
    view.makeFolder("b");
    NasScript script;
    script.on(PLXGetNodeList).about(L"/sync/b").fail();
    sync();
    EXPECT_EQ(last(TOLVA_STATE_COPY_LEAVE_DIR, "b").status, ERROR_READ_FAULT);

    script.on(PLXIsPathPresent).fail();
    sync();
    EXPECT_EQ(story(), (Lines{"JOB_BEGIN", "COPY_BEGIN", "COPY_END 30", "JOB_END 30"}));
}

TEST_F(Walker, AFileWhoseCounterpartDoesNotFitIsReportedAndLeftAlone)
{
    // The view's root is the shorter one, and its suffix makes up for that.
    const std::string name = nameReaching(view, TOLVA_MAX_PATH - kViewSuffix.size());
    source.write(name, "v1");
    run({.flags = kSyncTree | TOLVA_OP_CALC | TOLVA_OP_SCAN});

    for (const uint32_t state :
         {TOLVA_STATE_CALC_FILE_END, TOLVA_STATE_COPY_FILE_END, TOLVA_STATE_SCAN_FILE_END})
        EXPECT_EQ(last(state, name).status, ERROR_FILENAME_EXCED_RANGE);
    EXPECT_FALSE(dest.has(name));
}

TEST_F(Walker, AFileIsCopiedInTheDirectionOfItsOwnFolder)
{
    sync();
    dest.write("f", "edited there");
    on(TOLVA_STATE_COPY_ENTER_DIR, [](Call &call) {
        call.direction =
            call.name.empty() ? TOLVA_SYNC_DIRECTION_BOTH : TOLVA_SYNC_DIRECTION_TO_DEST;
    });
    sync();

    EXPECT_EQ(dest.read("f"), "edited there");
}

#ifdef __SANITIZE_THREAD__
constexpr std::size_t kSmallStack = 2 << 20; // The sanitizer keeps most of a MiB there for itself.
#else
constexpr std::size_t kSmallStack = 1 << 20;
#endif

TEST_F(Walker, TheDeepestTreeNeedsLittleStack)
{
    std::string name = "d";
    while (source.at(name + "/d/f").size() < TOLVA_MAX_PATH - kViewSuffix.size())
        name += "/d";
    for (std::size_t end = 1; end <= name.size(); end += 2)
        source.makeFolder(name.substr(0, end));
    source.write(name + "/f", "");

    const auto scan = [](void *test) -> void * {
        static_cast<Walker *>(test)->run({.flags = TOLVA_JOB_DIRECTORY | TOLVA_OP_SCAN});
        return nullptr;
    };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kSmallStack);
    // A thousand levels of long log lines would take most of the time.
    Dravik::Logger::getInstance()->setLevel(Dravik::Logger::Error);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, scan, this), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    Dravik::Logger::getInstance()->setLevel(Dravik::Logger::Trace);

    EXPECT_EQ(last(TOLVA_STATE_SCAN_FILE_END, name + "/f").syncStatus, TOLVA_SYNC_TO_DEST);
}

TEST(WalkerQueue, ThePlainOneGrowsAndKeepsItsOrder)
{
    wchar_t **list = nullptr;
    uint32_t count = 0, capacity = 0;
    for (int index = 0; index <= 100; ++index)
        list = Engine::find_file_list(list, &count, &capacity, std::to_wstring(index).c_str());

    EXPECT_EQ(std::pair(count, capacity), std::pair(101u, 200u));
    for (uint32_t index = 0; index < count; ++index) {
        EXPECT_EQ(list[index], std::to_wstring(index));
        delete[] list[index];
    }
    delete[] list;
}

} // namespace
