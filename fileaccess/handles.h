#pragma once

/// How the exported functions get from a handle to its object.

#include "Melko.h"

#include <new>

/// The connection behind a handle; for null, the local file system.
CVConnection &connectionOf(HANDLE connection);

inline CVFile *fileOf(HANDLE file)
{
    return static_cast<CVFile *>(file);
}

/// Runs `operation` so that no exception leaves the library.
template <typename Operation, typename Result = std::invoke_result_t<Operation>>
Result guarded(Operation operation) noexcept
{
    try {
        return operation();
    } catch (const std::exception &) {
        // Only allocations throw here.
        if constexpr (std::is_same_v<Result, uint32_t>)
            return ERROR_NOT_ENOUGH_MEMORY;
        else
            return Result{};
    }
}

/// Runs `operation(connection, file)` for an open file.
template <typename Operation>
uint32_t onFile(HANDLE handle, Operation operation)
{
    CVFile *file = fileOf(handle);
    if (!file)
        return ERROR_INVALID_PARAMETER;
    CVConnection *connection = file->GetConnection();
    return connection ? guarded([&] { return operation(*connection, file); }) : MELKO_ERROR_UNKNOWN;
}

/// Runs `operation(connection)` where a null handle does not stand for the local file system.
template <typename Operation>
uint32_t onConnection(HANDLE handle, Operation operation)
{
    if (!handle)
        return ERROR_INVALID_PARAMETER;
    return guarded([&] { return operation(connectionOf(handle)); });
}
