#include "paths.h"

#include "dkstrings.h"

#include <algorithm>

using namespace Dravik;

namespace Portlex {

std::wstring withSlashes(std::wstring_view path)
{
    std::wstring slashed(path);
    std::ranges::replace(slashed, L'\\', L'/');
    return slashed;
}

std::wstring Root::serverPathOf(std::wstring_view itemUrl) const
{
    const auto origin = std::wstring_view(url).substr(0, url.size() - path.size());
    const std::wstring item = withSlashes(itemUrl);
    return startsWithIgnoringCase(item, origin) ? item.substr(origin.size()) : std::wstring();
}

std::wstring Root::serverPathOf(const PathRequest &request) const
{
    return request.pathFlags & MELKO_PATH_FLAG_FULL_PATH ? serverPathOf(textOf(request.path))
                                                         : withSlashes(textOf(request.path));
}

namespace {

/// Whether `path` begins with the folder `folder`, or is that folder.
bool isWithin(std::wstring_view path, std::wstring_view folder)
{
    if (folder.ends_with(L'/'))
        folder.remove_suffix(1);
    return folder.empty()
           || (path.starts_with(folder)
               && (path.size() == folder.size() || path[folder.size()] == L'/'));
}

} // namespace

bool Root::contains(std::wstring_view serverPath) const
{
    return !url.empty() && !serverPath.empty() && isWithin(serverPath, path)
           && !climbsToParent(serverPath.substr(std::min(path.size(), serverPath.size())), L"/");
}

std::wstring Root::pathInside(const PathRequest &request) const
{
    std::wstring serverPath = serverPathOf(request);
    return contains(serverPath) ? serverPath : std::wstring();
}

std::wstring Root::urlOf(std::wstring_view serverPath) const
{
    if (serverPath.starts_with(path))
        serverPath.remove_prefix(path.size());
    return url + std::wstring(serverPath);
}

std::optional<std::wstring> Root::relativePathOf(std::wstring_view itemUrl) const
{
    const std::wstring item = withSlashes(itemUrl);
    if (!startsWithIgnoringCase(item, url))
        return std::nullopt;
    std::wstring relative = item.substr(url.size());
    if (!relative.empty() && !url.ends_with(L'/') && !relative.starts_with(L'/'))
        return std::nullopt;
    if (climbsToParent(relative, L"/"))
        return std::nullopt;
    return relative;
}

std::wstring Root::shareRootOf(std::wstring_view serverPath) const
{
    // A root of "/" lies above the shares, like none.
    if (!withoutTrailingSlash(path).empty())
        return path;
    const std::size_t end = serverPath.find(L'/', serverPath.find_first_not_of(L'/'));
    return end == serverPath.npos ? std::wstring() : std::wstring(serverPath.substr(0, end));
}

std::wstring withoutTrailingSlash(std::wstring_view path)
{
    if (path.ends_with(L'/'))
        path.remove_suffix(1);
    return std::wstring(path);
}

std::optional<SplitPath> splitPath(std::wstring_view path)
{
    const std::wstring item = withoutTrailingSlash(path);
    const std::size_t slash = item.rfind(L'/');
    if (slash == item.npos)
        return std::nullopt;
    return SplitPath{slash == 0 ? L"/" : item.substr(0, slash), item.substr(slash + 1)};
}

} // namespace Portlex
