#pragma once

#include "folder.h"
#include "melkodef.h"

/// A tree: the folder that the test edits, and the way the libraries get there.
struct Site : Folder
{
    /// A local one, on the null connection.
    explicit Site(const Folder &folder) : Site(folder, folder.widePath(), nullptr) {}
    Site(const Folder &folder, std::wstring root, HANDLE connection);

    /// The libraries' path of an item; of the root for an empty name.
    std::wstring at(std::string_view name = {}) const;
    /// The reverse, without a trailing '/'. Nothing for a path in another tree.
    std::optional<std::string> nameOf(std::wstring_view path) const;

    std::wstring root;
    HANDLE connection;
};
