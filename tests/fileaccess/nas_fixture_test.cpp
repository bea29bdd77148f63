// The fixtures that the other NAS tests rely on.

#include "support/backends.h"

using namespace testing;

namespace {

using EitherTree = BothBackends;
ON_BOTH_BACKENDS(EitherTree);

TEST_P(EitherTree, ShowsTheLibraryWhatTheTestWrote)
{
    tree.write("docs/a.txt", "123");
    tree.write("b.txt", "");

    EXPECT_THAT(listFolder(connection, tree.at()).names, UnorderedElementsAre("docs/", "b.txt"));
    EXPECT_EQ(open("docs/a.txt", {.infoFlags = MELKO_FILE_INFO_FLAG_SIZE}).info->llFileSize, 3);
    EXPECT_EQ(tree.root.starts_with(L"http://"), isNas());
}

TEST(ScriptedNas, AFailureComesBeforeTheWorkAndALostAnswerAfterIt)
{
    const NasTree tree;
    NasScript script;
    script.onAnyChange().nth(2).fail();
    script.on(PLXDeletePath).about(L"/c").loseAnswer();

    std::vector<bool> succeeded;
    for (const char *name : {"a", "b", "c", "d"}) {
        tree.site.write(name, "");
        const std::wstring url = tree.site.at(name);
        succeeded.push_back(MelkoDeleteFileByPath(tree.connection, url.c_str(), false, {}, {})
                            == 0);
    }
    EXPECT_THAT(succeeded, ElementsAre(true, false, false, true));
    EXPECT_EQ(tree.site.contents(), (Folder::Contents{{"b", ""}}));
    EXPECT_EQ(script.changes(), 4);
}

} // namespace
