#pragma once

/// The file-access interface without its long argument lists.

#include "melkoapi.h"

#include <memory>
#include <string>
#include <vector>

inline constexpr uint32_t kReadWrite = GENERIC_READ | GENERIC_WRITE;

/// A connection rooted at a local folder.
class LocalConnection
{
public:
    explicit LocalConnection(const std::wstring &root);
    LocalConnection(const LocalConnection &) = delete;
    ~LocalConnection();

    operator HANDLE() const { return handle; }

    HANDLE handle = nullptr;
    uint32_t result; ///< Of the open.
};

/// How a path is opened, where a test cares.
struct How
{
    uint32_t access = GENERIC_READ;
    uint32_t disposition = OPEN_EXISTING;
    uint32_t pathFlags = MELKO_PATH_FLAG_FULL_PATH;
    uint32_t infoFlags = 0;
    bool openHandle = true;
};

/// An attempt to open a file or folder; it closes what it opened.
class Opened
{
public:
    Opened(HANDLE connection, const std::wstring &path, const How &how = {});
    Opened(const Opened &) = delete;
    ~Opened();

    operator HANDLE() const { return handle; }

    HANDLE handle = nullptr;
    const std::unique_ptr<_MELKO_FILE_INFO> info = std::make_unique<_MELKO_FILE_INFO>();
    bool existed = false;
    uint32_t result;
};

struct Listing
{
    std::vector<std::string> names; ///< In the order listed; a folder's ends with '/'.
    uint32_t end;                   ///< The result that ended it, or that of a failed open.
};

Listing listFolder(HANDLE connection, const std::wstring &path);
