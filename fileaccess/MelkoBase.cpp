/*
 * Records the path names of files and connections and keeps the list of files a connection owns. A
 * backend's open goes through adoptFile(), which opens the object and enters it in m_openFiles;
 * disposeFile() closes it, takes it off the list and deletes it. What is still listed when the
 * connection goes is deleted by its destructor, so an object must not be deleted elsewhere while
 * it is in the list.
 */
#include "MelkoBase.h"

#include "dkstrings.h"

#include <cstring>

using namespace Dravik;

CVFileBase::CVFileBase(bool isDirectory, CVConnection *connection)
    : m_isDirectory(isDirectory), m_connection(connection)
{}

uint32_t CVFileBase::Open(std::wstring_view path, uint32_t pathFlags)
{
    if (!m_connection || !m_fullPathName.empty() || !m_relativePathName.empty())
        return MELKO_ERROR_UNKNOWN;
    m_relativePathName = path;
    // No separator is put between the two parts: a connection at /data and a path /a.txt give
    // /data/a.txt. With the absolute flag the full name is the path alone.
    if (!(pathFlags & MELKO_PATH_FLAG_ABSOLUTE))
        m_fullPathName = m_connection->GetPathName();
    m_fullPathName += path;
    return ERROR_SUCCESS;
}

uint32_t CVFileBase::Close()
{
    if (m_fullPathName.empty() || m_relativePathName.empty())
        return MELKO_ERROR_UNKNOWN;
    m_fullPathName.clear();
    m_relativePathName.clear();
    return ERROR_SUCCESS;
}

CVConnectionBase::~CVConnectionBase()
{
    decltype(m_openFiles) leftOpen;
    {
        const std::lock_guard lock(m_openFilesLock);
        // Emptied under the lock but deleted after it, so that no file's destructor runs while the
        // lock is held.
        leftOpen.swap(m_openFiles);
    }
    for (const auto &[file, path] : leftOpen)
        delete file;
}

uint32_t CVConnectionBase::Open(std::wstring_view path)
{
    m_pathName = path;
    return ERROR_SUCCESS;
}

uint32_t CVConnectionBase::Close()
{
    m_pathName.clear();
    return ERROR_SUCCESS;
}

uint32_t CVConnectionBase::OpenFile(const OpenRequest &request, CVFile *&file)
{
    if (!file)
        return ERROR_INVALID_HANDLE;
    const uint32_t result = file->Open(request);
    if (result == ERROR_SUCCESS) {
        const std::lock_guard lock(m_openFilesLock);
        m_openFiles.insert_or_assign(file, textOf(request.path));
    }
    return result;
}

uint32_t CVConnectionBase::CloseFile(CVFile *file)
{
    if (!file)
        return ERROR_INVALID_HANDLE;
    // A file that fails to close stays in the list, so the destructor still deletes it.
    const uint32_t result = file->Close();
    if (result == ERROR_SUCCESS) {
        const std::lock_guard lock(m_openFilesLock);
        m_openFiles.erase(file);
    }
    return result;
}

uint32_t CVConnectionBase::adoptFile(std::unique_ptr<CVFile> object, const OpenRequest &request,
                                     CVFile *&file)
{
    CVFile *opening = object.get();
    // Qualified, because a backend's override of OpenFile() calls this method and would recurse.
    // On failure `object` deletes the file and `file` keeps its value.
    const uint32_t result = CVConnectionBase::OpenFile(request, opening);
    if (result == ERROR_SUCCESS)
        file = object.release();
    return result;
}

uint32_t CVConnectionBase::disposeFile(CVFile *file)
{
    const uint32_t result = CVConnectionBase::CloseFile(file);
    if (result == ERROR_SUCCESS)
        delete file;
    return result;
}

uint32_t CVConnectionBase::GetInformation(uint32_t flags, LPCTSTR, bool *,
                                          _MELKO_CONNECTION_INFO &info)
{
    std::memset(&info, 0, sizeof info);
    if (flags & MELKO_CONNECTION_INFO_FLAG_PATH)
        copyToField(info.tszPathName, GetPathName());
    if (flags & MELKO_CONNECTION_INFO_FLAG_TYPE)
        info.dwType = GetType();
    if (flags & MELKO_CONNECTION_INFO_FLAG_SCHEME)
        info.dwScheme = GetScheme();
    return ERROR_SUCCESS;
}
