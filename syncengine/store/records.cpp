// View and cache records. A record file is one line of "key=value" fields, each followed by a tab.

#include "keldodllprivate.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

using namespace Dravik;
using namespace Keldo;
using namespace std::chrono_literals;

namespace {

// Size of the read buffer, and the bound for writing: a text must stay below it, so what is
// written here can be read back whole.
constexpr int64_t kMaxRecordSize = 2048;
// Counts the first try too, for writing a record as well as for deleting one.
constexpr int kAttempts = 5;
constexpr auto kPause = 50ms;
constexpr int kHalfBits = 32;

/// A time is kept as the two halves of a FILETIME, each printed as a signed number.
struct TimeKeys
{
    // The high half is the upper 32 bits of the tick count, the low half the rest. Neither means
    // anything alone, so a time is read only when both are there.
    std::string_view high, low;
};

// The keys include their '=' and are compared at the start of a field. That is why "MT_H=" does
// not match inside "UPDATE_MT_H=".
constexpr std::string_view kErrorCountKey = "ErrorCnt=";
constexpr std::string_view kSchemeKey = "SrcScheme=";
constexpr std::string_view kSizeKey = "FileSize=";
constexpr TimeKeys kTimeKeys{"MT_H=", "MT_L="};
constexpr TimeKeys kUpdateTimeKeys{"UPDATE_MT_H=", "UPDATE_MT_L="};
/// The engine's own, after a keep-both copy: the size and write time (seconds since 1970) of the
/// version that kept the name and of the one that stands beside it under a number. The record's
/// stamp is one of the two: the first in the records of earlier releases, the second now.
constexpr std::string_view kKeptPairKey = "KeptPair=";

// One text field of a record: the flag that asks for it, its key, where it lives in the structure,
// and the line to log when it is too long to write.
struct TextField
{
    uint32_t flag;
    std::string_view key;
    TOLVA_PATH _VIEW_FILE_INFO::*member;
    ResultLine tooLong;
};

// Serves writing and reading alike, so a text field added here works in both directions. Its order
// is the order in the file.
constexpr TextField kTextFields[] = {
    {TOLVA_VIEW_FILE_INFO_FLAG_TEMP_FILE_NAME,
     "TempFile=",
     &_VIEW_FILE_INFO::tszTempFile,
     {kError,
      "[KeldoDLL] TolvaSetViewFileInfo: file(%s) TOLVA_VIEW_FILE_INFO_FLAG_TEMP_FILE_NAME faied(%d)."}},
    {TOLVA_VIEW_FILE_INFO_FLAG_VERSION_ID,
     "VersionID=",
     &_VIEW_FILE_INFO::tszVersionID,
     {kError,
      "[KeldoDLL] TolvaSetViewFileInfo: file(%s) TOLVA_VIEW_FILE_INFO_FLAG_VERSION_ID faied(%d)."}},
    {TOLVA_VIEW_FILE_INFO_FLAG_VERSION_LOCK_ID,
     "VersionLockID=",
     &_VIEW_FILE_INFO::tszVersionLockID,
     {kError,
      "[KeldoDLL] TolvaSetViewFileInfo: file(%s) TOLVA_VIEW_FILE_INFO_FLAG_VERSION_LOCK_ID faied(%d)."}},
};

// ---- Writing ------------------------------------------------------------------------------------

void appendField(std::string &text, std::string_view key, std::string_view value)
{
    // The tab closes the last field as well. valueOf() finds only fields that have one, so a field
    // that was cut off at the end counts as missing and not as a shorter value.
    text.append(key).append(value).push_back('\t');
}

void appendTime(std::string &text, const TimeKeys &keys, int64_t seconds)
{
    const FILETIME ticks = _systemTimeToFileTime(seconds);
    appendField(text, keys.high, std::to_string(int32_t(ticks >> kHalfBits)));
    // A low half from 0x80000000 up prints as negative: 0x80000000 becomes -2147483648. readTime()
    // turns it back into the same 32 bits.
    appendField(text, keys.low, std::to_string(int32_t(ticks)));
}

// Writes the flagged numbers in a fixed order and gives an empty text when none is flagged. An
// error count of 0 and a size of 5 make "ErrorCnt=0", a tab, "FileSize=5" and a tab.
std::string formatNumbers(const _VIEW_FILE_INFO &info, uint32_t flags)
{
    std::string text;
    if (flags & TOLVA_VIEW_FILE_INFO_FLAG_ERROR_COUNT)
        appendField(text, kErrorCountKey, std::to_string(int32_t(info.dwErrorCnt)));
    if (flags & TOLVA_VIEW_FILE_INFO_FLAG_SRC_SCHEME)
        appendField(text, kSchemeKey, std::to_string(int32_t(info.dwSrcScheme)));
    if (flags & TOLVA_VIEW_FILE_INFO_FLAG_FILE_SIZE)
        appendField(text, kSizeKey, std::to_string(info.llFileSize));
    if (flags & TOLVA_VIEW_FILE_INFO_FLAG_MODIFY_TIME)
        appendTime(text, kTimeKeys, info.llModifyTime);
    if (flags & TOLVA_VIEW_FILE_INFO_FLAG_UPDATE_MODIFY_TIME)
        appendTime(text, kUpdateTimeKeys, info.llUpdateModifyTime);
    return text;
}

// What the two writers of records log, each in its own words; `retrying` takes the path, the tries
// left and the result.
struct WriteLines
{
    ResultLine seekFailed;
    ResultLine writeFailed;
    LogFormat<std::wstring, int, uint32_t> retrying;
};

// Records are read and written from their first byte, wherever earlier calls have left the handle.
uint32_t rewind(HANDLE file)
{
    const int64_t start = 0;
    return TolvaSetFilePointer(file, &start, FILE_BEGIN);
}

// One try at writing the whole text. It rewinds first, so a repeated try writes over a
// half-finished one and not behind it.
uint32_t writeOnce(HANDLE file, std::string_view text, const WriteLines &lines)
{
    if (const uint32_t result = rewind(file); result != ERROR_SUCCESS) {
        lines.seekFailed(pathOf(file), result);
        return result;
    }
    uint32_t written = 0;
    const uint32_t result = TolvaWriteFile(file, text.data(), uint32_t(text.size()), &written);
    if (result != ERROR_SUCCESS)
        lines.writeFailed(pathOf(file), result);
    return result;
}

constexpr WriteLines kUpdateLines{
    {kError,
     "[KeldoDLL] KeldoDllPrivateFunction::update_view_file: file(%s) MelkoSetFilePointer failed(%d)."},
    {kError,
     "[KeldoDLL] KeldoDllPrivateFunction::update_view_file: file(%s) MelkoWriteFile failed(%d)."},
    "[KeldoDLL] KeldoDllPrivateFunction::update_view_file: write file retry(%s)(%d)(%d)!"};

// Writes until it works, at most kAttempts times. `left` runs from 4 to 0, which makes 5 tries
// with a pause of 50 ms after each failed one. The error of the last try is returned.
uint32_t writeText(HANDLE file, std::string_view text, const WriteLines &lines)
{
    for (int left = kAttempts - 1;; --left) {
        const uint32_t result = writeOnce(file, text, lines);
        // A file that is gone will not come back by waiting, so its absence ends the tries at
        // once. The caller gets it as an error all the same.
        if (isDoneOrAbsent(result))
            return result;
        pauseFor(kPause);
        logError(lines.retrying, pathOf(file), left, result);
        if (left == 0)
            return result;
    }
}

// ---- Reading ------------------------------------------------------------------------------------

/// The text of a record file, which may be anything.
class RecordText
{
public:
    /// `knownSize` spares the question for the size.
    bool load(HANDLE file, std::optional<int64_t> knownSize = {});
    /// False at the first flagged field that is missing.
    bool decode(uint32_t flags, _VIEW_FILE_INFO &info) const;
    /// The pair, when the record's `stamp` is one of its two versions.
    std::optional<KeptPair> keptPair(const FileInfo &stamp) const;

private:
    // The value points into m_buffer, so it holds only while this object lives and loads nothing
    // else.
    std::optional<std::string_view> valueOf(std::string_view key) const;
    // Leaves `number` alone when the key is missing, which sets that case apart from a value that
    // reads as 0.
    template <typename Number>
    bool readNumber(std::string_view key, Number &number) const;
    bool readTime(const TimeKeys &keys, int64_t &seconds) const;
    bool readText(std::string_view key, TOLVA_PATH &text) const;

