#include "dkstrings.h"
#include "transfer.h"

#include <fcntl.h>

using namespace Dravik;
using namespace NasClient;

namespace {

Descriptor openServedFile(const Tree &tree, PLX_TEXT path)
{
    const Item item = tree.locate(ServerPath(path));
    if (!S_ISREG(item.status().st_mode))
        refuse(PLX_ERROR_ACCESS_DENIED);
    return checked(openIn(item.folder, item.name, O_RDONLY));
}

Descriptor openLocalFile(PLX_TEXT path)
{
    Descriptor file(
        ::open(toUtf8(textOf(path)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, DEFFILEMODE));
    // "Not found" would be taken for a word about the NAS's file.
    if (!file.isOpen() && errno == ENOENT)
        refuse(PLX_ERROR_WRITE_FAULT);
    return checked(std::move(file));
}

} // namespace

uint32_t PLXDownloadFileToHandle(void *clone, PLX_TEXT host, uint16_t port, PLX_TEXT, PLX_TEXT path,
                                 PLX_TEXT localPath, int64_t *offset, int64_t *size,
                                 void *routineContext, PLX_PROGRESS_ROUTINE routine, bool *cancel,
                                 uint32_t *status)
{
    bool wasInterrupted = false;
    const uint32_t result = answer({clone, host, port, cancel}, status, [&](const Visit &visit) {
        const Descriptor served = openServedFile(visit.tree, path);
        const Source source(served, size ? std::optional(*size) : std::nullopt);
        Descriptor local = openLocalFile(localPath);
        Progress progress(visit, routine, routineContext);
        try {
            source.copyTo(local, offset ? *offset : 0, progress);
        } catch (const Refusal &refusal) {
            wasInterrupted = isResumable(refusal.status);
            throw;
        }
        local.close();
    });
    if (!offset || !wasInterrupted)
        return result;
    *status = PLX_ERROR_INTERRUPTED;
    return PLX_PARSE_OK;
}
