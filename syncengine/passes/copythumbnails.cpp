// Thumbnails that the client has made of a file go up before it. Their fate does not change its
// copy.

#include "passes/copy.h"

using namespace Dravik;
using namespace Keldo;

namespace {

// The tree carries the job's cancel flag, which uploadThumbnails() drops again for its delete.
Tree localTree(Job &job)
{
    return Tree::of(nullptr, MELKO_SCHEME_LOCAL, false, job.tszExtraString, &job.bCancel);
}

} // namespace

void Keldo::uploadThumbnails(Job &job, const FileInfo &source)
{
    constexpr int kFirst = 1;
    uint32_t result = ERROR_SUCCESS;
    // `result` outlives each round, so a slot can see how the one before it ended.
    for (const int index : {kFirst, 0, 2}) {
        const LPCTSTR local = job.ThumbnailInfo.lpszLocalThumbnail[index];
        const LPCTSTR remote = job.ThumbnailInfo.lpszRemoteThumbnail[index];
        // Slot 1 goes ahead on its local path alone, and an empty remote path is then refused and
        // logged by UploadThumbnail(). Slots 0 and 2 are passed over silently when either pointer
        // is null.
        if (index == kFirst ? isEmpty(local) : !local || !remote)
            continue;
        // Skipping leaves `result` as it is, so a denial at slot 1 also keeps slots 0 and 2 from
        // being tried. Other failures do not stop the loop.
        if (result == ERROR_ACCESS_DENIED)
            continue;
        result = Engine::UploadThumbnail(job, local, remote, source);
        // The client's file is the only copy until the thumbnail is up.
        if (result == ERROR_SUCCESS)
            localTree(job).withoutCancel().remove(local);
    }
}

uint32_t Engine::UploadThumbnail(Job &job, PathRef localPath, PathRef remotePath,
                                 const FileInfo &source)
{
    constexpr OpenMode kThumbnail{GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS};
    // A null connection stands for the local file system, here as everywhere.
    if (localPath.empty() || remotePath.empty()) {
        logError("[KeldoDLL] UploadThumbnail Invalid parameters(%s)", localPath);
        return ERROR_INVALID_PARAMETER;
    }
    // Only the size is asked for, because the times sent along are those of the source file.
    const Opened local =
        localTree(job).openWithInfo(localPath, MELKO_FILE_INFO_FLAG_SIZE, kThumbnail);
    if (!local.ok()) {
        logError("[KeldoDLL] UploadThumbnail TolvaOpenFile failed(%s)", localPath);
        return local.result;
    }

    const auto upload = [&] {
        return MelkoCopyandMoveFileToPath(
            local.file, job.hDestConnection, L"", L"", remotePath, L"", 0, nullptr, &job,
            &job.bCancel, 0, local.info.llFileSize, source.llCreationTime, source.llLastAccessTime,
            source.llLastWriteTime, job.tszExtraString);
    };
    const auto createFolder = [&] {
        return TolvaOpenFile2(Tree::destination(job), parentOf(remotePath),
                              {.disposition = CREATE_NEW, .folder = true},
                              create_dir_progress_callback, &job);
    };
    uint32_t result = upload();
    // One retry, and only once the parent folder has been made. Otherwise the first failure
    // stands.
    if (result == MELKO_ERROR_UPLOAD_FOLDER_NOT_FOUND && createFolder().ok())
        result = upload();
    // A denial is left out of the log but still returned, since the caller stops on it.
    if (result != ERROR_SUCCESS && result != ERROR_ACCESS_DENIED)
        logError("[KeldoDLL] UploadThumbnail MelkoCopyandMoveFileToPath failed(%s)", localPath);
    return result;
}
