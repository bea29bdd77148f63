#pragma once

#include "MelkoBase.h"
#include "localfs.h"

#include <QFile>

class CVQtConnection;

/// What local files and folders share: their names, and the questions that need only a path.
/// Those always go to the path, so they notice an item that was replaced while it was open.
class CVQtFileBase : public CVFileBase
{
public:
    /// The handle word of a file that was opened by name only.
    static inline const HANDLE kOpenedByName = reinterpret_cast<HANDLE>(intptr_t(-1));

    static uint32_t CanonicalizePathName(LPCTSTR path, uint32_t type, bool isDirectory,
                                         std::wstring &out);
    /// The path in its extended form, with backslashes behind the prefix `\\?\` or `\\?\UNC\`.
    static uint32_t ExtendPathName(LPCTSTR path, bool localForm, std::wstring &out);
    static bool IsPathValid(LPCTSTR path);

    /// Null, kOpenedByName, or the object's QFile or QDir.
    HANDLE GetHandle() const { return m_hHandle; }
    const std::wstring &localPath() const { return m_strPathName; }
    uint32_t ProcessInfoFlags(uint32_t infoFlags, _MELKO_FILE_INFO &info) const;

    uint32_t Close() override;
    std::wstring GetDisplayName(uint32_t) const override { return GetPathName(false); }
    uint32_t GetInformation(uint32_t infoFlags, bool *cancel, _MELKO_FILE_INFO &info) override;
    uint32_t GetFolderAccessRight(bool *cancel, uint32_t &right) override;
    uint32_t GetAttributes(uint32_t &attributes) override;
    uint32_t GetTime(FileTimes &times, bool *cancel) override;
    uint32_t GetSize(bool *cancel, int64_t &size) override;

    // What only one of the two kinds offers.
    uint32_t FindFirst(const FindRequest &, _MELKO_FILE_INFO &) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    uint32_t FindNext(const FindRequest &, _MELKO_FILE_INFO &) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    uint32_t FindClose() override { return ERROR_NOT_SUPPORTED; }
    uint32_t SetTime(const FileTimes &, bool *) override { return ERROR_NOT_SUPPORTED; }
    uint32_t GetEXIF(uint32_t, _MELKO_FILE_EXIF_INFO &) override { return ERROR_NOT_SUPPORTED; }
    uint32_t Read(void *, uint32_t, uint32_t &) override { return ERROR_NOT_SUPPORTED; }
    uint32_t Write(const void *, uint32_t, uint32_t &) override { return ERROR_NOT_SUPPORTED; }
    uint32_t SetPointer(int64_t, uint32_t) override { return ERROR_NOT_SUPPORTED; }
    uint32_t SetEndofFile() override { return ERROR_NOT_SUPPORTED; }
    uint32_t Delete() override { return ERROR_NOT_SUPPORTED; }

protected:
    CVQtFileBase(bool isDirectory, CVQtConnection *connection);

    using CVFileBase::Open;
    uint32_t Open(std::wstring_view path, uint32_t pathFlags) override;
    /// The last step of an open: fills the record that the request may ask for, and refuses an
    /// item of the other kind.
    uint32_t describeOpened(const OpenRequest &request, const LocalFs::Item &item);

    CVQtConnection *const m_pConnection;
    HANDLE m_hHandle = nullptr;
    std::wstring m_strPathName; ///< The path on disk; a folder's ends with '/'.
    std::wstring m_strExtUncPathName;
    std::wstring m_strCurrentItemPath; ///< The item itself, or the current entry of a listing.
    bool m_bCheckCase = false;

private:
    uint32_t describe(const LocalFs::Item &item, uint32_t infoFlags, _MELKO_FILE_INFO &info,
                      bool withReadOnly = true);
};

class CVQtFile final : public CVQtFileBase
{
public:
    explicit CVQtFile(CVQtConnection *connection);
    ~CVQtFile() override;

    /// The file as the NAS client takes it: a Qt file on the same descriptor, without a name. Null
    /// when opened by name only.
    QFile *qtFile();
    /// Drops what lies behind the position.
    uint32_t cutAtPosition();
    /// What the file is now: asked through its descriptor, or by name when it was opened by name.
    LocalFs::Item status() const;
    /// Best effort, as LocalFs::setPermissions.
    void setPermissions(mode_t permissions) const;
    /// Moves up to `length` bytes from where `source` stands to where this file stands, without
    /// passing them through the process, and answers how many moved. Fewer where the file system
    /// cannot, where something fails or where the source ends: reading and writing the rest tells
    /// which.
    uint32_t copyFrom(CVQtFile &source, uint32_t length);

    /// Whether an open opens the file itself, rather than note its name: it then checks the way to
    /// the file as it opens.
    static bool opensItself(const OpenRequest &request);

    uint32_t Open(const OpenRequest &request) override;
    uint32_t Close() override;
    uint32_t GetTime(FileTimes &times, bool *cancel) override;
    uint32_t SetTime(const FileTimes &times, bool *cancel) override;
    uint32_t GetEXIF(uint32_t exifFlags, _MELKO_FILE_EXIF_INFO &exif) override;
    uint32_t Read(void *buffer, uint32_t length, uint32_t &read) override;
    uint32_t Write(const void *buffer, uint32_t length, uint32_t &written) override;
    uint32_t SetPointer(int64_t distance, uint32_t method) override;
    uint32_t SetEndofFile() override;
    uint32_t Delete() override;

private:
    using CVQtFileBase::Open;
    uint32_t openByName(const OpenRequest &request);
    uint32_t openWithHandle(const OpenRequest &request);
    uint32_t explainFailedOpen(uint32_t disposition, int error) const;
    uint32_t checkOpenFor(QIODevice::OpenModeFlag use) const;
    template <typename Call, typename Byte>
    bool transfer(Call call, Byte *buffer, uint32_t length, uint32_t &done);
    uint32_t endInputAndOutput();
    void dropHandle();

    LocalFs::Descriptor m_descriptor;
    int64_t m_position = 0;
    QIODevice::OpenMode m_openMode;
    std::unique_ptr<QFile> m_pFile;
};
