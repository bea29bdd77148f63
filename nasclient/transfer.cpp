#include "transfer.h"

#include <algorithm>

#include <unistd.h>

namespace NasClient {
namespace {

constexpr int64_t kPieceSize = 1 << 20;

void writeAll(int descriptor, std::span<const char> bytes, int64_t position)
{
    while (!bytes.empty()) {
        const ssize_t written =
            checked(TEMP_FAILURE_RETRY(::pwrite(descriptor, bytes.data(), bytes.size(), position)));
        if (written == 0)
            refuse(PLX_ERROR_WRITE_FAULT);
        bytes = bytes.subspan(written);
        position += written;
    }
}

} // namespace

void Progress::beginFile(int64_t size, int64_t offset, wchar_t *partName)
{
    m_earlierFiles += std::exchange(m_size, size);
    m_position = offset;
    m_partName = partName;
    report(PLX_STREAM_DATA, PLX_CALLBACK_STREAM_SWITCH);
}

void Progress::advanceTo(int64_t position)
{
    m_position = position;
    report(PLX_STREAM_DATA, PLX_CALLBACK_CHUNK_FINISHED);
}

void Progress::report(uint32_t stream, uint32_t reason) const
{
    const uint32_t answer =
        m_routine ? m_routine(m_groupSize.value_or(m_size), m_earlierFiles + m_position, m_size,
                              m_position, stream, reason, m_partName, nullptr, m_routineContext)
                  : PLX_PROGRESS_CONTINUE;
    if (answer == PLX_PROGRESS_STOP)
        refuse(PLX_ERROR_CHANGED);
    if (answer == PLX_PROGRESS_CANCEL)
        refuse(PLX_ERROR_CANCELLED);
    m_visit.checkStillWanted();
}

Source::Source(int descriptor, std::optional<int64_t> expectedSize) : m_descriptor(descriptor)
{
    if (descriptor >= 0)
        m_status = statusOf(descriptor);
    else if (expectedSize != 0)
        refuse(PLX_ERROR_INVALID_HANDLE);
    if (expectedSize && *expectedSize != size())
        refuse(PLX_ERROR_CHANGED);
}

void Source::copyTo(int destination, int64_t offset, Progress &progress, wchar_t *partName) const
{
    const int64_t held = statusOf(destination).st_size;
    if (offset < 0 || offset > size() || offset > held)
        refuse(PLX_ERROR_INVALID_PARAMETER);
    progress.beginFile(size(), offset, partName);
    if (held > offset)
        checked(::ftruncate(destination, offset));

    const int64_t bufferSize = std::min(size() - offset, kPieceSize);
    const auto buffer = std::make_unique_for_overwrite<char[]>(bufferSize);
    int64_t position = offset;
    do {
        if (const int64_t wanted = std::min(size() - position, bufferSize); wanted > 0) {
            const ssize_t read =
                TEMP_FAILURE_RETRY(::pread(m_descriptor, buffer.get(), wanted, position));
            if (read <= 0)
                refuse(read == 0 ? PLX_ERROR_CHANGED : PLX_ERROR_READ_FAULT);
            checkUnchanged();
            writeAll(destination, {buffer.get(), std::size_t(read)}, position);
            position += read;
        }
        progress.advanceTo(position);
    } while (position < size());
    // An edit made as the last piece was reported is not in the copy, but the file it was to be
    // is gone.
    if (m_descriptor >= 0)
        checkUnchanged();
}

void Source::checkUnchanged() const
{
    // A write in place changes the change time at least, whatever it does to the write time.
    const auto same = [](const timespec &a, const timespec &b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    const struct stat now = statusOf(m_descriptor);
    if (now.st_size != size() || now.st_ino != m_status.st_ino || now.st_dev != m_status.st_dev
        || !same(now.st_mtim, m_status.st_mtim) || !same(now.st_ctim, m_status.st_ctim))
        refuse(PLX_ERROR_CHANGED);
}

} // namespace NasClient
