/*
 * Takes paths apart and joins them, sorts out special names, and answers questions about folders
 * that need the file system. The text functions work on '/' and mostly return views into their
 * argument, so the caller's string must outlive the result; joinPath() and parentOf() return
 * strings of their own. The Engine methods build on them, and parentOf() and nameOf() in turn rest
 * on two Engine methods. The child folder search is a pair: find_first_child_dir() starts it, and
 * find_next_child_dir() goes on with the same handle and entry.
 */
#include "keldodllprivate.h"

#include <algorithm>

using namespace Dravik;

namespace Keldo {

bool setPath(TOLVA_PATH &buffer, std::wstring_view path)
{
    copyToField(buffer, fits(path) ? path : std::wstring_view());
    return fits(path);
}

void copyPath(TOLVA_PATH &to, const TOLVA_PATH &from)
{
    copyToField(to, fieldText(from));
}

std::wstring joinPath(std::wstring_view folder, std::wstring_view name, std::wstring_view separator)
{
    std::wstring path;
    path.reserve(folder.size() + separator.size() + name.size());
    path.append(withoutTrailing(folder, separator)).append(separator).append(name);
    return path;
}

std::wstring_view withoutTrailing(std::wstring_view path, std::wstring_view separator)
{
    // Takes one separator at most: "a//" becomes "a/".
    if (path.ends_with(separator))
        path.remove_suffix(separator.size());
    return path;
}

std::wstring parentOf(std::wstring_view path)
{
    return std::wstring(Engine::get_dir_name_from_path(path).value_or(L""));
}

std::wstring_view nameOf(std::wstring_view path)
{
    return Engine::get_file_name_from_path(path);
}

bool isMetadataPath(std::wstring_view path)
{
    return path.find(kMetadataFolder) != path.npos;
}

bool isIgnoredFile(std::wstring_view name)
{
    constexpr std::wstring_view kIgnored[] = {L"desktop.ini", L".keldo_sn", L".ds_store",
                                              L".melko_last_access"};
    return std::ranges::any_of(kIgnored,
                               [&](auto other) { return equalsIgnoringCase(name, other); });
}

} // namespace Keldo

using namespace Keldo;

namespace {

// Stands for the root of whichever drive: only its length and the ":/" after the letter are used.
constexpr std::wstring_view kDriveRoot = L"D:/";

bool hasDriveLetter(std::wstring_view path)
{
    return path.size() > 1 && path[1] == L':';
}

} // namespace

// "D:/a/b/" gives "D:/a". "/a" gives an empty parent, while "a" has none at all.
std::optional<std::wstring_view> Engine::get_dir_name_from_path(std::wstring_view path)
{
    path = withoutTrailing(path);
    const auto slash = path.rfind(L'/');
    return slash == path.npos ? std::nullopt : std::optional(path.substr(0, slash));
}

std::wstring_view Engine::get_file_name_from_path(std::wstring_view path)
{
    path = withoutTrailing(path);
    // Without a slash rfind() gives npos, and npos + 1 wraps to 0, so the whole path is the name.
    return path.substr(path.rfind(L'/') + 1);
}

bool Engine::is_root_dir(HANDLE connection, std::wstring_view path)
{
    if (path.empty())
        return true;
    // "D:" and "D:/" are roots; "D:/a", with 4 characters, is not.
    if (hasDriveLetter(path))
        return path.size() <= kDriveRoot.size();

    std::wstring root;
    if (TolvaGetConnectionPathName(connection, root) != ERROR_SUCCESS || root.empty())
        return false;
    const std::wstring separator = TolvaGetConnectionPathSymbol(connection);
    return root.starts_with(withoutTrailing(path, separator.empty() ? L"/" : separator.c_str()));
}

bool Engine::is_child_dir(const _MELKO_FILE_INFO &entry)
{
    const std::wstring_view path = fieldText(entry.tszPathName);
    // The final dot rules out the entries "." and "..".
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !path.empty()
           && !path.ends_with(L'.');
}

bool Engine::find_first_child_dir(HANDLE *phDir, _MELKO_FILE_INFO *entry)
{
    if (!phDir
        || TolvaFindFirstFile(*phDir, kEntryInfo, L"*", kAnyPageSize, false, nullptr, entry)
               != ERROR_SUCCESS)
        return false;
    // The first entry may already be a child folder; if not, the search goes on from it.
    if (is_child_dir(*entry) || find_next_child_dir(phDir, entry))
        return true;
    TolvaFindClose(*phDir);
    TolvaCloseFile(phDir);
    return false;
}

bool Engine::find_next_child_dir(HANDLE *phDir, _MELKO_FILE_INFO *entry)
{
    // The end of the listing and a failure both come out as false.
    while (phDir
           && TolvaFindNextFile(*phDir, kEntryInfo, kAnyPageSize, false, nullptr, entry)
                  == ERROR_SUCCESS) {
        if (is_child_dir(*entry))
            return true;
    }
    return false;
}

bool Engine::is_path_valid(HANDLE file, bool allowDirectory)
{
    if (!file)
        return false;
    uint32_t attributes = INVALID_FILE_ATTRIBUTES;
    const uint32_t result = TolvaGetFileAttributes(file, &attributes);
    // Attributes that cannot be read make the file invalid only if it is absent. After another
    // error, such as a refused access, it still counts as valid, even if it may be a folder.
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return !isAbsent(result);
    return allowDirectory || !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Engine::should_ignore_dir(const Tree &tree, LPCTSTR path)
{
    if (!path)
        return true;
    // A root or a NAS folder is not ignored, and is not opened to find out.
    if (is_root_dir(tree.connection, path) || tree.isNas())
        return false;
    const Opened folder = tree.open(path, {.access = GENERIC_READ, .folder = true});
    return attributesOf(folder.file) == INVALID_FILE_ATTRIBUTES;
}

bool Engine::CheckCaseDisMatch(PathRef path)
{
    if (!hasDriveLetter(path) || !path.text().substr(1).starts_with(kDriveRoot.substr(1)))
        return false;

    std::wstring tested(withoutTrailing(path));
    TOLVA_PATH onDisk;
    // Climbs to the nearest parent that has a name on disk. If "D:/Docs/new" is not there but
    // "D:/docs" is, "D:/Docs" is compared with "D:/docs" and differs. Reaching the drive root
    // means there is nothing to compare.
    while (!GetPathDisplayName(tested.c_str(), onDisk, TOLVA_MAX_PATH)) {
        tested = parentOf(tested);
        if (tested.size() <= kDriveRoot.size())
            return false;
    }
    if (tested == onDisk)
        return false;
    logDebug("[KeldoDLL] CheckCaseDisMatch (CaseDisMatch)(lpPath=%s)(tszLongPathName=%s)", tested,
             onDisk);
    return true;
}
