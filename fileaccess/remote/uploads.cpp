// From an open local file to the NAS. The NAS client reads the file itself.

#include "VPortlexFile.h"
#include "local/VQtFile.h"

using namespace Dravik;
using namespace Portlex;

namespace {

constexpr bool kOverwrite = true;

/// The handle that the NAS client reads from: null for a file that was opened by name only, and
/// nothing for what is not an open local file.
std::optional<void *> handleOf(CVFile *file)
{
    auto *local = dynamic_cast<CVQtFile *>(file);
    if (!local || local->GetPathName(false).empty())
        return std::nullopt;
    return local->qtFile();
}

/// One local file and its place on the NAS.
struct Upload
{
    /// Nothing when either is unusable.
    static std::optional<Upload> of(CVFile *source, const Root &root, LPCTSTR url)
    {
        const std::optional<void *> handle = handleOf(source);
        const std::wstring relativePath = root.relativePathOf(textOf(url)).value_or(L"");
        if (!handle || relativePath.empty())
            return std::nullopt;
        const std::wstring path = root.path + relativePath;
        return Upload{*handle, path, root.shareRootOf(path)};
    }

    void *handle;
    std::wstring path;
    std::wstring shareRoot;
};

std::wstring shareRootFor(const Root &root, LPCTSTR url)
{
    return root.shareRootOf(root.path + root.relativePathOf(url).value_or(L""));
}

/// `failureLine` takes `loggedPath`, the parse result and the result.
uint32_t uploadPlainly(CVPortlexConnection &connection, const Upload &upload,
                       const Transfer &transfer, const char *failureLine,
                       const std::wstring &loggedPath)
{
    Request request(connection, transfer.context, transfer.cancel);
    if (!request)
        return MELKO_ERROR_UNKNOWN;
    const Reply reply = request.send(PLXUploadFilewithHandle, upload.handle, upload.path.c_str(),
                                     transfer.routineContext, transfer.routine, kOverwrite,
                                     transfer.cancel, request.status());
    return logIfFailed(reply.result(), failureLine, loggedPath, reply.parse);
}

uint32_t resultOfUploadStatus(uint32_t status, uint32_t otherwise)
{
    static constexpr StatusResult kResults[] = {
        {PLX_STATUS_DISK_FULL, ERROR_DISK_FULL},
        {PLX_STATUS_FAILED, MELKO_ERROR_UPLOAD_FAILED},
        {PLX_STATUS_INVALID_DATA, ERROR_INVALID_DATA},
        {PLX_STATUS_PERMISSION_DENIED, ERROR_ACCESS_DENIED},
        {PLX_OPEN_FILE_FAILED, MELKO_ERROR_UPLOAD_OPEN_FAILED},
        {PLX_STATUS_REFUSED_7, MELKO_ERROR_UPLOAD_REFUSED_16},
        {PLX_STATUS_FOLDER_NOT_FOUND, MELKO_ERROR_UPLOAD_FOLDER_NOT_FOUND},
        {PLX_STATUS_REFUSED_44, MELKO_ERROR_UPLOAD_REFUSED_32},
    };
    return resultFor(status, kResults, otherwise);
}

/// The result of a failed upload as far as the exchange, or a name that is too long, decides it.
uint32_t firstResultOf(const Reply &reply, const char *nameTooLongLine)
{
    if (reply.isUnreachable() || reply.isTimedOut())
        return reply.changeResult();
    if (reply.status != PLX_FILE_NAME_TOO_LONG)
        return MELKO_ERROR_UNKNOWN;
    logError(nameTooLongLine);
    return ERROR_FILENAME_EXCED_RANGE;
}

/// When an upload was refused without a reason, asks whether a missing permission is the reason.
void explainRefusal(CVPortlexConnection &connection, const Upload &upload, const Transfer &transfer,
                    Reply &reply)
{
    if (reply.parse != PLX_PARSE_UPLOAD_REFUSED || reply.status != PLX_STATUS_NONE)
        return;
    Request request(connection, transfer.context, transfer.cancel);
    if (!request)
        return;
    const std::size_t slash = upload.path.rfind(L'/');
    uint32_t permission = 0;
    request.send(PLXKeldoCheckPermission, upload.path.substr(0, slash).c_str(),
                 upload.path.substr(slash + 1).c_str(), transfer.cancel, &permission);
    if (permission == PLX_ERROR_ACCESS_DENIED)
        reply.status = PLX_STATUS_PERMISSION_DENIED;
}

/// An upload whose data the NAS keeps under an id, so that a later call can go on with it.
class ResumableUpload
{
public:
    ResumableUpload(CVPortlexConnection &connection, const Upload &upload,
                    const UploadTarget &target, wchar_t *id, const Transfer &transfer)
        : m_connection(connection), m_upload(upload), m_target(target), m_id(id),
          m_transfer(transfer)
    {}

