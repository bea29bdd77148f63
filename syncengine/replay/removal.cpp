#include "keldodllprivate.h"

using namespace Keldo;

TOLVA_PROGRESS Engine::tolva_monitor_removepath(Job &)
{
    return TOLVA_PROGRESS_ABORT;
}
