// Whether two files hold the same bytes: for the cases where size and time prove nothing.

#include "keldodllprivate.h"

#include <QTemporaryDir>

#include <vector>

using namespace Keldo;

namespace {

constexpr uint32_t kPieceSize = 1 << 16;

/// A file opened for reading. A NAS file cannot be read in place: it is read from a copy in a
/// private folder, which goes with the object.
class Readable
{
public:
    Readable(const Tree &tree, PathRef path)
    {
        if (!tree.isNas()) {
            m_opened = tree.open(path, kForReading);
            return;
        }
        const Opened remote = tree.open(path);
        if (!remote.ok()) {
            m_opened.result = remote.result;
            return;
        }
        m_folder.emplace();
        if (!m_folder->isValid()) {
            m_opened.result = ERROR_PATH_NOT_FOUND;
            return;
        }
        const std::wstring copy = m_folder->filePath("copy").toStdWString();
        m_opened.result = TolvaFileCopyToPath(remote.file, nullptr, copy.c_str(), nullptr, nullptr,
                                              tree.cancel, 0, false, L"", nullptr);
        if (m_opened.ok())
            m_opened = Tree().open(copy, kForReading);
    }

    uint32_t result() const { return m_opened.result; }
    /// Fills `piece` as far as the file goes; a shorter piece is the last.
    uint32_t read(std::vector<char> &piece)
    {
        uint32_t length = 0;
        piece.resize(kPieceSize);
        const uint32_t result = TolvaReadFile(m_opened.file, piece.data(), kPieceSize, &length);
        piece.resize(length);
        return result;
    }

private:
    std::optional<QTemporaryDir> m_folder; // Outlives the copy's handle, which closes first.
    Opened m_opened;
};

} // namespace

Finding Keldo::haveSameContents(const Tree &oneTree, PathRef one, const Tree &otherTree,
                                PathRef other)
{
    Readable first(oneTree, one);
    if (first.result() != ERROR_SUCCESS)
        return {first.result()};
    Readable second(otherTree, other);
    if (second.result() != ERROR_SUCCESS)
        return {second.result()};

    std::vector<char> a, b;
    do {
        if (Dravik::isCancelled(oneTree.cancel))
            return {ERROR_REQUEST_ABORTED};
        if (const uint32_t result = first.read(a); result != ERROR_SUCCESS)
            return {result};
        if (const uint32_t result = second.read(b); result != ERROR_SUCCESS)
            return {result};
        if (a != b)
            return {ERROR_SUCCESS, false};
    } while (a.size() == kPieceSize);
    return {ERROR_SUCCESS, true};
}