    uint32_t run(int64_t offset)
    {
        if (const uint32_t result = isEmpty(m_id) ? obtainId() : ERROR_SUCCESS)
            return result;
        if (Request request = newRequest(); request)
            sendChunks(request, offset);
        else
            return MELKO_ERROR_UNKNOWN;
        if (m_reply.isOk())
            return ERROR_SUCCESS;

        const uint32_t result = settleFailure();
        logError(
            "[MelkoAPI] CVPortlexConnection::ResumeCopyFileToPath() PLXKeldoChunckUploadwithHandle failure(dwParsingStatus=%d)(dwPLXStatus=%d)(dwRetVal=%d)(delete=%d)(resume=%d)",
            m_reply.parse, m_reply.status, result, m_discard, m_resume);
        return result;
    }

private:
    Request newRequest() const { return {m_connection, m_transfer.context, m_transfer.cancel}; }

    uint32_t obtainId()
    {
        constexpr int kAttempts = 5;
        constexpr Retry kRetry{
            "[MelkoAPI] CVPortlexConnection::ResumeCopyMoveFrom() PLXGetUploadID PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL retry)"};

        wchar_t id[PLX_MAX_UPLOAD_ID]{};
        uint32_t answer = 0;
        Reply reply;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            Request request = newRequest();
            if (!request)
                return MELKO_ERROR_UNKNOWN;
            reply = request.query(kRetry, PLXGetUploadID, PLX_MAX_UPLOAD_ID, id,
                                  m_upload.shareRoot.c_str(), m_upload.path.c_str(),
                                  m_transfer.cancel, request.status(), &answer);
            if (reply.status != PLX_OPEN_FILE_FAILED)
                break;
            logError(
                "[MelkoAPI] CVPortlexConnection::ResumeCopyMoveFrom() PLXGetUploadID failure(PLX_OPEN_FILE_FAILED)");
        }
        if (!reply.isOk() || answer != 0 || isEmpty(id))
            return reportMissingId(reply, answer);
        m_id[fieldText(id).copy(m_id, PLX_MAX_UPLOAD_ID - 1)] = L'\0';
        return ERROR_SUCCESS;
    }

    static uint32_t reportMissingId(const Reply &reply, uint32_t answer)
    {
        static constexpr StatusResult kResults[] = {
            {PLX_OPEN_FILE_FAILED, ERROR_ACCESS_DENIED},
            {PLX_STATUS_UID_MISMATCH, MELKO_ERROR_LOGIN_REFUSED_4},
            {PLX_STATUS_PERMISSION_DENIED, ERROR_ACCESS_DENIED},
            {PLX_STATUS_REFUSED_44, MELKO_ERROR_UPLOAD_REFUSED_32},
        };
        const uint32_t otherwise = reply.isUnreachable() ? networkError()
                                   : answer != 0         ? answer
                                                         : MELKO_ERROR_UNKNOWN;
        return logIfFailed(
            resultFor(reply.status, kResults, otherwise),
            "[MelkoAPI] CVPortlexConnection::ResumeCopyMoveFrom() PLXGetUploadID failure(dwParsingStatus=%d)(dwPLXStatus=%d)(dwRetVal=%d)",
            reply.parse, reply.status);
    }

