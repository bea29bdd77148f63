// Opening and closing a NAS's files and folders.

#include "VPortlexFile.h"

#include "melkoutils.h"

using namespace Dravik;
using namespace Portlex;

namespace {

uint32_t unsupported(const char *line)
{
    logDebug(line);
    return ERROR_NOT_SUPPORTED;
}

void setExisted(const OpenRequest &request, bool existed)
{
    if (request.existed)
        *request.existed = existed;
}

PathRequest itemOf(const std::wstring &url, const OpenRequest &request)
{
    return {.path = url.c_str(), .context = request.context, .cancel = request.cancel};
}

} // namespace

uint32_t CVPortlexConnection::OpenFile(const OpenRequest &request, CVFile *&file)
{
    const Root root = this->root();
    std::optional<std::wstring> path(textOf(request.path));
    if (request.pathFlags & MELKO_PATH_FLAG_FULL_PATH)
        path = root.relativePathOf(*path);
    // The item's server path is the root's followed by this; it has to stay below the root.
    const std::wstring canonical = canonicalPath(path.value_or(L""), request.wantsDirectory());
    if (!path || !root.contains(root.path + canonical)) {
        logError("[MelkoAPI] CVPortlexConnection::OpenFile (%s) not match ignore", request.path);
        return MELKO_ERROR_UNKNOWN;
    }

    OpenRequest relative = request;
    relative.path = canonical.c_str();
    const uint32_t result =
        request.wantsDirectory()
            ? adoptFile(std::make_unique<CVPortlexDirectory>(this), relative, file)
            : adoptFile(std::make_unique<CVPortlexFile>(this), relative, file);
    if (result != ERROR_SUCCESS && !isAbsent(result) && result != ERROR_ALREADY_EXISTS) {
        logError(
            "[MelkoAPI] CVPortlexConnection::OpenFile() CVConnectionBase::OpenFile failure(%d)",
            result);
    }
    return result;
}

uint32_t CVPortlexConnection::CloseFile(CVFile *file)
{
    return logIfFailed(
        disposeFile(file),
        "[MelkoAPI] CVPortlexConnection::CloseFile() CVConnectionBase::CloseFile failure(%d)");
}

// ---- Both kinds ---------------------------------------------------------------------------------

uint32_t CVPortlexFileBase::Open(std::wstring_view path, uint32_t pathFlags, LPCTSTR context)
{
    if (!m_strUrlPathName.empty())
        return MELKO_ERROR_UNKNOWN;
    m_strContext = textOf(context);
    if (const uint32_t result = CVFileBase::Open(path, pathFlags)) {
        logDebug("[MelkoAPI] CVPortlexFileBase::Open() failed (lpPathName=%s)(%d)", path, result);
        return result;
    }
    m_strUrlPathName = m_pConnection->root().path.append(path);
    return ERROR_SUCCESS;
}

uint32_t CVPortlexFileBase::lookFor(const PathRequest &item, const OpenRequest &request,
                                    bool &isPresent) const
{
    uint32_t result = ERROR_SUCCESS;
    if (request.wantsInfo()) {
        result =
            m_pConnection->GetPathInformation(request.infoFlags | MELKO_FILE_INFO_FLAG_ATTRIBUTES,
                                              item, PLX_PATH_TYPE_ANY, *request.info);
        const bool isFolder = request.info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        isPresent = result == ERROR_SUCCESS && isFolder == m_isDirectory;
    } else if (request.disposition != MELKO_OPEN_AS_IS) {
        result = m_pConnection->IsPathPresent(item, m_isDirectory, &isPresent);
    }
    // A file's open tells it only along with a record, and then of either kind of item.
    setExisted(request, m_isDirectory ? isPresent && result == ERROR_SUCCESS
                                      : request.wantsInfo() && result == ERROR_SUCCESS);
    return isAbsent(result) ? ERROR_SUCCESS : result;
}

uint32_t CVPortlexFileBase::Close()
{
    if (m_strUrlPathName.empty())
        return MELKO_ERROR_UNKNOWN;
    if (const uint32_t result = CVFileBase::Close()) {
        logDebug("[MelkoAPI] CVPortlexFileBase::Close() failed (%d)", result);
        return result;
    }
    m_strUrlPathName.clear();
    return ERROR_SUCCESS;
}

std::wstring CVPortlexFileBase::url() const
{
    return m_pConnection->root().urlOf(m_strUrlPathName);
}

