// From the NAS into a local file. The NAS client opens and writes that itself.

#include "VPortlexFile.h"

using namespace Dravik;
using namespace Portlex;

namespace {

struct Download
{
    std::wstring relativePath;
    LPCTSTR localPath;
    int64_t *offset; ///< Null for a whole download.
    int64_t *size;
    const char *failureLine;
};

uint32_t run(CVPortlexConnection &connection, const Download &download, const Transfer &transfer)
{
    if (isCancelled(transfer.cancel))
        return ERROR_REQUEST_ABORTED;
    if (download.relativePath.empty() || isEmpty(download.localPath))
        return MELKO_ERROR_UNKNOWN;
    const std::wstring path = connection.root().path + download.relativePath;
    Request request(connection, transfer.context, transfer.cancel);
    if (!request)
        return MELKO_ERROR_UNKNOWN;

    const Reply reply = request.send(PLXDownloadFileToHandle, path.c_str(), download.localPath,
                                     download.offset, download.size, transfer.routineContext,
                                     transfer.routine, transfer.cancel, request.status());
    const bool isBusy =
        reply.parse == PLX_PARSE_BUSY && (download.offset || reply.status == PLX_STATUS_OK);
    return logIfFailed(isBusy ? ERROR_BUSY : reply.result(), download.failureLine, path,
                       reply.parse);
}

} // namespace

uint32_t CVPortlexConnection::CopyFileFromPath(LPCTSTR localPath, const std::wstring &relativePath,
                                               const Transfer &transfer, int64_t *expectedSize)
{
    const Download download{
        relativePath, localPath, nullptr, expectedSize,
        "[MelkoAPI] CVPortlexConnection::CopyFileFromPath() PLXDownloadFileToHandle failure(strSrcPathName=%s)(%d)(%d)"};
    return run(*this, download, transfer);
}

uint32_t CVPortlexConnection::CopyMoveTo(CVFile *source, const DownloadTarget &target,
                                         const Transfer &transfer)
{
    if (!source)
        return ERROR_INVALID_PARAMETER;
    const std::wstring path = source->GetPathName(false);
    if (path.empty())
        return MELKO_ERROR_UNKNOWN;
    int64_t size = target.size;
    return logIfFailed(
        CopyFileFromPath(target.path, path, transfer, &size),
        "[MelkoAPI] CVPortlexFile::CopyMoveTo() (CopyFileFromPath failed (PathName=%s)(%d))", path);
}

uint32_t CVPortlexConnection::ResumeCopyMoveTo(CVFile *source, const DownloadTarget &target,
                                               int64_t offset, const Transfer &transfer)
{
    int64_t size = target.size;
    const Download download{
        source ? source->GetPathName(false) : L"", target.path, &offset, &size,
        "[MelkoAPI] CVPortlexConnection::ResumeCopyMoveTo() PLXDownloadFileToHandle failure(strSrcPathName=%s)(%d)(%d)"};
    return run(*this, download, transfer);
}

uint32_t CVPortlexFile::CopyTo(CVFile *destination, const Transfer &transfer)
{
    if (!destination)
        return MELKO_ERROR_UNKNOWN;
    return logIfFailed(
        m_pConnection->CopyFileFromPath(destination->GetPathName(true).c_str(), m_relativePathName,
                                        transfer, nullptr),
        "[MelkoAPI] CVPortlexFile::CopyTo() (CVPortlexFileBase::GetPortlexConnection()->CopyFileFromPath() = (PathName=%s)(%d))",
        m_relativePathName);
}