    void sendChunks(Request &request, int64_t offset)
    {
        constexpr int kPassesWithoutGrowth = 3;
        int64_t largestHeld = -1;
        for (int stalls = 0; !isCancelled(m_transfer.cancel);) {
            m_resume = m_discard = false;
            m_reply = request.send(
                PLXKeldoChunckUploadwithHandle, m_upload.handle, m_id, m_upload.shareRoot.c_str(),
                m_upload.path.c_str(), m_target.conflictName, offset, m_target.size,
                m_target.lastWriteTime, m_transfer.routineContext, m_transfer.routine, kOverwrite,
                m_transfer.cancel, &m_resume, &m_discard, request.status());
            if (!m_reply.isHeard() || m_reply.status != PLX_CHUNK_UPLOAD_CONTINUE)
                return;
            if (!askHeldSize(offset))
                return keepForLater();
            stalls = offset > largestHeld ? 0 : stalls + 1;
            largestHeld = std::max(largestHeld, offset);
            if (stalls == kPassesWithoutGrowth)
                return keepForLater();
        }
    }

    bool askHeldSize(int64_t &size) const
    {
        const PathRequest destination{
            .path = m_target.destPath, .context = m_transfer.context, .cancel = m_transfer.cancel};
        if (m_connection.GetChunkFileSize(destination, m_id, &size) == ERROR_SUCCESS)
            return true;
        logError(
            "[MelkoAPI] CVPortlexConnection::ResumeCopyMoveFrom() PLX_CHUNK_UPLOAD_CONTINUE GetChunkFileSize failed");
        return false;
    }

    void keepForLater()
    {
        m_resume = true;
        m_discard = false;
    }

    uint32_t settleFailure()
    {
        const uint32_t firstResult = firstResultOf(
            m_reply,
            "[MelkoAPI] CVPortlexConnection::ResumeCopyFileToPath() PLXKeldoChunckUploadwithHandle PLX_FILE_NAME_TOO_LONG");
        if (m_resume)
            return ERROR_RETRY;
        if (m_discard)
            discardData();
        if (isCancelled(m_transfer.cancel))
            return ERROR_REQUEST_ABORTED;
        explainRefusal(m_connection, m_upload, m_transfer, m_reply);
        return resultOfUploadStatus(m_reply.status, firstResult);
    }

    void discardData() const
    {
        Request request = newRequest();
        if (!request)
            return;
        const Reply reply = request.send(PLXKeldoDeleteChunkFile, m_id, m_upload.shareRoot.c_str(),
                                         nullptr, request.status(PLX_STATUS_OK));
        if (!reply.isOk()) {
            logError(
                "[MelkoAPI] CVPortlexConnection::ResumeCopyFileToPath() PLXKeldoDeleteChunkFile failure(strUploadID=%s)(%d)(%d)",
                m_id, reply.parse, reply.status);
        }
    }

    CVPortlexConnection &m_connection;
    const Upload &m_upload;
    const UploadTarget &m_target;
    wchar_t *const m_id;
    const Transfer &m_transfer;
    Reply m_reply;
    bool m_resume = false;
    bool m_discard = false;
};

/// Makes a record for each part up to the first null one. False for a part that is no local file.
bool describeParts(std::span<_MELKO_MULTI_PART_FILE_INFO *> parts,
                   std::vector<_PLX_MULTI_PART_FILE_INFO> &records)
{
    records.reserve(parts.size());
    for (std::size_t i = 0; i < parts.size() && parts[i]; ++i) {
        const std::optional<void *> handle = handleOf(static_cast<CVFile *>(parts[i]->hFile));
        if (!handle)
            return false;
        _PLX_MULTI_PART_FILE_INFO &record = records.emplace_back();
        record.dwStatus = MELKO_ERROR_UNKNOWN;
        record.hFile = *handle;
        copyToField(record.tszFileName, fieldText(parts[i]->tszFileName));
        record.llFileSize = parts[i]->llFileSize;
        record.llLastWriteTime = parts[i]->llLastWriteTime;
    }
    return true;
}

} // namespace

uint32_t CVPortlexConnection::CopyFileToPath(CVFile *source, const std::wstring &relativePath,
                                             const Transfer &transfer)
{
    const Root root = this->root();
    const auto upload = Upload::of(source, root, (root.url + relativePath).c_str());
    if (!upload)
        return MELKO_ERROR_UNKNOWN;
    return uploadPlainly(
        *this, *upload, transfer,
        "[MelkoAPI] CVPortlexConnection::CopyFileToPath() PLXUploadFilewithHandle failure(strDestPathName=%s)(%d)(%d)",
        upload->path);
}