uint32_t CVPortlexFileBase::Delete()
{
    return logIfFailed(
        m_pConnection->DeleteFile(about(url(), nullptr)),
        "[MelkoAPI] CVPortlexFileBase::Delete failed (DeleteFile = (m_strUrlPathName=%s)(%d))",
        m_strUrlPathName);
}

uint32_t CVPortlexFileBase::GetEXIF(uint32_t, _MELKO_FILE_EXIF_INFO &)
{
    return unsupported("[MelkoAPI] CVPortlexFileBase::GetEXIF(ERROR_NOT_SUPPORTED)");
}

uint32_t CVPortlexFileBase::Read(void *, uint32_t, uint32_t &)
{
    return unsupported("[MelkoAPI] CVPortlexFileBase::Read(ERROR_NOT_SUPPORTED)");
}

uint32_t CVPortlexFileBase::Write(const void *, uint32_t, uint32_t &)
{
    return unsupported("[MelkoAPI] CVPortlexFileBase::Write(ERROR_NOT_SUPPORTED)");
}

uint32_t CVPortlexFileBase::SetPointer(int64_t, uint32_t)
{
    return unsupported("[MelkoAPI] CVPortlexFileBase::SetPointer(ERROR_NOT_SUPPORTED)");
}

uint32_t CVPortlexFileBase::SetEndofFile()
{
    return unsupported("[MelkoAPI] CVPortlexFileBase::SetEndofFile(ERROR_NOT_SUPPORTED)");
}

// ---- Files --------------------------------------------------------------------------------------

uint32_t CVPortlexFile::Open(const OpenRequest &request)
{
    const std::wstring itemUrl = m_pConnection->root().url.append(textOf(request.path));
    const PathRequest item = itemOf(itemUrl, request);
    bool isPresent = false;
    if (const uint32_t result = lookFor(item, request, isPresent)) {
        if (request.wantsInfo() && request.info->llLastWriteTime < 0)
            logError("[MelkoAPI] CVPortlexFile::Open (%s)(%d)(Get FileTime failed)", itemUrl,
                     result);
        logError("[MelkoAPI] CVPortlexFile::Open (IsPathPresent = (strPathName=%s)(%d))", itemUrl,
                 result);
        return result;
    }
    if (const uint32_t result = applyDisposition(request.disposition, item, isPresent))
        return result;
    return logIfFailed(
        Open(textOf(request.path), request.pathFlags, request.context),
        "[MelkoAPI] CVPortlexFile::Open (CVPortlexFileBase::Open = (lpPathName=%s)(%d))",
        request.path);
}

