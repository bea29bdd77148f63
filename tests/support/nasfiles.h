#pragma once

#include "nas.h"
#include "process.h"

#include <gmock/gmock.h>

/// Follows a transfer as its progress routine.
struct Watcher
{
    struct Call
    {
        bool operator==(const Call &) const = default;

        int64_t totalSize, totalTransferred, streamSize, streamTransferred;
        uint32_t stream, reason;
    };

    static uint32_t routine(int64_t totalSize, int64_t totalTransferred, int64_t streamSize,
                            int64_t streamTransferred, uint32_t stream, uint32_t reason, void *,
                            void *, void *self)
    {
        auto &watcher = *static_cast<Watcher *>(self);
        watcher.calls.push_back(
            {totalSize, totalTransferred, streamSize, streamTransferred, stream, reason});
        return watcher.onceUnderWay && totalTransferred > 0 ? watcher.onceUnderWay()
                                                            : PROGRESS_CONTINUE;
    }

    std::vector<Call> calls;
    std::function<uint32_t()> onceUnderWay; ///< Answers each call after the first bytes.
};

/// A tree on a NAS whose every answer can be scripted, and a local folder beside it.
class NasFiles : public testing::Test, protected NasTree
{
protected:
    using Contents = Folder::Contents;

    static constexpr int64_t kMiB = 1 << 20;
    static constexpr How kFolder{.access = FILE_LIST_DIRECTORY};

    /// One row of a result table: what the NAS client answers, and what the caller then gets.
    struct Outcome
    {
        friend std::ostream &operator<<(std::ostream &out, const Outcome &row)
        {
            return out << "parse result " << row.parse << ", status " << int(row.status);
        }

        uint32_t parse, status, result;
    };

    /// Runs `operation` once for each row, with every call of `function` answered as in the row.
    void expectResults(NasFunction function, const std::function<uint32_t()> &operation,
                       std::initializer_list<Outcome> rows)
    {
        for (const Outcome &row : rows) {
            script.reset();
            script.on(function).reply(row.parse, row.status);
            EXPECT_EQ(int(operation()), int(row.result)) << row;
        }
        script.reset();
    }

    Opened open(std::string_view name, const How &how = {}) const
    {
        return Opened(connection, site.at(name), how);
    }

    /// Three ways to send the local file `name` to the same name in the tree.
    uint32_t uploadWhole(std::string_view name)
    {
        return MelkoCopyFileToPath(Opened(nullptr, local.widePath(name)), connection,
                                   site.at(name).c_str(), Watcher::routine, &watcher, &cancel, 0,
                                   false, nullptr, nullptr);
    }

    uint32_t uploadAndMove(std::string_view name, LPCTSTR conflictName = nullptr)
    {
        return MelkoCopyandMoveFileToPath(Opened(nullptr, local.widePath(name)), connection,
                                          nullptr, nullptr, site.at(name).c_str(), conflictName, 0,
                                          Watcher::routine, &watcher, &cancel, 0, sizeOf(name), 0,
                                          0, local.time(name), nullptr);
    }

    uint32_t uploadResumably(std::string_view name, int64_t offset = 0,
                             LPCTSTR conflictName = nullptr)
    {
        return uploadResumablyTo(site, name, offset, conflictName);
    }

    uint32_t uploadResumablyTo(const Site &to, std::string_view name, int64_t offset = 0,
                               LPCTSTR conflictName = nullptr)
    {
        return MelkoResumeCopyandMoveFileToPath(
            Opened(nullptr, local.widePath(name)), to.connection, nullptr, uploadId,
            to.at(name).c_str(), conflictName, offset, 0, Watcher::routine, &watcher, &cancel, 0,
            sizeOf(name), 0, 0, local.time(name), nullptr);
    }

    /// How much the NAS holds under `uploadId`; -1 when it does not know the id.
    int64_t heldSize() const
    {
        int64_t size = -1;
        const uint32_t result = MelkoGetChunkFileSize(connection, site.at("any").c_str(), uploadId,
                                                      nullptr, nullptr, &size);
        EXPECT_EQ(result, size < 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS);
        return size;
    }

    /// Has the next transfer cancelled when its first piece has arrived.
    void cancelUnderWay()
    {
        watcher.onceUnderWay = [this] {
            cancel = true;
            return PROGRESS_CONTINUE;
        };
    }

    void carryOn()
    {
        cancel = false;
        watcher = {};
    }

    int64_t sizeOf(std::string_view name) const
    {
        return int64_t(std::filesystem::file_size(local.path(name)));
    }

    const TempFolder local;
    Watcher watcher;
    bool cancel = false;
    wchar_t uploadId[PLX_MAX_UPLOAD_ID] = {};
    NasScript script;
};

// Short names for the rows of result tables.
inline constexpr uint32_t kHeard = PLX_PARSE_OK;
inline constexpr uint32_t kUnreachable = PLX_PARSE_UNREACHABLE;
inline constexpr uint32_t kTimedOut = PLX_PARSE_XML_HTTPTRAN_QUERY_HTTP_HEADER_FAIL;
inline constexpr uint32_t kBroken = PLX_PARSE_EXCHANGE_FAILED;
inline constexpr uint32_t kUnknown = MELKO_ERROR_UNKNOWN;
