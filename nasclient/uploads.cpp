#include "dkstrings.h"
#include "staging.h"
#include "transfer.h"

#include <QFile>

using namespace Dravik;
using namespace NasClient;

namespace {

int descriptorOf(void *handle)
{
    auto *file = static_cast<QFile *>(handle);
    if (!file || !file->isOpen())
        return -1;
    if (file->isWritable() && !file->flush())
        refuse(PLX_ERROR_READ_FAULT);
    return file->handle();
}

uint32_t uploadStatusFor(uint32_t error)
{
    switch (error) {
    case PLX_ERROR_FILE_NOT_FOUND:
    case PLX_ERROR_PATH_NOT_FOUND:
        return PLX_STATUS_FOLDER_NOT_FOUND;
    case PLX_ERROR_ACCESS_DENIED:
        return PLX_STATUS_PERMISSION_DENIED;
    case PLX_ERROR_INVALID_HANDLE:
    case PLX_ERROR_READ_FAULT:
        return PLX_OPEN_FILE_FAILED;
    case PLX_ERROR_CHANGED:
        return PLX_STATUS_INVALID_DATA;
    case PLX_ERROR_DISK_FULL:
        return PLX_STATUS_DISK_FULL;
    case PLX_ERROR_NAME_TOO_LONG:
        return PLX_FILE_NAME_TOO_LONG;
    case PLX_STATUS_OK:
    case PLX_ERROR_CANCELLED:
    case PLX_CHUNK_UPLOAD_CONTINUE:
        return error;
    default:
        return PLX_STATUS_FAILED;
    }
}

/// As answer(), for the functions whose statuses are the PLX_STATUS_… ones.
uint32_t answerUpload(const Call &call, uint32_t *status,
                      const std::function<void(const Visit &)> &work)
{
    const uint32_t result = answer(call, status, work);
    if (result == PLX_PARSE_OK)
        *status = uploadStatusFor(*status);
    return result;
}

/// A file that has arrived and waits to take its place.
struct Arrival
{
    Target target;
    StagedFile staged;

    Arrival(const Tree &tree, const ServerPath &path, PLX_TEXT conflictName, bool overwrite)
        : target(tree, path, conflictName, overwrite),
          staged(StagedFile::create(tree, path.parent()))
    {}
};

/// Runs one step of one part; a refusal becomes the part's status and ends the group.
void forPart(_PLX_MULTI_PART_FILE_INFO &part, const std::function<void()> &step)
{
    try {
        step();
    } catch (const Refusal &refusal) {
        part.dwStatus = refusal.status;
        throw;
    }
}

} // namespace

uint32_t PLXUploadFilewithHandle(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT, void *file,
                                 PLX_TEXT path, void *routineContext, PLX_PROGRESS_ROUTINE routine,
                                 bool overwrite, bool *cancel, uint32_t *status)
{
    return answer({clone, host, port, cancel}, status, [&](const Visit &visit) {
        const Source source(descriptorOf(file), std::nullopt);
        Arrival arrival(visit.tree, ServerPath(path), nullptr, overwrite);
        Progress progress(visit, routine, routineContext);
        source.copyTo(arrival.staged.descriptor(), 0, progress);
        arrival.staged.publish(arrival.target, source.lastWriteTime());
    });
}

uint32_t PLXKeldoUploadandMovewithHandle(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT,
                                         void *file, PLX_TEXT path, PLX_TEXT, PLX_TEXT conflictName,
                                         int64_t size, int64_t lastWriteTime, void *routineContext,
                                         PLX_PROGRESS_ROUTINE routine, bool overwrite, bool *cancel,
                                         uint32_t *status)
{
    return answerUpload({clone, host, port, cancel}, status, [&](const Visit &visit) {
        const Source source(descriptorOf(file), size);
        Arrival arrival(visit.tree, ServerPath(path), conflictName, overwrite);
        Progress progress(visit, routine, routineContext);
        source.copyTo(arrival.staged.descriptor(), 0, progress);
        arrival.staged.publish(arrival.target, lastWriteTime);
    });
}