    // Not cleared beforehand; only the part that m_text covers has been read. As m_text points in
    // here, a copy of the object would still look at the buffer of the first.
    std::array<char, kMaxRecordSize> m_buffer;
    std::string_view m_text;
};

// Reads the record into the buffer. False for an empty, oversized or unreadable one; the last two
// are logged, but an absent file is not, as a missing record is an ordinary case.
bool RecordText::load(HANDLE file, std::optional<int64_t> knownSize)
{
    // Answers true for every failure, absence included, and only the logging leaves absence out.
    const auto failed = [&](uint32_t result, const ResultLine &line) {
        if (!isDoneOrAbsent(result))
            line(pathOf(file), result);
        return result != ERROR_SUCCESS;
    };

    int64_t size = knownSize.value_or(0);
    if ((!knownSize
         && failed(TolvaGetFileSize(file, nullptr, &size),
                   {kError, "[KeldoDLL] TolvaGetViewFileInfo TolvaGetFileSize failure (%s)(%d)"}))
        || size <= 0)
        return false;
    // Refused whole: a part of it would end within a field, and the fields behind would seem to be
    // missing.
    if (size > kMaxRecordSize) {
        logError("[KeldoDLL] TolvaGetViewFileInfo buffer is not enough (%s)(%lld)(%lld)",
                 pathOf(file), kMaxRecordSize, size);
        return false;
    }

    uint32_t length = 0;
    if (failed(rewind(file),
               {kError, "[KeldoDLL] TolvaGetViewFileInfo MelkoSetFilePointer failure (%s)(%d)"})
        || failed(TolvaReadFile(file, m_buffer.data(), uint32_t(size), &length),
                  {kError, "[KeldoDLL] TolvaGetViewFileInfo MelkoReadFile failure (%s)(%d)"}))
        return false;
    // Ends at the first zero byte, or after the bytes that were read, which can be fewer than
    // `size` if the file has shrunk since it was asked.
    m_text = {m_buffer.data(), strnlen(m_buffer.data(), length)};
    return length > 0;
}

// Reads the flagged fields into `info`, the write time first. The chain stops at the first one
// missing, so after false the fields before it are already filled and the rest are as they were.
bool RecordText::decode(uint32_t flags, _VIEW_FILE_INFO &info) const
{
    const auto without = [&](uint32_t flag) { return !(flags & flag); };
    const auto textIsRead = [&](const TextField &field) {
        return without(field.flag) || readText(field.key, info.*field.member);
    };
    return (without(TOLVA_VIEW_FILE_INFO_FLAG_MODIFY_TIME)
            || readTime(kTimeKeys, info.llModifyTime))
           && (without(TOLVA_VIEW_FILE_INFO_FLAG_FILE_SIZE)
               || readNumber(kSizeKey, info.llFileSize))
           && (without(TOLVA_VIEW_FILE_INFO_FLAG_ERROR_COUNT)
               || readNumber(kErrorCountKey, info.dwErrorCnt))
           && (without(TOLVA_VIEW_FILE_INFO_FLAG_SRC_SCHEME)
               || readNumber(kSchemeKey, info.dwSrcScheme))
           && std::ranges::all_of(kTextFields, textIsRead)
           && (without(TOLVA_VIEW_FILE_INFO_FLAG_UPDATE_MODIFY_TIME)
               || readTime(kUpdateTimeKeys, info.llUpdateModifyTime));
}

// Takes the four numbers apart. "10,1700000000,12,1700000100" is a named version of 10 bytes and
// one beside it of 12, each with its write time. A missing field, a bad number or a wrong count
// gives no pair.
std::optional<KeptPair> RecordText::keptPair(const FileInfo &stamp) const
{
    const auto value = valueOf(kKeptPairKey);
    if (!value)
        return std::nullopt;
    std::array<int64_t, 4> numbers{};
    const char *next = value->data();
    const char *const end = next + value->size();
    for (int64_t &number : numbers) {
        const auto [stop, error] = std::from_chars(next, end, number);
        // With only three numbers the fourth round starts at the end, where from_chars() finds no
        // digits and reports an error.
        if (error != std::errc() || (stop != end && *stop != ','))
            return std::nullopt;
        next = stop == end ? stop : stop + 1;
    }
    const KeptPair pair{{.llFileSize = numbers[0], .llLastWriteTime = numbers[1]},
                        {.llFileSize = numbers[2], .llLastWriteTime = numbers[3]}};
    // Text left over after the fourth number spoils the field. A pair with neither version equal
    // to the stamp, in size and to the second, does not describe what the record now stands for,
    // and is left out.
    if (next != end || !(stamp.hasSameStamp(pair.named) || stamp.hasSameStamp(pair.beside)))
        return std::nullopt;
    return pair;
}

std::optional<std::string_view> RecordText::valueOf(std::string_view key) const
{
    std::string_view rest = m_text;
    // Goes from tab to tab. In "FileSize=5", tab, "MT_H=1", tab, the key "MT_H=" fails at the
    // first field; 11 characters are dropped, and the value is the one character between the key
    // and the next tab. The first field with the key wins, so what was written at the front counts
    // over the same key further on.
    for (auto tab = rest.find('\t'); tab != rest.npos; tab = rest.find('\t')) {
        if (rest.starts_with(key))
            return rest.substr(key.size(), tab - key.size());
        rest.remove_prefix(tab + 1);
    }
    return std::nullopt;
}

/// What is no number, or too large for 64 bits, reads as 0.
template <typename Number>
bool RecordText::readNumber(std::string_view key, Number &number) const
{
    const auto value = valueOf(key);
    if (!value)
        return false;
    int64_t parsed = 0;
    // On an error from_chars() leaves `parsed` as it is, hence the 0.
    std::from_chars(value->data(), value->data() + value->size(), parsed);
    number = Number(parsed);
    return true;
}

bool RecordText::readTime(const TimeKeys &keys, int64_t &seconds) const
{
    // Unsigned, so that a low half printed as negative does not spread its sign over the high half
    // when the two are joined.
    uint32_t high = 0, low = 0;
    if (!readNumber(keys.high, high) || !readNumber(keys.low, low))
        return false;
    seconds = fileTimeToSystemTime(FILETIME(uint64_t(high) << kHalfBits | low));
    return true;
}

bool RecordText::readText(std::string_view key, TOLVA_PATH &text) const
{
    const auto value = valueOf(key);
    // The value is a view without a terminator, which the conversion from a plain pointer needs;
    // so it is copied into a string first.
    return value && Utf8ToUnicode(std::string(*value).c_str(), text, TOLVA_MAX_PATH);
}

// ---- Cache records ------------------------------------------------------------------------------

constexpr OpenMode kNewCacheRecord{GENERIC_WRITE, FILE_SHARE_ALL, CREATE_ALWAYS,
                                   FILE_FLAG_BACKUP_SEMANTICS};

Opened createCacheRecord(const Tree &cache, PathRef path)
{
    // CREATE_ALWAYS empties a record that is already there, so nothing of its old text stays
    // behind the new one.
    Opened record = cache.openWithRetries(path, kNewCacheRecord);
    if (!record.ok()) {
        logError(
            "[KeldoDLL] KeldoDllPrivateFunction::addCacheFile: TolvaOpenFile cache file(%s) failed = %d.",
            path, record.result);
    }
    return record;
}

/// False when the failure is none that making room can mend.
bool makeRoomForCacheRecord(const Tree &cache, PathRef path, uint32_t failure)
{
    // If the path is merely absent, only its folder may be lacking. After another failure
    // something must first be cleared out of the way, and if that does not work, the folder is not
    // built either.
    if (!isAbsent(failure)
        && !removeObstacle(
            cache, path, kNewCacheRecord, failure,
            {kError,
             "[KeldoDLL] KeldoDllPrivateFunction::addCacheFile: open cache failed(%d)(%s) is a folder!"}))
        return false;
    logError(
        "[KeldoDLL] KeldoDllPrivateFunction::addCacheFile: build cache dir before add cache file.");
    // Whether this worked is not asked here. The caller's second try to create the record shows
    // it.
    makeRecordFolder(
        cache, RecordKind::Cache, path,
        {.noParent =
             {kError,
              "[KeldoDLL] KeldoDllPrivateFunction::addCacheFile: KeldoDllPrivateFunction::get_dir_name_from_path(%s) failed"},
         .fileInTheWay = {
             kError,
             "[KeldoDLL] KeldoDllPrivateFunction::addCacheFile: TolvaBuildCacheDirectory(%s)(%s) failed! tszFolder is a file"}});
    return true;
}

/// Opens a record to be read. A failure other than its absence is logged.
File openRecord(const Tree &tree, PathRef path)
{
    if (path.empty())
        return {};
    // When this fails the returned File is empty, so callers need only test the handle.
    Opened record = tree.forUpkeep().openWithRetries(path, kForReading);
    if (!record.ok() && !isAbsent(record.result)) {
        logError("[KeldoDLL] TolvaGetViewFileInfoByPath TolvaOpenFile failure (%s)(%d)", path,
                 record.result);
    }
    return std::move(record.file);
}

/// Loads the open record into `text` and reads the `flags` fields into `info`. A record that has
/// no write time reads as 0 for it.
bool readFields(HANDLE record, uint32_t flags, RecordText &text, _VIEW_FILE_INFO &info,
                std::optional<int64_t> size = {})
{
    if (!record)
        return false;
    // Set before the load, so the time is 0 too when the record cannot be read or its time was not
    // asked for.
    info.llModifyTime = 0;
    return text.load(record, size) && text.decode(flags, info);
}

/// Reads the size and write time of the open record at `path` into `info`.
bool readStamp(HANDLE record, PathRef path, _VIEW_FILE_INFO &info)
{
    if (TolvaGetViewFileInfo(record, kRecordFields, &info))
        return true;
    logError("[KeldoDLL] TolvaGetViewFileInfoByPath TolvaGetViewFileInfo failure (%s)", path);
    return false;
}

} // namespace

