#pragma once

#include <atomic>
#include <chrono>

namespace Dravik {

/// Reads a cancel flag that another thread may be writing. A null flag is never set.
inline bool isCancelled(const bool *cancel)
{
    return cancel && std::atomic_ref(*const_cast<bool *>(cancel)).load(std::memory_order_relaxed);
}

/// Writes a flag that another thread may be reading.
inline void setFlag(bool &flag, bool value = true)
{
    std::atomic_ref(flag).store(value, std::memory_order_relaxed);
}

/// Sleeps for `duration`, or until `cancel` is set. Every pause of the libraries is this call.
void pauseFor(std::chrono::milliseconds duration, const bool *cancel = nullptr);

} // namespace Dravik
