#pragma once

#include "VQtFile.h"

#include <QDir>

/// A local folder. It lists folders, then files, each in descending order of their names; hidden
/// ones too, but no links, devices, pipes or sockets.
class CVQtDirectory final : public CVQtFileBase
{
public:
    explicit CVQtDirectory(CVQtConnection *connection);
    ~CVQtDirectory() override;

    /// Creates the folder with its missing parents.
    static uint32_t CreatePath(LPCTSTR path);
    /// Removes the item with all it holds; ERROR_ACCESS_DENIED when something is left.
    static uint32_t RemovePath(LPCTSTR path);

    uint32_t Open(const OpenRequest &request) override;
    uint32_t Close() override;
    uint32_t FindFirst(const FindRequest &request, _MELKO_FILE_INFO &info) override;
    uint32_t FindNext(const FindRequest &request, _MELKO_FILE_INFO &info) override;
    uint32_t FindClose() override;
    uint32_t GetTime(FileTimes &, bool *) override { return ERROR_NOT_SUPPORTED; }
    uint32_t Delete() override;

private:
    using CVQtFileBase::Open;
    uint32_t applyDisposition(uint32_t disposition, const LocalFs::Item &item);
    bool describeEntry(const std::wstring &name, uint32_t infoFlags, _MELKO_FILE_INFO &info);
    bool describePassedOver(uint32_t infoFlags, _MELKO_FILE_INFO &info);

    std::unique_ptr<QDir> m_pDir;
    std::vector<LocalFs::Entry> m_entryList;
    int m_nFindIndex = -1; ///< The current entry.
    /// What the listing ends with: ERROR_NO_MORE_FILES only when nothing was missed.
    uint32_t m_endOfListing = ERROR_NO_MORE_FILES;
};
