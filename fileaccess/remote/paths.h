#pragma once

/// Callers name a NAS's items by URLs, the NAS by server paths: "http://nas:8080/Public/sync/a" is
/// "/Public/sync/a". A backslash in what a caller gives reads as a separator, as it does on the
/// local side, so that one URL names one item to every operation; the NAS is sent only '/'.

#include "melkorequests.h"

#include <optional>
#include <string>

namespace Portlex {

/// The root of a connection, by both of its names. Both are empty while it is not open.
struct Root
{
    std::wstring url;
    std::wstring path;

    /// The URL without scheme, host and port, with '/' for each backslash; empty when those
    /// are not this connection's.
    std::wstring serverPathOf(std::wstring_view itemUrl) const;
    /// The same for a request, whose path is a URL only if its flags say so.
    std::wstring serverPathOf(const PathRequest &request) const;
    /// The root itself or an item below it. A neighbour that only shares the root's first letters
    /// is outside, and so is a path that climbs with "..".
    bool contains(std::wstring_view serverPath) const;
    /// The same, but empty also when the path lies outside the root.
    std::wstring pathInside(const PathRequest &request) const;
    std::wstring urlOf(std::wstring_view serverPath) const;
    /// What follows the root's URL; nothing for a URL that names no item inside the root.
    std::optional<std::wstring> relativePathOf(std::wstring_view itemUrl) const;
    /// Where the NAS keeps the uploads that are meant for a server path.
    std::wstring shareRootOf(std::wstring_view serverPath) const;
};

std::wstring withoutTrailingSlash(std::wstring_view path);
/// Every backslash made a '/'.
std::wstring withSlashes(std::wstring_view path);

/// A server path as a name in a folder.
struct SplitPath
{
    std::wstring folder;
    std::wstring name;
};

/// Splits at the last '/', one at the end aside. Nothing when there is none.
std::optional<SplitPath> splitPath(std::wstring_view path);

} // namespace Portlex
