#pragma once

#include "VPortlexConnection.h"

/// What a NAS's files and folders share. An object only names its item: every question is a
/// request, and bytes move through the connection's uploads and downloads.
class CVPortlexFileBase : public CVFileBase
{
public:
    /// Whether an interface other than the loopback is up and has an address.
    static bool IsNetworkAlive();

    CVPortlexConnection *GetPortlexConnection() const { return m_pConnection; }
    uint32_t Close() override;
    std::wstring GetDisplayName(uint32_t) const override { return GetPathName(false); }
    uint32_t Delete() override;

    // Questions (filequeries.cpp). Of the times, a NAS knows the write time only.
    uint32_t GetInformation(uint32_t infoFlags, bool *cancel, _MELKO_FILE_INFO &info) override;
    using CVFileBase::GetAttributes;
    virtual uint32_t GetAttributes(bool *cancel, uint32_t &attributes);
    uint32_t GetFolderAccessRight(bool *cancel, uint32_t &right) override;
    uint32_t GetSize(bool *cancel, int64_t &size) override;
    uint32_t GetTime(FileTimes &times, bool *cancel) override;
    uint32_t SetTime(const FileTimes &times, bool *cancel) override;

    // What a NAS does not offer, or only for folders.
    uint32_t FindFirst(const FindRequest &, _MELKO_FILE_INFO &) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    uint32_t FindNext(const FindRequest &, _MELKO_FILE_INFO &) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    uint32_t FindClose() override { return ERROR_NOT_SUPPORTED; }
    uint32_t GetEXIF(uint32_t, _MELKO_FILE_EXIF_INFO &) override;
    uint32_t Read(void *, uint32_t, uint32_t &) override;
    uint32_t Write(const void *, uint32_t, uint32_t &) override;
    uint32_t SetPointer(int64_t, uint32_t) override;
    uint32_t SetEndofFile() override;

protected:
    /// The connection is never null, and outlives the object.
    CVPortlexFileBase(bool isDirectory, CVPortlexConnection *connection)
        : CVFileBase(isDirectory, connection), m_pConnection(connection)
    {}

    using CVFileBase::Open;
    /// Records the names and the context string; the full Open calls it last.
    virtual uint32_t Open(std::wstring_view path, uint32_t pathFlags, LPCTSTR context);
    /// The first step of an open: whether an item of this object's kind is there. It fills the
    /// record that the request may ask for.
    uint32_t lookFor(const PathRequest &item, const OpenRequest &request, bool &isPresent) const;

    /// The item's URL at the address that the connection now uses.
    std::wstring url() const;
    /// A request about `url`, with the object's context string.
    PathRequest about(const std::wstring &url, bool *cancel) const
    {
        return {.path = url.c_str(), .context = m_strContext.c_str(), .cancel = cancel};
    }

    CVPortlexConnection *const m_pConnection;
    std::wstring m_strUrlPathName; ///< The server path; a folder's ends with '/'.
    std::wstring m_strContext;
};

class CVPortlexFile final : public CVPortlexFileBase
{
public:
    explicit CVPortlexFile(CVPortlexConnection *connection) : CVPortlexFileBase(false, connection)
    {}

    uint32_t Open(const OpenRequest &request) override;
    uint32_t Close() override;
    /// Uploads a local file to this one's path.
    uint32_t CopyFrom(CVFile *source, const Transfer &transfer) override;
    /// Downloads this file to a local one's path.
    uint32_t CopyTo(CVFile *destination, const Transfer &transfer) override;

    uint32_t Read(void *, uint32_t, uint32_t &) override;
    uint32_t Write(const void *, uint32_t, uint32_t &) override;
    uint32_t SetPointer(int64_t, uint32_t) override { return ERROR_NOT_SUPPORTED; }
    uint32_t SetEndofFile() override { return ERROR_NOT_SUPPORTED; }
    uint32_t Delete() override;

private:
    using CVPortlexFileBase::Open;
    uint32_t applyDisposition(uint32_t disposition, const PathRequest &item, bool isPresent);
};

class CVPortlexDirectory final : public CVPortlexFileBase
{
public:
    explicit CVPortlexDirectory(CVPortlexConnection *connection)
        : CVPortlexFileBase(true, connection)
    {}

    uint32_t Open(const OpenRequest &request) override;
    using CVPortlexFileBase::GetInformation;
    uint32_t GetInformation(uint32_t infoFlags, LPCTSTR context, bool *cancel,
                            _MELKO_FILE_INFO &info);
    /// The bytes of all the files below the folder.
    uint32_t GetSize(bool *cancel, int64_t &size) override;

    // Listing (listing.cpp). A folder's entry has a path that ends with '/', and no name.
    uint32_t FindFirst(const FindRequest &request, _MELKO_FILE_INFO &info) override;
    /// After a failure, another call asks for the same page again.
    uint32_t FindNext(const FindRequest &request, _MELKO_FILE_INFO &info) override;
    uint32_t UpdateFindFileIndex(uint32_t count) override;
    uint32_t FindClose() override;

    // Not offered: the connection creates and deletes folders.
    using CVPortlexFileBase::Delete;
    uint32_t Delete(bool);
    uint32_t CreatePath(LPCTSTR path, LPCTSTR context, bool *cancel);
    uint32_t RemovePath(LPCTSTR path);

private:
    /// How far a listing has come. The NAS client writes it.
    struct Cursor
    {
        uint32_t m_nTotalCount = 0;
        uint32_t m_nNextStart = 0;
        uint32_t m_dwPageInfo1 = 0;
        uint32_t m_dwPageInfo2 = 0;
    };

    using CVPortlexFileBase::Open;
    uint32_t applyDisposition(const OpenRequest &request, const PathRequest &item, bool isPresent);
    uint32_t recreate(const PathRequest &item, const Transfer &transfer);

    std::wstring folder() const { return Portlex::withoutTrailingSlash(m_strUrlPathName); }
    uint32_t fetchFirstPage(const FindRequest &find);
    uint32_t fetchNextPage(const FindRequest &find);
    /// Replaces the held page by the next, which may be empty. After a failure the listing is where
    /// it was.
    uint32_t GetNodeList(Portlex::Request &request, const FindRequest &find, bool isFirst);
    uint32_t handOutEntry(const FindRequest &find, _MELKO_FILE_INFO &info);

    Portlex::EntryList m_page;
    uint32_t m_nEntryIndex = 0; ///< Of the page's next entry.
    Cursor m_cursor;
    uint32_t m_nIndexShift = 0; ///< Entries deleted since the last page was fetched.
    uint32_t m_dwListMode = 0;
    std::wstring m_folderUrl; ///< It ends with '/'.
};
