#pragma once

#include <QByteArray>
#include <QString>

namespace Dravik {

/// The alphabet of Utility::encryptString() and Utility::decryptString().
extern const char encodingTable[65];

/// Path and text helpers without state; any thread may call them. A path may use either
/// separator, and a backslash is looked for first.
class Utility
{
public:
    static Utility *getInstance()
    {
        static Utility instance;
        return &instance;
    }

    /// The last component, one trailing separator aside.
    QString getFileNameFromPath(QString path) const;
    /// Everything before the last separator.
    QString getFolderNameFromPath(const QString &path) const;
    /// The path with forward slashes and without one trailing separator.
    QString getPathDisplayName(QString path) const;

    /// Whether the path is spelled on disk in another letter case. Linux looks names up exactly,
    /// so it never is.
    bool checkCaseDisMatch(const QString &path, QString *out = nullptr) const;
    /// The shortest leading parts of two paths that differ in letter case only.
    bool getCaseDisMatchPath(QString a, QString b, QString &outA, QString &outB) const;

    /// Shows the item in the platform's file manager, where it has one to call; Linux does not.
    void openSelectedItem(const QString &path) const;

    /// Base64 over `encodingTable`, for Latin-1 text. It hides nothing: the key is not used.
    bool encryptString(const QString &in, const QString &key, QByteArray &out) const;
    /// Decodes the first `length` characters of `in`, or all of them when it has fewer.
    bool decryptString(const QString &in, unsigned length, const QString &key, QString &out) const;

private:
    Utility() = default;
};

} // namespace Dravik
