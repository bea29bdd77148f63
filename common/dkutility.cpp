/*
 * Splits and compares paths as plain text, without looking at the disk, and encodes text in Base64
 * with an alphabet of its own. The path methods share lastSeparator(), so they agree on where a
 * name begins. The two coding methods leave the bit packing to QByteArray and use translate() to
 * swap each digit for the one at the same position of the other alphabet.
 */
#include "dkutility.h"

#include <algorithm>
#include <string_view>

namespace Dravik {

const char encodingTable[65] = "AkEoIsMwQ0U4Y8cBgFlJpNtRxV1Z5d9ChGmKqOuSyW2a6e+DiHnLrPvTzX3b7f/j";

namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPadding = '=';
constexpr unsigned kGroupLength = 4;

void dropTrailingSeparator(QString &path)
{
    if (path.endsWith('\\') || path.endsWith('/'))
        path.chop(1);
}

int lastSeparator(const QString &path)
{
    const int backslash = path.lastIndexOf('\\');
    // A slash counts only if there is no backslash at all: "a\b/c" splits after "a", which leaves
    // "b/c" as the name.
    return backslash >= 0 ? backslash : path.lastIndexOf('/');
}

/// The character at the same place of the other alphabet; one that is in neither counts as zero.
char translate(char character, std::string_view from, std::string_view to)
{
    const auto index = from.find(character);
    return to[index == from.npos ? 0 : index];
}

} // namespace

QString Utility::getFileNameFromPath(QString path) const
{
    dropTrailingSeparator(path);
    // Without a separator the index is -1, so mid(0) returns the whole path.
    return path.mid(lastSeparator(path) + 1);
}

QString Utility::getFolderNameFromPath(const QString &path) const
{
    // Raised to 0 because left() with a negative length would return the whole path instead of
    // nothing.
    return path.left(std::max(lastSeparator(path), 0));
}

QString Utility::getPathDisplayName(QString path) const
{
    dropTrailingSeparator(path);
    return path.replace('\\', '/');
}

bool Utility::checkCaseDisMatch(const QString &, QString *) const
{
    return false;
}

bool Utility::getCaseDisMatchPath(QString a, QString b, QString &outA, QString &outB) const
{
    outA.clear();
    outB.clear();
    // Climbs both paths together until their parents are equal: "X/Foo/bar" and "X/foo/bar" give
    // "X/Foo" and "X/foo". A difference in the first part has no parent to compare and ends in
    // false.
    while (!a.isEmpty() && a != b && a.compare(b, Qt::CaseInsensitive) == 0) {
        const QString folderA = getFolderNameFromPath(a);
        const QString folderB = getFolderNameFromPath(b);
        if (!folderA.isEmpty() && folderA == folderB) {
            outA = a;
            outB = b;
            return true;
        }
        a = folderA;
        b = folderB;
    }
    return false;
}

void Utility::openSelectedItem(const QString &) const {}

bool Utility::encryptString(const QString &in, const QString &, QByteArray &out) const
{
    QByteArray bytes;
    for (const QChar unit : in)
        bytes.append(unit.toLatin1());

    QByteArray text = bytes.toBase64();
    for (char &character : text) {
        // The padding is in neither alphabet, and translate() would turn it into a digit.
        if (character != kPadding)
            character = translate(character, kBase64Alphabet, encodingTable);
    }
    // Overwrites only the front of `out`: 4 new characters in a 10-byte buffer leave its last 6
    // bytes in place.
    out = text + out.mid(text.size());
    return true;
}

bool Utility::decryptString(const QString &in, unsigned length, const QString &, QString &out) const
{
    QByteArray text;
    // A length that is no multiple of four, such as 6, decodes to an empty text, and the result is
    // still true.
    if (length % kGroupLength == 0)
        text = in.left(int(std::min(length, unsigned(in.size())))).toLatin1();
    while (text.endsWith(kPadding))
        text.chop(1);
    // A lone character in the last group still yields that group's first byte.
    if (text.size() % kGroupLength == 1)
        text.append(encodingTable[0]);
    for (char &character : text)
        character = translate(character, encodingTable, kBase64Alphabet);

    const QByteArray bytes = QByteArray::fromBase64(text);
    // The explicit size keeps zero bytes inside the text.
    out = QString::fromLatin1(bytes.constData(), bytes.size());
    return true;
}

} // namespace Dravik
