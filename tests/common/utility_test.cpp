#include "dkutility.h"

#include <gtest/gtest.h>

using Dravik::Utility;

namespace {

const Utility &utility = *Utility::getInstance();

TEST(Utility, SplitsPathsAtEitherSeparator)
{
    const struct
    {
        const char *path, *name, *folder, *shown;
    } cases[] = {
        {"dir\\sub\\file.txt", "file.txt", "dir\\sub", "dir/sub/file.txt"},
        {"dir\\sub/file.txt", "sub/file.txt", "dir", "dir/sub/file.txt"},
        {"/a/b/", "b", "/a/b", "/a/b"},
        {"bare", "bare", "", "bare"},
        {"", "", "", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(utility.getFileNameFromPath(c.path).toStdString(), c.name);
        EXPECT_EQ(utility.getFolderNameFromPath(c.path).toStdString(), c.folder);
        EXPECT_EQ(utility.getPathDisplayName(c.path).toStdString(), c.shown);
    }
}

TEST(Utility, FindsWhereTwoPathsPartInLetterCase)
{
    QString a, b;
    ASSERT_TRUE(utility.getCaseDisMatchPath("/x/Photos/A.jpg", "/x/photos/a.jpg", a, b));
    EXPECT_EQ((a + ' ' + b).toStdString(), "/x/Photos /x/photos");

    EXPECT_FALSE(utility.getCaseDisMatchPath("/Data/a", "/data/a", a, b));
    EXPECT_TRUE(a.isEmpty() && b.isEmpty());
    EXPECT_FALSE(utility.getCaseDisMatchPath("/x/a", "/x/a", a, b));
    EXPECT_FALSE(utility.getCaseDisMatchPath("/x/a", "/x/b", a, b));
}

TEST(Utility, EncodedTextDecodesAgain)
{
    QString text;
    for (int unit = 0; unit < 256; ++unit) {
        text += QChar(unit);
        QByteArray encoded;
        QString decoded;
        utility.encryptString(text, "key", encoded);
        ASSERT_EQ(encoded.count('='), (3 - text.size() % 3) % 3);
        utility.decryptString(encoded, encoded.size(), "another key", decoded);
        ASSERT_EQ(decoded, text);
    }
}

TEST(Utility, EncodingKeepsTheBuffersTailAndDecodingMindsTheLength)
{
    QByteArray encoded = "0123456789";
    utility.encryptString("abc", {}, encoded);
    EXPECT_EQ(encoded.mid(4), "456789");

    QString decoded = "old";
    utility.decryptString(encoded, 6, {}, decoded);
    EXPECT_TRUE(decoded.isEmpty());
    utility.decryptString(encoded, 4, {}, decoded);
    EXPECT_EQ(decoded, "abc");
    utility.decryptString(encoded.left(4), 400, {}, decoded);
    EXPECT_EQ(decoded, "abc");
}

} // namespace
