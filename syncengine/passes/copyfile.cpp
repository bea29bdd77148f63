#include "keldodllprivate.h"

using namespace Keldo;

TOLVA_PROGRESS Engine::copy_file(Job &, const FileInfo *)
{
    return TOLVA_PROGRESS_ABORT;
}
