#include "fixture.h"

#include "dkstrings.h"

#include <algorithm>
#include <array>

using Dravik::textOf;

namespace {

#define STATE(name)                                                                                \
    {                                                                                              \
        TOLVA_STATE_##name, #name                                                                  \
    }
const std::map<uint32_t, std::string> kStateNames = {
    STATE(JOB_BEGIN),
    STATE(JOB_END),
    STATE(CALC_BEGIN),
    STATE(CALC_END),
    STATE(CALC_ENTER_DIR),
    STATE(CALC_FILE_BEGIN),
    STATE(CALC_FILE_END),
    STATE(COPY_BEGIN),
    STATE(COPY_END),
    STATE(COPY_ENTER_DIR),
    STATE(COPY_LEAVE_DIR),
    STATE(COPY_FILE_BEGIN),
    STATE(COPY_FILE_PROGRESS),
    STATE(COPY_FILE_END),
    STATE(CREATE_DIR_BEGIN),
    STATE(CREATE_DIR_END),
    STATE(CREATE_DIR_PROGRESS),
    STATE(SCAN_BEGIN),
    STATE(SCAN_END),
    STATE(SCAN_ENTER_DIR),
    STATE(SCAN_LEAVE_DIR),
    STATE(SCAN_FILE_BEGIN),
    STATE(SCAN_FILE_END),
    STATE(REMOVE_DIR_BEGIN),
    STATE(REMOVE_DIR_END),
    STATE(REMOVE_FILE_BEGIN),
    STATE(REMOVE_FILE_END),
    STATE(DELETE_DIR_BEGIN),
    STATE(DELETE_DIR_END),
    STATE(DELETE_DIR_FOUND_DIR),
    STATE(DELETE_DIR_FOUND_FILE),
    STATE(RENAME_DIR_BEGIN),
    STATE(RENAME_DIR_END),
    STATE(RENAME_OLD_DIR_BEGIN),
    STATE(RENAME_OLD_DIR_END),
    STATE(RENAME_FILE_BEGIN),
    STATE(RENAME_FILE_END),
    STATE(RENAME_OLD_FILE_BEGIN),
    STATE(RENAME_OLD_FILE_END),
    STATE(MOVE_DIR_BEGIN),
    STATE(MOVE_DIR_END),
    STATE(MOVE_OLD_DIR_BEGIN),
    STATE(MOVE_OLD_DIR_END),
    STATE(RENAME_COPY_BEGIN),
    STATE(VIEW_INVALID),
    STATE(DEST_CACHE_INVALID),
    STATE(BEFORE_DEST_CHANGE),
};
#undef STATE

bool entersFolder(uint32_t state)
{
    return state == TOLVA_STATE_CALC_ENTER_DIR || state == TOLVA_STATE_COPY_ENTER_DIR
           || state == TOLVA_STATE_SCAN_ENTER_DIR || state == TOLVA_STATE_REMOVE_DIR_BEGIN
           || state == TOLVA_STATE_RENAME_DIR_BEGIN;
}

std::wstring copyOf(const wchar_t *path)
{
    return std::wstring(textOf(path));
}

} // namespace

std::string recordOf(int64_t size, int64_t time)
{
    const int64_t ticks = time * 10'000'000 + 116'444'736'000'000'000;
    return "FileSize=" + std::to_string(size) + "\tMT_H=" + std::to_string(int32_t(ticks >> 32))
           + "\tMT_L=" + std::to_string(int32_t(ticks)) + '\t';
}

SyncTest::SyncTest()
    : source(base.subfolder("source")), view(base.subfolder("view")), dest(base.subfolder("dest")),
      sourceCache(base.subfolder("source-cache")), destCache(base.subfolder("dest-cache"))
{
    connect(sourceCache);
    connect(destCache);
}

void SyncTest::connect(Site &site)
{
    site.connection = m_connections.emplace_back(site.root);
}

NasTree &SyncTest::putOnNas(Site &site)
{
    NasTree &tree = m_nasTrees.emplace_back(base.path());
    std::filesystem::rename(site.path(), tree.site.path());
    site = tree.site;
    return tree;
}

HANDLE SyncTest::createJob(const JobOptions &options)
{
    m_options = options;
    reports.clear();

    const std::string suffix = options.flags & TOLVA_JOB_DIRECTORY ? "" : kViewSuffix;
    const auto pathsOf = [&](const std::string &name) {
        return std::array{source.at(name), view.at(name + suffix), dest.at(name),
                          options.sourceCache ? sourceCache.at(name) : L"",
                          options.destCache ? destCache.at(name) : L""};
    };
    const auto tempOf = [&](const Site &site) {
        return options.tempFolders ? site.at(kTempFolder) : L"";
    };
    const auto now = pathsOf(options.name), old = pathsOf(options.oldName);

    HANDLE job = nullptr;
    EXPECT_EQ(TolvaCreateJob(
                  &job, L"test", now[0].c_str(), now[1].c_str(), now[2].c_str(), now[3].c_str(),
                  now[4].c_str(), old[0].c_str(), old[1].c_str(), old[2].c_str(), old[3].c_str(),
                  old[4].c_str(), wide(kViewSuffix).c_str(), tempOf(source).c_str(),
                  tempOf(dest).c_str(), options.resumeThresholdMiB, options.flags, options.maxDepth,
                  options.maxFileSize, options.reserveBytes, options.callback ? callback : nullptr,
                  this, source.connection, view.connection, dest.connection, sourceCache.connection,
                  destCache.connection, false, wide(options.extra).c_str(),
                  wide(kConflictTag).c_str()),
              ERROR_SUCCESS);
    return job;
}