// Writes the flagged fields to an open record. The text is complete and its length checked before
// the first byte goes out, so a refused call leaves the record as it was.
uint32_t TolvaSetViewFileInfo(_VIEW_FILE_INFO *info, HANDLE file, uint32_t flags)
try {
    if (!info || !file)
        return ERROR_INVALID_PARAMETER;

    std::string text = formatNumbers(*info, flags);
    for (const TextField &field : kTextFields) {
        if (!(flags & field.flag))
            continue;
        const std::string value = toUtf8(fieldText(info->*field.member));
        // Checked for each value, to name the field that is too long in the log. The check of the
        // whole text below has an error of its own, for fields that fit singly but not together.
        if (value.size() >= kMaxRecordSize) {
            field.tooLong(pathOf(file), MELKO_ERROR_UNKNOWN);
            return MELKO_ERROR_UNKNOWN;
        }
        appendField(text, field.key, value);
    }
    // No known flag was set. Writing nothing would look like success.
    if (text.empty())
        return ERROR_INVALID_PARAMETER;
    if (text.size() >= kMaxRecordSize)
        return ERROR_INSUFFICIENT_BUFFER;
    return writeText(
        file, text,
        {{kError, "[KeldoDLL] TolvaSetViewFileInfo: file(%s) MelkoSetFilePointer failed(%d)."},
         {kError, "[KeldoDLL] TolvaSetViewFileInfo: file(%s) MelkoWriteFile failed(%d)."},
         "[KeldoDLL] TolvaSetViewFileInfo: write file retry(%s)(%d)(%d)!"});
} catch (const std::exception &) {
    // Exceptions do not leave this function; one thrown while the text is built or logged becomes
    // an error code.
    return ERROR_NOT_ENOUGH_MEMORY;
}