uint32_t CVPortlexFile::applyDisposition(uint32_t disposition, const PathRequest &item,
                                         bool isPresent)
{
    const auto create = [&](const char *failureLine) {
        return logIfFailed(m_pConnection->CreateFile(item), failureLine, item.path);
    };
    switch (disposition) {
    case MELKO_OPEN_AS_IS:
        return ERROR_SUCCESS;
    case CREATE_NEW:
        return isPresent ? ERROR_ALREADY_EXISTS : m_pConnection->CreateFile(item);
    case CREATE_ALWAYS:
        if (!isPresent)
            return create(
                "[MelkoAPI] CVPortlexFile::Open (CREATE_ALWAYS:CreateFile(!bIsPathPresent) = (strPathName=%s)(%d))");
        if (const uint32_t result = m_pConnection->DeleteFile(item)) {
            logError(
                "[MelkoAPI] CVPortlexFile::Open (CREATE_ALWAYS:DeleteFile = (strPathName=%s)(%d))",
                item.path, result);
            return result;
        }
        return create(
            "[MelkoAPI] CVPortlexFile::Open (CREATE_ALWAYS:CreateFile = (strPathName=%s)(%d))");
    case OPEN_EXISTING:
        return isPresent ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    case OPEN_ALWAYS:
        if (isPresent)
            return ERROR_SUCCESS;
        return create(
            "[MelkoAPI] CVPortlexFile::Open (OPEN_ALWAYS:CreateFile = (strPathName=%s)(%d))");
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

uint32_t CVPortlexFile::Close()
{
    return logIfFailed(CVPortlexFileBase::Close(),
                       "[MelkoAPI] CVPortlexFile::Close() (CVPortlexFileBase::Close() = %d)");
}

uint32_t CVPortlexFile::Read(void *, uint32_t, uint32_t &)
{
    return unsupported("[MelkoAPI] CVPortlexFile::Read(ERROR_NOT_SUPPORTED");
}

uint32_t CVPortlexFile::Write(const void *, uint32_t, uint32_t &)
{
    return unsupported("[MelkoAPI] CVPortlexFile::Write(ERROR_NOT_SUPPORTED");
}

uint32_t CVPortlexFile::Delete()
{
    return unsupported("[MelkoAPI] CVPortlexFile::Delete(ERROR_NOT_SUPPORTED");
}

// ---- Folders ------------------------------------------------------------------------------------

uint32_t CVPortlexDirectory::Open(const OpenRequest &request)
{
    const std::wstring itemUrl = m_pConnection->root().url.append(textOf(request.path));
    const PathRequest item = itemOf(itemUrl, request);
    bool isPresent = false;
    if (const uint32_t result = lookFor(item, request, isPresent)) {
        logError(
            "[MelkoAPI] CVPortlexDirectory::Open() (pPortlexConnection->IsPathPresent() = (strPathName=%s)(%d))",
            itemUrl, result);
        return result;
    }
    if (const uint32_t result = applyDisposition(request, item, isPresent))
        return result;
    return logIfFailed(
        Open(textOf(request.path), request.pathFlags, request.context),
        "[MelkoAPI] CVPortlexDirectory::Open() (CVPortlexFileBase::Open() = (strPathName=%s)(%d))",
        itemUrl);
}

uint32_t CVPortlexDirectory::applyDisposition(const OpenRequest &request, const PathRequest &item,
                                              bool isPresent)
{
    const Transfer transfer{request.routine, request.routineContext, request.cancel, 0,
                            request.context};
    // Someone else may have made the folder since it was looked for.
    const auto createIfAbsent = [&](const char *failureLine) {
        const uint32_t result =
            isPresent ? ERROR_ALREADY_EXISTS : m_pConnection->CreatePath(item.path, transfer);
        return result == ERROR_ALREADY_EXISTS ? result
                                              : logIfFailed(result, failureLine, item.path);
    };

    uint32_t result = ERROR_SUCCESS;
    switch (request.disposition) {
    case MELKO_OPEN_AS_IS:
        return ERROR_SUCCESS;
    case CREATE_NEW:
        result = createIfAbsent(
            "[MelkoAPI] CVPortlexDirectory::Open() (CREATE_NEW:pPortlexConnection->CreatePath(!bIsPathPresent) = (strPathName=%s)(%d))");
        setExisted(request, result == ERROR_ALREADY_EXISTS);
        return result;
    case CREATE_ALWAYS:
        result = createIfAbsent(
            "[MelkoAPI] CVPortlexDirectory::Open() (CREATE_ALWAYS:pPortlexConnection->CreatePath(!bIsPathPresent) = (strPathName=%s)(%d))");
        setExisted(request, result == ERROR_ALREADY_EXISTS);
        return result == ERROR_ALREADY_EXISTS ? recreate(item, transfer) : result;
    case OPEN_EXISTING:
        return isPresent ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    case OPEN_ALWAYS:
        result = createIfAbsent(
            "[MelkoAPI] CVPortlexDirectory::Open() (OPEN_ALWAYS:pPortlexConnection->CreatePath() = (strPathName=%s)(%d))");
        return result == ERROR_ALREADY_EXISTS ? ERROR_SUCCESS : result;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

uint32_t CVPortlexDirectory::recreate(const PathRequest &item, const Transfer &transfer)
{
    if (const uint32_t result = m_pConnection->DeletePath(item)) {
        logError(
            "[MelkoAPI] CVPortlexDirectory::Open() (CREATE_ALWAYS:pPortlexConnection->DeletePath() = (strPathName=%s)(%d))",
            item.path, result);
        return result;
    }
    return logIfFailed(
        m_pConnection->CreatePath(item.path, transfer),
        "[MelkoAPI] CVPortlexDirectory::Open() (CREATE_ALWAYS:pPortlexConnection->CreatePath() = (strPathName=%s)(%d))",
        item.path);
}

uint32_t CVPortlexDirectory::Delete(bool)
{
    return unsupported("[MelkoAPI] CVPortlexDirectory::Delete(ERROR_NOT_SUPPORTED)");
}

uint32_t CVPortlexDirectory::CreatePath(LPCTSTR path, LPCTSTR, bool *)
{
    logDebug("[MelkoAPI] CVPortlexDirectory::CreatePath(lpPathName=%s)(MELKO_ERROR_UNKNOWN)", path);
    return MELKO_ERROR_UNKNOWN;
}

uint32_t CVPortlexDirectory::RemovePath(LPCTSTR path)
{
    logDebug("[MelkoAPI] CVPortlexDirectory::RemovePath(lpPathName=%s)(ERROR_NOT_SUPPORTED)", path);
    return ERROR_NOT_SUPPORTED;
}
