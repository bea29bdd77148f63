// Deleting, moving and renaming one item.

#include "keldodllprivate.h"

using namespace Dravik;
using namespace Keldo;
using namespace std::chrono_literals;

namespace {

void makeWritable(const Tree &tree, PathRef path, bool isFolder)
{
    uint32_t attributes = 0;
    const uint32_t result =
        TolvaGetFileAttributeByPath(tree.connection, path, tree.checkCase, &attributes);
    if (result == ERROR_SUCCESS && (attributes & FILE_ATTRIBUTE_READONLY)) {
        TolvaSetFileAttributeByPath(tree.connection, path, attributes & ~FILE_ATTRIBUTE_READONLY,
                                    tree.checkCase);
    } else if (result == ERROR_NOT_SUPPORTED) {
        clearAttribute(tree.open(path, {.access = kReadWrite, .folder = isFolder}).file,
                       FILE_ATTRIBUTE_READONLY);
    }
}

uint32_t deleteOnce(const Tree &tree, PathRef path)
{
    return MelkoDeleteFileByPath(tree.connection, path, tree.checkCase, tree.extra, tree.cancel);
}

/// Only an item that was seen beforehand is looked for afterwards.
uint32_t deleteWithRetries(const Tree &tree, PathRef path, const Finding &isFolder)
{
    constexpr int kAttempts = 5;
    constexpr auto kPause = 150ms;

    uint32_t result = ERROR_SUCCESS;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        result = deleteOnce(tree, path);
        logDebug(
            "[KeldoDLL] TolvaDeleteFileByPath: MelkoDeleteFileByPath(strDestPath=%s)(dwGetIsDir=%d)(bIsDir=%d)(dwRetVal=%d)!",
            path, isFolder.result, isFolder.value, result);
        if (result == ERROR_ACCESS_DENIED || result == ERROR_DIR_NOT_EMPTY) {
            logError(
                "[KeldoDLL] TolvaDeleteFileByPath: MelkoDeleteFileByPath(ERROR_ACCESS_DENIED||ERROR_DIR_NOT_EMPTY)(RETRY)(strDestPath=%s)(dwGetIsDir=%d)(bIsDir=%d)(dwRetVal=%d)!",
                path, isFolder.result, isFolder.value, result);
        } else if (result == ERROR_SUCCESS && isFolder.ok()
                   && tree.open(path, {.folder = isFolder.value}).ok()) {
            logError(
                "[KeldoDLL] TolvaDeleteFileByPath: MelkoDeleteFileByPath(PATH exist)(RETRY)(strDestPath=%s)(dwGetIsDir=%d)(bIsDir=%d)(dwRetVal=%d)!",
                path, isFolder.result, isFolder.value, result);
            result = ERROR_ACCESS_DENIED;
        } else {
            break;
        }
        pauseFor(kPause, tree.cancel);
    }
    return result;
}

std::wstring spelledAs(const Finding &isFolder, const Tree &tree, LPCTSTR path)
{
    return isFolder.yes() ? tree.join(path, L"") : path;
}

} // namespace

uint32_t TolvaDeleteFileByPath(HANDLE connection, LPCTSTR path, bool checkCase, LPCTSTR extra,
                               bool *cancel)
try {
    if (isEmpty(path))
        return ERROR_INVALID_PARAMETER;
    const std::optional<Tree> tree = Tree::ask(connection, checkCase, extra, cancel);
    if (!tree || tree->isNas()) {
        return deleteWithRetries({connection, MELKO_PATH_FLAG_FULL_PATH, checkCase, extra, cancel},
                                 path, {MELKO_ERROR_UNKNOWN});
    }
    const Finding isFolder = tree->isFolder(path);
    makeWritable(*tree, path, isFolder.yes());
    return deleteWithRetries(*tree, spelledAs(isFolder, *tree, path), isFolder);
} catch (const std::exception &) {
    return ERROR_NOT_ENOUGH_MEMORY;
}

uint32_t TolvaRemovePath(LPCTSTR path, HANDLE connection, uint32_t scheme, bool checkCase,
                         LPCTSTR extra, bool *cancel)
{
    const Tree tree = Tree::of(connection, scheme, checkCase, extra, cancel);
    const Finding isFolder = tree.isFolder(path);
    if (!isFolder.ok())
        return isFolder.result;
    // By its path, as a read-only file does not open for writing.
    if (isFolder.no()) {
        makeWritable(tree, path, false);
    } else if (const uint32_t failure =
                   tree.open(path, {.access = kReadWrite, .folder = true}).result) {
        return failure;
    }
    return deleteOnce(tree, path);
}

uint32_t TolvaMoveFileToPath(HANDLE *file, HANDLE destConnection, LPCTSTR destPath, uint32_t flags,
                             bool checkCase, LPCTSTR extra, bool *cancel)
try {
    if (!file || !*file || !destPath)
        return ERROR_INVALID_PARAMETER;
    const std::optional<Tree> tree = Tree::ask(destConnection, checkCase, extra, cancel);
    const std::wstring path =
        tree ? spelledAs(tree->isFolder(destPath), *tree, destPath) : destPath;
    return MelkoMoveFileToPath(file, destConnection, path.c_str(), flags, checkCase, extra, cancel);
} catch (const std::exception &) {
    return ERROR_NOT_ENOUGH_MEMORY;
}

uint32_t TolvaRenamePath(LPCTSTR oldPath, LPCTSTR newPath, HANDLE connection, uint32_t scheme,
                         bool checkCase, LPCTSTR extra, bool *cancel)
{
    const Tree tree = Tree::of(connection, scheme, checkCase, extra, cancel);
    const Finding isFolder = tree.isFolder(oldPath);
    if (!isFolder.ok())
        return isFolder.result;

    // A move replaces what it finds, so a name that cannot be looked at is not free. Nor is one
    // that an item of the other kind has, which the open would miss.
    if (tree.isFolder(newPath).ok())
        return ERROR_FILE_EXISTS;
    const uint32_t look = tree.open(newPath, {.folder = isFolder.value}).result;
    if (!isAbsent(look))
        return look == ERROR_SUCCESS ? ERROR_FILE_EXISTS : look;

    // A move needs no right to read the file.
    Opened item = tree.openWithInfo(oldPath, MELKO_FILE_INFO_FLAG_ATTRIBUTES,
                                    {.folder = isFolder.value, .byNameOnly = true});
    return item.ok() ? tree.move(item.file, newPath) : item.result;
}
