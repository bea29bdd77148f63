/*
 * Translates between names within a tree and the libraries' full paths; the root is kept without a
 * trailing '/', so that at() can add exactly one.
 */
#include "site.h"

#include "dkstrings.h"

Site::Site(const Folder &folder, std::wstring root, HANDLE connection)
    : Folder(folder), root(std::move(root)), connection(connection)
{
    if (this->root.ends_with(L'/'))
        this->root.pop_back();
}

std::wstring Site::at(std::string_view name) const
{
    return name.empty() ? root : root + L'/' + wide(name);
}

std::optional<std::string> Site::nameOf(std::wstring_view path) const
{
    if (path.ends_with(L'/'))
        path.remove_suffix(1);
    if (path == root)
        return "";
    // With the '/', a root "/a/b" does not claim "/a/bc".
    if (!path.starts_with(root + L'/'))
        return std::nullopt;
    return Dravik::toUtf8(path.substr(root.size() + 1));
}