bool TolvaGetViewFileInfo(HANDLE file, uint32_t flags, _VIEW_FILE_INFO *info)
try {
    // A null handle is caught in readFields(), a null `info` here. After false, `info` may be
    // partly filled.
    RecordText text;
    return info && readFields(file, flags, text, *info);
} catch (const std::exception &) {
    return false;
}

bool TolvaGetViewFileInfoByPath(HANDLE connection, uint32_t pathFlags, LPCTSTR path, uint32_t,
                                bool checkCase, _VIEW_FILE_INFO *info)
try {
    if (!info)
        return false;
    // Closes itself on each way out. When the record does not open, `info` keeps what the caller
    // had in it.
    const File record = openRecord({connection, pathFlags, checkCase}, path);
    if (!record)
        return false;
    // Once the record is open: a read that fails leaves zeros but for the fields read before.
    *info = {};
    return readStamp(record, path, *info);
} catch (const std::exception &) {
    return false;
}

// Reads the size and write time of an open record, and its pair if it has a fitting one. A caller
// that already knows the size passes it and saves a call.
std::optional<ViewRecord> Keldo::readViewRecord(HANDLE record, std::optional<int64_t> size)
try {
    _VIEW_FILE_INFO info;
    RecordText text;
    if (!readFields(record, kRecordFields, text, info, size))
        return std::nullopt;
    const FileInfo stamp{.llFileSize = info.llFileSize, .llLastWriteTime = info.llModifyTime};
    // The pair is judged by the stamp from the same load, so both come from one state of the
    // record.
    return ViewRecord{stamp, text.keptPair(stamp)};
} catch (const std::exception &) {
    return std::nullopt;
}