uint32_t PLXKeldoUploadandMoveMultiPartwithHandle(void *clone, PLX_TEXT host, uint16_t port,
                                                  PLX_TEXT, _PLX_MULTI_PART_FILE_INFO **parts,
                                                  uint32_t count, PLX_TEXT folder,
                                                  void *routineContext,
                                                  PLX_PROGRESS_ROUTINE routine, bool overwrite,
                                                  bool *cancel, uint32_t *status)
{
    return answer({clone, host, port, cancel}, status, [&](const Visit &visit) {
        const std::span group(parts, count);
        int64_t totalSize = 0;
        for (const auto *part : group)
            totalSize += part->llFileSize;
        Progress progress(visit, routine, routineContext);
        progress.expectGroup(totalSize);

        std::vector<Arrival> arrivals;
        for (auto *part : group) {
            forPart(*part, [&] {
                const Source source(descriptorOf(part->hFile), part->llFileSize);
                const Arrival &arrival = arrivals.emplace_back(
                    visit.tree, ServerPath(folder).child(part->tszFileName), nullptr, overwrite);
                source.copyTo(arrival.staged.descriptor(), 0, progress, part->tszFileName);
                progress.askForCheck();
            });
        }
        for (uint32_t i = 0; i < count; ++i) {
            forPart(*parts[i], [&] {
                arrivals[i].staged.publish(arrivals[i].target, parts[i]->llLastWriteTime);
                parts[i]->dwStatus = PLX_STATUS_OK;
            });
        }
    });
}

uint32_t PLXGetUploadID(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT, uint32_t length,
                        wchar_t *uploadId, PLX_TEXT shareRoot, PLX_TEXT, bool *cancel,
                        uint32_t *status, uint32_t *error)
{
    const uint32_t result = answer({clone, host, port, cancel}, error, [&](const Visit &visit) {
        StagedFile staged = StagedFile::create(visit.tree, ServerPath(shareRoot));
        if (!handOver(fromUtf8(staged.id()).value(), uploadId, length))
            refuse(PLX_ERROR_INSUFFICIENT_BUFFER);
        staged.keep();
    });
    if (result == PLX_PARSE_OK)
        *status = uploadStatusFor(*error);
    return result;
}

// One request carries all that is left: there is no exchange whose length would need a bound.
uint32_t PLXKeldoChunckUploadwithHandle(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT,
                                        void *file, PLX_TEXT uploadId, PLX_TEXT shareRoot,
                                        PLX_TEXT path, PLX_TEXT conflictName, int64_t offset,
                                        int64_t size, int64_t lastWriteTime, void *routineContext,
                                        PLX_PROGRESS_ROUTINE routine, bool overwrite, bool *cancel,
                                        bool *resume, bool *discard, uint32_t *status)
{
    const uint32_t result =
        answerUpload({clone, host, port, cancel}, status, [&](const Visit &visit) {
            StagedFile staged = StagedFile::open(visit.tree, ServerPath(shareRoot), uploadId);
            if (offset > staged.size())
                refuse(PLX_CHUNK_UPLOAD_CONTINUE);
            const Source source(descriptorOf(file), size);
            const Target target(visit.tree, ServerPath(path), conflictName, overwrite);
            Progress progress(visit, routine, routineContext);
            source.copyTo(staged.descriptor(), offset, progress);
            staged.publish(target, lastWriteTime);
        });

    // The data is worth keeping unless the NAS has looked at the request and found a fault.
    const bool isHeard = result == PLX_PARSE_OK;
    const bool goesWell =
        isHeard && (*status == PLX_STATUS_OK || *status == PLX_CHUNK_UPLOAD_CONTINUE);
    *resume = !isHeard || isResumable(*status);
    *discard = !goesWell && !*resume;
    return result;
}

uint32_t PLXKeldGetChunkFileSize(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT,
                                 PLX_TEXT uploadId, PLX_TEXT shareRoot, bool *cancel, int64_t *size,
                                 uint32_t *status)
{
    return answerUpload({clone, host, port, cancel}, status, [&](const Visit &visit) {
        *size = StagedFile::open(visit.tree, ServerPath(shareRoot), uploadId).size();
    });
}

uint32_t PLXKeldoDeleteChunkFile(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT,
                                 PLX_TEXT uploadId, PLX_TEXT shareRoot, bool *cancel,
                                 uint32_t *status)
{
    return answerUpload({clone, host, port, cancel}, status, [&](const Visit &visit) {
        StagedFile::open(visit.tree, ServerPath(shareRoot), uploadId).remove();
    });
}
