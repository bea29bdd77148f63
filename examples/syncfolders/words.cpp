#include "words.h"

#include "keldodll.h"

namespace syncfolders {

std::string inWords(uint32_t status)
{
    switch (status) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case MELKO_ERROR_UPLOAD_FOLDER_NOT_FOUND:
        return "it, or its folder, disappeared in the meantime";
    case ERROR_ACCESS_DENIED:
        return "permission denied";
    case ERROR_INVALID_HANDLE:
        return "it has never been synchronised, and was kept";
    case ERROR_INVALID_DATA:
        return "it changed in the meantime";
    case ERROR_READ_FAULT:
        return "it could not be read to its end";
    case ERROR_WRITE_FAULT:
    case ERROR_CANNOT_COPY:
        return "it could not be written";
    case ERROR_INVALID_PARAMETER:
        return "it could not be opened; check its permissions";
    case ERROR_DISK_FULL:
        return "the disk is full";
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
        return "its name or path is too long";
    case ERROR_CANT_RESOLVE_FILENAME:
        return "a folder on its way is a link, which is not followed";
    case MELKO_ERROR_MOVE_FAILED:
        return "it could not be moved into place";
    case ERROR_BAD_NETPATH:
    case ERROR_NETWORK_UNREACHABLE:
    case ERROR_TIMEOUT:
    case ERROR_RETRY:
    case ERROR_BUSY:
        return "the NAS did not answer";
    case TOLVA_STATUS_NONE:
        return "it could not be brought in step, and was left as it is";
    default:
        return "it failed with code " + std::to_string(int32_t(status));
    }
}

} // namespace syncfolders
