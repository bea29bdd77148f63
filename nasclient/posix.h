#pragma once

/// System calls that end a request when they fail.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace NasClient {

/// Ends a request with a status. It is caught at the library's border.
struct Refusal
{
    uint32_t status;
};

[[noreturn]] void refuse(uint32_t status);
/// Refuses with the PLX_ERROR_… for `errno`; what has none is "access denied", never "absent".
[[noreturn]] void refuseForErrno();

/// Passes on the result of a system call that succeeded.
template <typename Result>
Result checked(Result result)
{
    if (result < 0)
        refuseForErrno();
    return result;
}

/// A file descriptor that closes itself.
class Descriptor
{
public:
    explicit Descriptor(int descriptor = -1) : m_descriptor(descriptor) {}
    Descriptor(Descriptor &&other) noexcept : m_descriptor(std::exchange(other.m_descriptor, -1)) {}
    Descriptor &operator=(Descriptor other) noexcept
    {
        std::swap(m_descriptor, other.m_descriptor);
        return *this;
    }
    ~Descriptor();

    operator int() const { return m_descriptor; }
    bool isOpen() const { return m_descriptor >= 0; }
    /// For a file that was written: a network file system reports its failures only now.
    void close();

private:
    int m_descriptor;
};

/// Opens a name in a folder, unless it is a link. On failure `errno` says why.
Descriptor openIn(int folder, const std::string &name, int flags);
/// The same for a subfolder that is only to be passed through.
Descriptor enterFolder(int folder, const std::string &name);

struct stat statusOf(int descriptor);

struct FolderEntry
{
    enum Kind { File, Folder, Other };

    std::string name;
    Kind kind;
};

/// Everything in a folder but "." and "..", in no order.
std::vector<FolderEntry> readFolder(int folder);

/// As renameat(), but fails with EEXIST rather than replace another item.
int renameWithoutReplacing(int fromFolder, const std::string &from, int toFolder,
                           const std::string &to);

} // namespace NasClient
