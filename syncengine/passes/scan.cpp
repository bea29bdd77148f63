/*
 * Gives both scan entry points bodies that ignore their arguments and answer TOLVA_PROGRESS_ABORT.
 */
#include "keldodllprivate.h"

using namespace Keldo;

TOLVA_PROGRESS Engine::scan_dir_progress_callback(uint32_t, void *, _DIRWALKDATA *)
{
    return TOLVA_PROGRESS_ABORT;
}

TOLVA_PROGRESS Engine::scan_file(Job &, const FileInfo *)
{
    return TOLVA_PROGRESS_ABORT;
}