// Answers what ViewRecord::shared() makes of stamp and pair, which is why the record is read with
// its pair even here.
std::optional<FileInfo> Keldo::readRecord(HANDLE record)
{
    const std::optional<ViewRecord> view = readViewRecord(record);
    return view ? std::optional(view->shared()) : std::nullopt;
}

// Records a keep-both copy. With a named version of 10 bytes and one beside it of 12, FileSize is
// 12 and KeptPair begins with 10.
uint32_t Keldo::writeKeptPair(HANDLE record, const KeptPair &pair)
{
    if (!record)
        return ERROR_PATH_NOT_FOUND;
    _VIEW_FILE_INFO fields;
    // The stamp must equal one of the two versions, or keptPair() would drop the pair on reading.
    fields.llModifyTime = pair.beside.llLastWriteTime;
    fields.llFileSize = pair.beside.llFileSize;
    std::string text = formatNumbers(fields, kRecordFields);
    // The same order as keptPair() reads: the named version first, and the size before the time.
    // Stamp and pair go out in one text.
    appendField(text, kKeptPairKey,
                std::to_string(pair.named.llFileSize) + ','
                    + std::to_string(pair.named.llLastWriteTime) + ','
                    + std::to_string(pair.beside.llFileSize) + ','
                    + std::to_string(pair.beside.llLastWriteTime));
    return writeText(record, text, kUpdateLines);
}