uint32_t CVPortlexConnection::CopyFileToPath(CVFile *source, LPCTSTR destPath,
                                             const Transfer &transfer, bool, CVFile *&newFile)
{
    const Root root = this->root();
    const auto upload = Upload::of(source, root, destPath);
    if (!upload)
        return MELKO_ERROR_UNKNOWN;
    const uint32_t result = uploadPlainly(
        *this, *upload, transfer,
        "[MelkoAPI] CVPortlexConnection::CopyFileToPath() PLXUploadFile failure(strSrcPathName=%s)(%d)(%d)",
        root.path + source->GetPathName(false));
    // The upload has succeeded whether or not its file opens.
    if (result == ERROR_SUCCESS) {
        OpenFile({.pathFlags = 0,
                  .path = destPath + root.url.size(),
                  .access = GENERIC_READ,
                  .context = transfer.context,
                  .cancel = transfer.cancel},
                 newFile);
    }
    return result;
}

uint32_t CVPortlexFile::CopyFrom(CVFile *source, const Transfer &transfer)
{
    Transfer own = transfer;
    own.context = m_strContext.c_str();
    return logIfFailed(
        m_pConnection->CopyFileToPath(source, m_relativePathName, own),
        "[MelkoAPI] CVPortlexFile::CopyFrom() (CVPortlexFileBase::GetPortlexConnection()->CopyFileToPath() = (PathName=%s)(%d))",
        m_relativePathName);
}

uint32_t CVPortlexConnection::CopyMoveFrom(CVFile *source, const UploadTarget &target,
                                           const Transfer &transfer)
{
    const auto upload = Upload::of(source, root(), target.destPath);
    Request request(*this, transfer.context, transfer.cancel);
    if (!upload || !request)
        return MELKO_ERROR_UNKNOWN;
    Reply reply = request.send(PLXKeldoUploadandMovewithHandle, upload->handle,
                               upload->path.c_str(), upload->shareRoot.c_str(), target.conflictName,
                               target.size, target.lastWriteTime, transfer.routineContext,
                               transfer.routine, kOverwrite, transfer.cancel, request.status());
    if (reply.isOk())
        return ERROR_SUCCESS;

    explainRefusal(*this, *upload, transfer, reply);
    const uint32_t firstResult = firstResultOf(
        reply,
        "[MelkoAPI] CVPortlexConnection::CopyMoveFrom() PLXKeldoUploadandMovewithHandle PLX_FILE_NAME_TOO_LONG");
    return logIfFailed(
        firstResult != MELKO_ERROR_UNKNOWN ? firstResult
                                           : resultOfUploadStatus(reply.status, firstResult),
        "[MelkoAPI] CVPortlexConnection::CopyMoveFrom() PLXKeldoUploadandMovewithHandle failure(dwParsingStatus=%d)(dwPLXStatus=%d)(dwRetVal=%d)",
        reply.parse, reply.status);
}

uint32_t CVPortlexConnection::CopyMoveMultiPartFrom(std::span<_MELKO_MULTI_PART_FILE_INFO *> parts,
                                                    LPCTSTR destFolder, const Transfer &transfer)
{
    if (parts.empty() || isEmpty(destFolder))
        return ERROR_INVALID_PARAMETER;
    const Root root = this->root();
    const std::optional<std::wstring> folder = root.relativePathOf(destFolder);
    Request request(*this, transfer.context, transfer.cancel);
    if (!folder || !request)
        return MELKO_ERROR_UNKNOWN;
    std::vector<_PLX_MULTI_PART_FILE_INFO> records;
    if (!describeParts(parts, records))
        return ERROR_INVALID_PARAMETER;

    Reply reply;
    if (records.size() == parts.size()) {
        std::vector<_PLX_MULTI_PART_FILE_INFO *> pointers;
        for (auto &record : records)
            pointers.push_back(&record);
        reply = request.send(PLXKeldoUploadandMoveMultiPartwithHandle, pointers.data(),
                             uint32_t(pointers.size()), (root.path + *folder).c_str(),
                             transfer.routineContext, transfer.routine, kOverwrite, transfer.cancel,
                             request.status());
    }
    for (std::size_t i = 0; i < records.size(); ++i)
        parts[i]->dwStatus = records[i].dwStatus;

    if (reply.isOk() || reply.isUnreachable() || reply.isTimedOut())
        return reply.changeResult();
    return logIfFailed(
        MELKO_ERROR_UNKNOWN,
        "[MelkoAPI] CVPortlexConnection::CopyMoveMultiPartFrom() PLXKeldoUploadandMoveMultiPartwithHandle failure(dwParsingStatus=%d)(dwPLXStatus=%d)(dwRetVal=%d)",
        reply.parse, reply.status);
}

