/*
 * Checks how the engine makes up file names and takes paths apart. The first fixture wraps the
 * engine's searches so that tests pass and compare names relative to a tree; an empty result means
 * that no name was found. Files and folders are laid out beforehand to occupy names, and the
 * expected name shows where the search went on or stopped. The later tests need no wrappers and
 * call the path functions directly, on literal paths or on real folders.
 */
#include "engine.h"

#include <QDate>

#include <set>
#include <thread>

using namespace testing;

namespace {

struct Names : SyncTest
{
    std::optional<std::string> freeName(std::string_view name) const
    {
        const auto path = Engine::get_new_file_name_from_path(treeOf(dest), dest.at(name));
        return path ? dest.nameOf(*path) : std::nullopt;
    }

    std::optional<std::string> conflictName(std::string_view name, LPCTSTR tag = L"PC-7") const
    {
        const auto path =
            Engine::get_conflict_file_name_from_path(treeOf(dest), dest.at(name), tag);
        return path ? dest.nameOf(*path) : std::nullopt;
    }

    bool hasNumberedCopy(std::string_view name) const
    {
        return Engine::compare_new_file_name_from_path(openIn(source, "a"), treeOf(dest),
                                                       dest.at(name));
    }

    // Left without its closing bracket, because a number and the tag may still follow inside it.
    const std::string remark =
        "(Conflicted copy " + QDate::currentDate().toString("yyyy-MM-dd").toStdString();
};

TEST_F(Names, AFreeOneIsNumberedWithinItsLastComponent)
{
    dest.write("j.doe/plan-1.txt", "");
    // A folder occupies a number just as a file does, hence plan-3. The number goes before the
    // last dot of the last component, so the dot in "j.doe" does not matter to README.
    dest.makeFolder("j.doe/plan-2.txt");

    EXPECT_EQ(freeName("j.doe/plan.txt"), "j.doe/plan-3.txt");
    EXPECT_EQ(freeName("j.doe/README"), "j.doe/README-1");
    EXPECT_EQ(freeName("j.doe/a.tar.gz"), "j.doe/a.tar-1.gz");
}

TEST_F(Names, AnEqualCopyIsLookedForUpToTheFirstGap)
{
    source.write("a", "v1", kLongAgo);
    dest.write("j.doe/README-1", "another", kLongAgo);
    // Equal to the source's "a", but number 2 is free and the search stops there. Once README-2
    // exists, the search gets as far as 3 and finds it.
    dest.write("j.doe/README-3", "v1", kLongAgo);
    EXPECT_FALSE(hasNumberedCopy("j.doe/README"));

    dest.write("j.doe/README-2", "another", kLongAgo);
    EXPECT_TRUE(hasNumberedCopy("j.doe/README"));
}

TEST_F(Names, AConflictNameHasTheDateANumberAndTheTag)
{
    // A dot at the very start or end of a name begins no extension, so the remark goes last. An
    // empty or null tag drops the " from " as well.
    EXPECT_EQ(conflictName("j.doe/.profile", L""), "j.doe/.profile" + remark + ")");
    EXPECT_EQ(conflictName("j.doe/name.", nullptr), "j.doe/name." + remark + ")");
    EXPECT_EQ(conflictName("j.doe/README"), "j.doe/README" + remark + " from PC-7)");

    dest.write("plan" + remark + " from PC-7).txt", "");
    EXPECT_EQ(conflictName("plan.txt"), "plan" + remark + " (1) from PC-7).txt");
    // The NAS wording is " by ", so the existing " from " file does not occupy the name and no
    // number is needed.
    putOnNas(dest);
    EXPECT_EQ(conflictName("plan.txt"), "plan" + remark + " by PC-7).txt");
}

TEST_F(Names, ASearchGivesUpWhereItCannotLookOrTheNameCannotFit)
{
    source.write("a", "v1");
    dest.makeFolder("locked");
    dest.setMode("locked", 0);
    const Unprivileged user(base);

    // Root, slash and this name make TOLVA_MAX_PATH - 1 characters, which leaves room for the
    // terminator but not for the two characters of "-1".
    const std::string longest(TOLVA_MAX_PATH - dest.root.size() - 2, 'n');
    for (const std::string &name : {std::string("locked/a.txt"), longest}) {
        EXPECT_EQ(freeName(name), std::nullopt);
        EXPECT_EQ(conflictName(name), std::nullopt);
        EXPECT_FALSE(hasNumberedCopy(name));
    }
    dest.setMode("locked", 0700);
}

TEST_F(Names, TemporaryOnesDifferWithinOneSecondAndAcrossThreads)
{
    std::array<QString, 4> names;
    {
        std::vector<std::jthread> threads;
        for (QString &name : names)
            threads.emplace_back([&] { Keldo::GenerateRandomFileName(name); });
    }
    EXPECT_EQ(std::set(names.begin(), names.end()).size(), names.size());
    EXPECT_THAT(names[0].toStdString(), MatchesRegex("[0-9a-f]{1,8}\\.tmp"));
}

TEST_F(Names, ANewVersionIsNamedByItsId)
{
    TOLVA_PATH path;
    for (LPCTSTR folder : {L"/a", L"/a/"}) {
        EXPECT_TRUE(Keldo::get_new_file_name_from_version_id(L"abc", folder, L"/", path));
        EXPECT_STREQ(path, L"/a/abc.new");
    }
    EXPECT_FALSE(Keldo::get_new_file_name_from_version_id(L"", L"/a", L"/", path));
    EXPECT_FALSE(
        Keldo::get_new_file_name_from_version_id(std::wstring(2044, L'v'), L"/a", L"/", path));
}

// ---- Paths --------------------------------------------------------------------------------------

using Paths = SyncTest;

TEST_F(Paths, AreCutAtTheirLastSlash)
{
    // An empty folder and no folder are different answers: "/a" lies in the folder "", while
    // "file" and "/" have none.
    const struct
    {
        std::wstring_view path;
        std::optional<std::wstring_view> folder;
        std::wstring_view name;
    } cases[] = {{L"dir/sub/", L"dir", L"sub"},
                 {L"/a", L"", L"a"},
                 {L"file", {}, L"file"},
                 {L"/", {}, L""},
                 {L"", {}, L""}};
    for (const auto &item : cases) {
        EXPECT_TRUE(Engine::get_dir_name_from_path(item.path) == item.folder) << &item - cases;
        EXPECT_TRUE(Engine::get_file_name_from_path(item.path) == item.name) << &item - cases;
    }
}

TEST_F(Paths, ARootIsTheConnectionsOrALeadingPartOfIt)
{
    const HANDLE connection = destCache.connection;
    for (const std::wstring &path :
         {destCache.root, destCache.root + L'/', base.widePath(), std::wstring(L"D:/"), {}})
        EXPECT_TRUE(Engine::is_root_dir(connection, path)) << path;
    EXPECT_FALSE(Engine::is_root_dir(connection, destCache.at("a")));
    EXPECT_FALSE(Engine::is_root_dir(connection, L"D:/x"));
    EXPECT_FALSE(Engine::is_root_dir(nullptr, L"/"));
}

TEST_F(Paths, AListingCanStepOverFiles)
{
    source.write("a/x.txt", "");
    source.makeFolder("b");
    source.write("c.txt", "");
    const auto entry = std::make_unique<_MELKO_FILE_INFO>();
    // Takes the folder by reference because the listing works on its handle through slot(); once a
    // listing has run out, that handle is null, as the last check shows.
    const auto childrenOf = [&](Keldo::File &folder) {
        Lines names;
        for (bool found = Engine::find_first_child_dir(folder.slot(), entry.get()); found;
             found = Engine::find_next_child_dir(folder.slot(), entry.get()))
            names.push_back(source.nameOf(entry->tszPathName).value());
        return names;
    };

    Keldo::File folder = openIn(source, "", Keldo::kExistingFolder);
    EXPECT_EQ(childrenOf(folder), (Lines{"b", "a"}));
    folder = openIn(source, "a", Keldo::kExistingFolder);
    EXPECT_EQ(childrenOf(folder), Lines());
    EXPECT_EQ(HANDLE(folder), nullptr);
}

TEST_F(Paths, WhatIsGoneIsInvalidAndIgnored)
{
    source.write("docs/a.txt", "abc");
    const Keldo::File folder = openIn(source, "docs", Keldo::kExistingFolder);
    const std::wstring path = source.at("docs");
    int64_t size = 0;
    EXPECT_TRUE(Engine::is_path_valid(folder, true));
    EXPECT_FALSE(Engine::is_path_valid(folder, false));
    EXPECT_FALSE(Engine::should_ignore_dir({}, path.c_str()));
    EXPECT_EQ(Engine::get_file_size(source.at("docs/a.txt"), &size), ERROR_SUCCESS);

    source.remove("docs");
    EXPECT_FALSE(Engine::is_path_valid(folder, true));
    EXPECT_TRUE(Engine::should_ignore_dir({}, path.c_str()));
    EXPECT_EQ(Engine::get_file_size(source.at("docs/a.txt"), &size), ERROR_FILE_NOT_FOUND);
    // A failed query leaves the caller's size as it was, here the 3 bytes of "abc".
    EXPECT_EQ(size, 3);
}

} // namespace
