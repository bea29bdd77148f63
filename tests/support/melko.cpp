/*
 * Wraps opens through the Melko calls in objects that keep the result beside the handle, so that a
 * test can examine a failed open too. Their destructors close what was opened. A folder is listed
 * through such an object, and the code that ended the walk is returned with the names.
 */
#include "melko.h"

#include "dkstrings.h"

#include <gtest/gtest.h>

LocalConnection::LocalConnection(const std::wstring &root)
    : result(MelkoOpenConnection(MELKO_CONNECTION_TYPE_LOCAL, 0, root.c_str(), {}, {}, 0, {}, {},
                                 {}, {}, {}, 0, 0, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
                                 &handle, {}, {}))
{}

LocalConnection::~LocalConnection()
{
    if (handle) {
        EXPECT_EQ(MelkoCloseConnection(handle, true), ERROR_SUCCESS);
    }
}

// The class declares result last, so that handle, info and existed are initialised before the open
// fills them.
Opened::Opened(HANDLE connection, const std::wstring &path, const How &how)
    : result(MelkoOpenFile(connection, how.pathFlags, path.c_str(), how.access, FILE_SHARE_ALL,
                           how.disposition, 0, how.infoFlags, false, nullptr, how.openHandle,
                           nullptr, nullptr, nullptr, info.get(), &existed, &handle))
{}

Opened::~Opened()
{
    if (handle) {
        EXPECT_EQ(MelkoCloseFile(handle), ERROR_SUCCESS);
    }
}

Listing listFolder(HANDLE connection, const std::wstring &path)
{
    constexpr uint32_t kFlags = MELKO_FILE_INFO_FLAG_PATH | MELKO_FILE_INFO_FLAG_FILE_NAME
                                | MELKO_FILE_INFO_FLAG_ATTRIBUTES;
    const Opened folder(connection, path, {.access = FILE_LIST_DIRECTORY});
    Listing listing{{}, folder.result};
    if (!folder.handle)
        return listing;

    // Each find overwrites this record, so a name is copied out before the next one.
    _MELKO_FILE_INFO &entry = *folder.info;
    listing.end = MelkoFindFirstFile(folder, kFlags, L"*", 0, false, nullptr, &entry);
    while (listing.end == ERROR_SUCCESS) {
        const bool isFolder = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        // A NAS names a folder by its path only.
        const std::string full = Dravik::toUtf8(entry.tszPathName);
        // The search starts before the closing slash: in "/Public/sync/" it begins at index 11,
        // finds the slash at 7 and keeps "sync/".
        listing.names.push_back(isFolder ? full.substr(full.rfind('/', full.size() - 2) + 1)
                                         : Dravik::toUtf8(entry.tszFileName));
        listing.end = MelkoFindNextFile(folder, kFlags, 0, false, nullptr, &entry);
    }
    MelkoFindClose(folder);
    return listing;
}