void SyncTest::run(const JobOptions &options)
{
    const HANDLE job = createJob(options);
    EXPECT_EQ(TolvaExecuteJob(job), ERROR_SUCCESS);
    TolvaCloseJob(job);
}

void SyncTest::on(uint32_t state, Script script)
{
    m_scripts.emplace_back(state, std::move(script));
}

void SyncTest::answer(uint32_t state, std::string name, TOLVA_PROGRESS answer, int times)
{
    on(state, [=](Call &call) mutable {
        if (call.name == name && times-- > 0)
            call.answer = answer;
    });
}

std::vector<Report> SyncTest::reportsOf(uint32_t state) const
{
    std::vector<Report> found;
    std::ranges::copy_if(reports, std::back_inserter(found),
                         [&](const Report &report) { return report.state == state; });
    return found;
}

Report SyncTest::last(uint32_t state, std::string_view name) const
{
    for (auto report = reports.rbegin(); report != reports.rend(); ++report) {
        if (report->state == state && report->name == name)
            return *report;
    }
    throw std::runtime_error("no " + kStateNames.at(state) + " of " + std::string(name) + " in "
                             + testing::PrintToString(story()));
}

SyncTest::Lines SyncTest::story(std::initializer_list<uint32_t> states) const
{
    Lines lines;
    for (const Report &report : reports) {
        if (states.size() > 0 && std::ranges::count(states, report.state) == 0)
            continue;
        std::string &line = lines.emplace_back(kStateNames.at(report.state));
        if (!report.name.empty())
            line += ' ' + report.name;
        if (report.status != ERROR_SUCCESS)
            line +=
                report.status == TOLVA_STATUS_NONE ? " none" : ' ' + std::to_string(report.status);
    }
    return lines;
}

SyncTest::Lines SyncTest::copied() const
{
    Lines names;
    for (const Report &report : reportsOf(TOLVA_STATE_COPY_FILE_END)) {
        if (report.status == ERROR_SUCCESS && report.updateType != TOLVA_UPDATE_NONE)
            names.push_back(report.name);
    }
    return names;
}

std::optional<std::string> SyncTest::viewRecord(const std::string &name) const
{
    return view.read(name + kViewSuffix);
}

SyncTest::Contents SyncTest::filesOf(const Folder &folder)
{
    Contents contents = folder.contents();
    std::erase_if(contents,
                  [](const auto &item) { return item.first.find(".keldo/") != std::string::npos; });
    return contents;
}

const Site *SyncTest::siteOf(std::wstring_view path) const
{
    for (const Site *site : {&source, &view, &dest, &sourceCache, &destCache}) {
        if (site->nameOf(path))
            return site;
    }
    return nullptr;
}

std::string SyncTest::nameOf(std::wstring_view path) const
{
    const Site *const site = siteOf(path);
    return site ? *site->nameOf(path) : Dravik::toUtf8(path);
}

/// Points each buffer, within the tree it names, at the walked folder.
void SyncTest::keepPathContract(Call &call) const
{
    // A replay with profile checks walks a cache in place of its tree.
    const bool byProfile = m_options.flags & TOLVA_SUPPORT_CHECK_PROFILE;
    if (byProfile && m_options.destCache && call.state == TOLVA_STATE_REMOVE_DIR_BEGIN)
        call.name = nameOf(call.destCache);
    if (byProfile && m_options.sourceCache && call.state == TOLVA_STATE_RENAME_DIR_BEGIN)
        call.name = nameOf(call.srcCache);

    for (wchar_t *buffer : {call.srcBuffer, call.viewBuffer, call.destBuffer, call.srcCacheBuffer,
                            call.destCacheBuffer}) {
        const Site *const site = siteOf(textOf(buffer));
        if (site && site->nameOf(buffer) != call.name)
            buffer[site->at(call.name).copy(buffer, TOLVA_MAX_PATH - 1)] = L'\0';
    }
}

TOLVA_PROGRESS SyncTest::callback(HANDLE job, void *context, uint32_t state, uint32_t status,
                                  uint32_t syncStatus, wchar_t *src, wchar_t *view, wchar_t *dest,
                                  wchar_t *srcCache, wchar_t *destCache, _PROGRESS_UPDATE *progress,
                                  uint32_t *direction, uint32_t *dirLevel,
                                  _RESUME_FILE_INFO *resume, _DELTA_FILE_INFO *delta,
                                  uint32_t updateType, bool *cancel, bool, bool moveAction,
                                  bool dirMoved, bool *dirCheckCase, uint32_t *speedDelay,
                                  _THUMBNAIL_INFO *thumbnails, _MULTI_PART_FILE_INFO *parts)
{
    SyncTest &test = *static_cast<SyncTest *>(context);
    Call call{{state, status, syncStatus, updateType, test.nameOf(textOf(src)), copyOf(src),
               copyOf(view), copyOf(dest), copyOf(srcCache), copyOf(destCache), *progress,
               moveAction, dirMoved},
              job,
              src,
              view,
              dest,
              srcCache,
              destCache,
              *direction,
              *dirLevel,
              *speedDelay,
              *cancel,
              *dirCheckCase,
              *resume,
              *delta,
              *thumbnails,
              *parts};

    if (state == TOLVA_STATE_JOB_BEGIN)
        *direction = test.m_options.direction;
    if (entersFolder(state))
        test.keepPathContract(call);
    test.reports.push_back(call);
    for (const auto &[scriptedState, script] : test.m_scripts) {
        if (scriptedState == state || scriptedState == kEveryState)
            script(call);
    }
    return call.answer;
}