// A record that cannot be opened and one that cannot be read both give nothing; an absent one does
// so without a log line.
std::optional<FileInfo> Keldo::readRecord(const Tree &tree, PathRef path)
{
    const File record = openRecord(tree, path);
    if (!record)
        return std::nullopt;
    const std::optional<FileInfo> recorded = readRecord(HANDLE(record));
    if (!recorded)
        logError("[KeldoDLL] TolvaGetViewFileInfoByPath TolvaGetViewFileInfo failure (%s)", path);
    return recorded;
}

uint32_t Engine::update_view_file(const FileInfo *info, HANDLE record, int errorCount,
                                  uint32_t flags)
{
    // Only these fields are filled in below, so other flags are dropped and not written with
    // values that nobody set. If none is left, the call is refused.
    flags &= kRecordFields | TOLVA_VIEW_FILE_INFO_FLAG_ERROR_COUNT;
    if (!info || !record || !flags)
        return ERROR_PATH_NOT_FOUND;

    _VIEW_FILE_INFO fields;
    fields.llModifyTime = info->llLastWriteTime;
    fields.llFileSize = info->llFileSize;
    fields.dwErrorCnt = uint32_t(errorCount);
    return writeText(record, formatNumbers(fields, flags), kUpdateLines);
}

// Takes time and size from the open source by two calls, and the record is written only if both
// succeed. The null cancel means that a cancelled job does not stop the question for the times.
uint32_t Engine::update_view_file_with_handle(HANDLE source, HANDLE record, int errorCount,
                                              uint32_t flags)
{
    if (!source || !record)
        return ERROR_PATH_NOT_FOUND;
    Queried stamp = queryTimes(source, nullptr);
    if (stamp.ok())
        stamp.result = TolvaGetFileSize(source, nullptr, &stamp.info.llFileSize);
    return stamp.ok() ? update_view_file(&stamp.info, record, errorCount, flags) : stamp.result;
}