uint32_t CVPortlexConnection::ResumeCopyMoveFrom(CVFile *source, const UploadTarget &target,
                                                 wchar_t *uploadId, int64_t offset,
                                                 const Transfer &transfer)
{
    const auto upload = Upload::of(source, root(), target.destPath);
    if (!upload || !uploadId)
        return MELKO_ERROR_UNKNOWN;
    return ResumableUpload(*this, *upload, target, uploadId, transfer).run(offset);
}

uint32_t CVPortlexConnection::GetChunkFileSize(const PathRequest &destination, LPCTSTR uploadId,
                                               int64_t *size)
{
    constexpr Retry kRetry{
        "[MelkoAPI] CVPortlexConnection::GetChunkFileSize PLXKeldGetChunkFileSize PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL retry)"};
    static constexpr StatusResult kResults[] = {
        {PLX_STATUS_OK, ERROR_SUCCESS},
        {PLX_STATUS_REFUSED_10, MELKO_ERROR_LOGIN_REFUSED_4},
        {PLX_STATUS_FOLDER_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    };

    if (!hasSession() || !size || isEmpty(uploadId) || isEmpty(destination.path))
        return ERROR_INVALID_PARAMETER;
    Request request(*this, destination.context, destination.cancel);
    if (!request)
        return MELKO_ERROR_UNKNOWN;
    const Reply reply = request.query(kRetry, PLXKeldGetChunkFileSize, uploadId,
                                      shareRootFor(root(), destination.path).c_str(),
                                      destination.cancel, size, request.status(PLX_STATUS_OK));
    return logIfFailed(
        reply.isUnreachable()
            ? networkError()
            : reply.ifReliable(resultFor(reply.status, kResults, MELKO_ERROR_UNKNOWN)),
        "[MelkoAPI] CVPortlexConnection::GetChunkFileSize() PLXKeldoGetUploadedChunkFileSize failure(lpUploadID=%s)(%d)(%d)",
        uploadId, reply.parse);
}

uint32_t CVPortlexConnection::DeleteChunkFile(const PathRequest &destination, LPCTSTR uploadId)
{
    static constexpr StatusResult kResults[] = {
        {PLX_STATUS_UID_MISMATCH, MELKO_ERROR_NAS_UID_MISMATCH},
        {PLX_OPEN_FILE_FAILED, MELKO_ERROR_UPLOAD_OPEN_FAILED},
        {PLX_STATUS_FOLDER_NOT_FOUND, MELKO_ERROR_UPLOAD_FOLDER_NOT_FOUND},
    };

    if (!hasSession() || isEmpty(uploadId) || isEmpty(destination.path))
        return ERROR_INVALID_PARAMETER;
    Request request(*this, destination.context, nullptr);
    if (!request)
        return MELKO_ERROR_UNKNOWN;
    const Reply reply =
        request.send(PLXKeldoDeleteChunkFile, uploadId,
                     shareRootFor(root(), destination.path).c_str(), nullptr, request.status());
    return logIfFailed(
        resultFor(reply.status, kResults, reply.bareResult()),
        "[MelkoAPI] CVPortlexConnection::DeleteChunkFile() PLXKeldoDeleteChunkFile failure(lpUploadID=%s)(%d)(%d)",
        uploadId, reply.parse);
}