// Removes a record. Only a sharing violation is tried again, up to 5 times, as whoever holds the
// file may soon let go; other results are final. Absence is returned as it is but not logged, so
// callers that accept it use isDoneOrAbsent(). An empty path gives ERROR_INVALID_PARAMETER.
uint32_t Engine::delete_view_file(const Tree &tree, PathRef path)
{
    uint32_t result = ERROR_INVALID_PARAMETER;
    for (int left = kAttempts - 1; left >= 0 && !path.empty(); --left) {
        logDebug("[KeldoDLL] delete_view_file: (%s)!", path);
        result = tree.forUpkeep().remove(path);
        if (result != ERROR_SHARING_VIOLATION)
            break;
        pauseFor(kPause);
        logError("[KeldoDLL] delete_view_file: delete file retry(%s)(%d)!", path, left);
    }
    if (!isDoneOrAbsent(result))
        logError("[KeldoDLL] delete_view_file: can't delete path(%s)(%d)!", path, result);
    return result;
}

// Creates the cache record of `path`, or replaces it, with the size and write time from `info`. An
// empty path or an ignored file gets no record and counts as success.
uint32_t Engine::addCacheFile(const Tree &cache, PathRef path, const FileInfo &info)
{
    if (path.empty())
        return ERROR_SUCCESS;
    if (isIgnoredFile(nameOf(path))) {
        logDebug(
            "[KeldoDLL] KeldoDllPrivateFunction::addCacheFile: KeldoDllPrivateFunction::update_view_file cache file (%s) ignored.",
            path);
        return ERROR_SUCCESS;
    }

    const Tree tree = cache.forUpkeep();
    Opened record = createCacheRecord(tree, path);
    // The second try comes only after room was made, and there is no third; its error is then the
    // result.
    if (!record.ok() && makeRoomForCacheRecord(tree, path, record.result))
        record = createCacheRecord(tree, path);
    if (!record.ok())
        return record.result;

    const uint32_t result = update_view_file(&info, record.file);
    if (result != ERROR_SUCCESS) {
        logError(
            "[KeldoDLL] KeldoDllPrivateFunction::addCacheFile: KeldoDllPrivateFunction::update_view_file cache file(%s) failed = %d.",
            path, result);
    }
    return result;
}
