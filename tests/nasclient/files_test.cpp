// What the NAS client promises about the files of a served folder.

#include "dkstrings.h"
#include "support/nasfiles.h"

#include "tree.h"

#include <cstring>

#include <sys/mount.h>
#include <sys/stat.h>

using namespace testing;
using Dravik::toUtf8;
namespace fs = std::filesystem;

namespace {

/// A disk of its own, mounted on a folder while it lives, unless the system refuses.
class MountedDisk
{
public:
    // Members are initialised in the order of their declaration, so the mount comes before errno
    // is read. Declaring m_refusal above m_isMounted would break this.
    explicit MountedDisk(const fs::path &at)
        : m_at(at), m_isMounted(::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64m") == 0),
          m_refusal(m_isMounted ? "" : std::strerror(errno))
    {}
    // A copy would unmount the same folder a second time.
    MountedDisk(const MountedDisk &) = delete;
    ~MountedDisk()
    {
        // MNT_DETACH lets the unmount go through even while something on the disk is still in use.
        if (m_isMounted)
            ::umount2(m_at.c_str(), MNT_DETACH);
    }

    bool isMounted() const { return m_isMounted; }
    /// Why it is not mounted.
    const std::string &refusal() const { return m_refusal; }

private:
    fs::path m_at;
    bool m_isMounted;
    std::string m_refusal;
};

/// Every name in the folder on the disk, those that no listing shows too.
std::vector<std::string> namesOnDisk(const Folder &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder.path()))
        names.push_back(entry.path().filename());
    return names;
}

// Every test starts with an old "file" on the NAS and a newer one of 2.5 MiB in the local folder,
// so an upload has something to replace and a failed one something to leave alone.
class ServedFiles : public NasFiles
{
protected:
    ServedFiles()
    {
        local.write("file", content, kLongAgo + 1);
        site.write("file", "old", kLongAgo);
    }

    // The time is checked too, so a file that was rewritten with the same text would still be
    // noticed.
    void expectTheOldFileAlone() const
    {
        EXPECT_TRUE(site.contents() == (Contents{{"file", "old"}}));
        EXPECT_EQ(site.time("file"), kLongAgo);
    }

    /// The files below the served folder, hidden ones too.
    int filesOnDisk() const
    {
        // The walk starts above the share and enters hidden folders, so staged data counts as a
        // file: 2 while a new version of "file" is on its way, 1 once it is in place.
        return int(std::ranges::count_if(fs::recursive_directory_iterator(nas.top.path()),
                                         [](const auto &item) { return item.is_regular_file(); }));
    }

    const std::string content = patternOf(5 * kMiB / 2);
    // The position in this array is what the traces print: 0 whole, 1 upload-and-move, 2
    // resumable. The last empties the id first, so each run is a new upload and not the rest of an
    // earlier one.
    const std::function<uint32_t()> kUploads[3] = {
        [this] { return uploadWhole("file"); },
        [this] { return uploadAndMove("file"); },
        [this] {
            uploadId[0] = L'\0';
            return uploadResumably("file");
        },
    };
    /// Deletes "folder" plainly, and checked against what it is.
    const std::function<uint32_t()> kFolderDeletes[2] = {
        [this] {
            return MelkoDeleteFileByPath(connection, site.at("folder").c_str(), false, {}, {});
        },
        [this] {
            // The folder gets the very time that the delete then expects, so the check finds it
            // unchanged.
            site.setTime("folder", kLongAgo);
            return MelkoDeleteFileByPathWithCheckProfile(connection, site.at("folder").c_str(),
                                                         kLongAgo, 0, true, {}, {});
        },
    };
};

TEST_F(ServedFiles, AnUploadUnderWayShowsInNoListing)
{
    // These checks run inside the progress callback, when part of the data has been sent. Readers
    // must still get the old version, and neither the folder nor the share above it may show the
    // staged data.
    watcher.onceUnderWay = [&] {
        EXPECT_THAT(listFolder(connection, site.at()).names, ElementsAre("file"));
        const NasConnection share(nas.url());
        EXPECT_THAT(listFolder(share, nas.url()).names, ElementsAre("sync/"));
        EXPECT_EQ(site.read("file"), "old");
        EXPECT_EQ(filesOnDisk(), 2);
        return PROGRESS_CONTINUE;
    };
    for (const auto &upload : kUploads) {
        // The route before has replaced the file, so the old version is put back.
        site.write("file", "old");
        EXPECT_EQ(upload(), ERROR_SUCCESS);
        EXPECT_EQ(filesOnDisk(), 1);
    }
}

TEST_F(ServedFiles, AUsersKeldoIsTheirsAndKeptUploadsStayOutOfReach)
{
    // Uploads into the top of the share are staged right there.
    const NasConnection shareConnection(nas.url());
    const Site share(nas.share, nas.url(), shareConnection);
    // This is a user's own file, whose name must neither clash with the staging of uploads nor be
    // hidden from listings.
    share.write(".keldo", "mine");
    cancelUnderWay();
    ASSERT_EQ(uploadResumablyTo(share, "file"), ERROR_RETRY);
    carryOn();
    const std::wstring id = uploadId;

    EXPECT_THAT(listFolder(shareConnection, share.at()).names, ElementsAre(".keldo", "sync/"));
    // Each of these places, the top of the share being the last, is tried with the id appended,
    // and a request must not find the kept data there.
    for (const std::string folder : {".keldo/.uploads/", ".keldo-uploads/", ""}) {
        EXPECT_FALSE(MelkoIsPathPresent(shareConnection, MELKO_PATH_FLAG_FULL_PATH,
                                        share.at(folder + toUtf8(id)).c_str(), false, {}, {}));
    }
    EXPECT_EQ(MelkoDeleteFileByPath(shareConnection, share.at(".keldo").c_str(), false, {}, {}),
              ERROR_SUCCESS);
    share.write(".keldo/theirs", "");
    {
        // The block ends the life of this handle before the moved folder is listed and deleted.
        Opened theirs(shareConnection, share.at(".keldo"), kFolder);
        EXPECT_EQ(MelkoMoveFileToPath(&theirs.handle, shareConnection, share.at("moved").c_str(), 0,
                                      false, {}, {}),
                  ERROR_SUCCESS);
    }
    EXPECT_THAT(listFolder(shareConnection, share.at("moved")).names, ElementsAre("theirs"));
    EXPECT_EQ(MelkoDeleteFileByPath(shareConnection, share.at("moved").c_str(), false, {}, {}),
              ERROR_SUCCESS);

    // The id is still that of the interrupted upload. It goes on from 1 MiB, so neither deleting
    // nor moving the user's .keldo took the kept data along.
    EXPECT_EQ(uploadResumablyTo(share, "file", kMiB), ERROR_SUCCESS);
    EXPECT_EQ(watcher.calls.front().totalTransferred, kMiB) << "the kept part was still there";
    EXPECT_TRUE(share.read("file") == content);
}

TEST_F(ServedFiles, AnUploadThatIsStoppedLeavesTheOldFile)
{
    // The callback asks to stop in two ways, the cancel flag goes up, the server goes away, or the
    // source gets other bytes of the same length. Each strikes once while an upload is under way.
    const std::function<uint32_t()> kMishaps[] = {
        [] { return PROGRESS_CANCEL; },
        [] { return PROGRESS_STOP; },
        [&] { return cancel = true, PROGRESS_CONTINUE; },
        [&] { return nas.stop(), PROGRESS_CONTINUE; },
        [&] { return local.write("file", patternOf(content.size(), 2)), PROGRESS_CONTINUE; },
    };
    for (const auto &upload : kUploads) {
        for (const auto &mishap : kMishaps) {
            SCOPED_TRACE(PrintToString(std::pair(&upload - kUploads, &mishap - kMishaps)));
            // The last mishap writes the source anew, so its time is set again for the next round.
            local.setTime("file", kLongAgo + 1);
            watcher.onceUnderWay = mishap;
            const uint32_t result = upload();
            EXPECT_NE(result, ERROR_SUCCESS);
            // One call comes at the start and one after the first piece, where the mishap strikes,
            // and none may follow.
            EXPECT_THAT(watcher.calls, SizeIs(2));
            carryOn();
            nas.serve();

            // ERROR_RETRY means that a chunked upload kept its data on purpose. It has to be
            // dropped before the files are counted, or there would be two.
            if (result == ERROR_RETRY)
                MelkoDeleteChunkFile(connection, site.at("file").c_str(), uploadId, {}, {});
            EXPECT_EQ(filesOnDisk(), 1);
            EXPECT_EQ(site.read("file"), "old");
        }
    }
}

TEST_F(ServedFiles, SoDoesOneThatFindsNoRoom)
{
    const FullDisk full(kMiB);
    EXPECT_EQ(uploadWhole("file"), ERROR_DISK_FULL);
    // With a conflict name the new data would go beside the old file, so neither name may show a
    // trace of it.
    EXPECT_EQ(uploadAndMove("file", L"conflict"), ERROR_DISK_FULL);
    expectTheOldFileAlone();
    EXPECT_EQ(filesOnDisk(), 1);
}

TEST_F(ServedFiles, AConflictNameMustBeAFreeNameInTheSameFolder)
{
    // The names lead out of the folder, belong to the old file, mean the parent folder, or are
    // longer than the 255 bytes that Linux file systems commonly allow.
    for (const std::wstring &name : {std::wstring(L"../out"), std::wstring(L"file"),
                                     std::wstring(L".."), std::wstring(300, L'x')}) {
        EXPECT_NE(uploadAndMove("file", name.c_str()), ERROR_SUCCESS);
        expectTheOldFileAlone();
    }

    // The name is still free when the first upload begins and is taken while the data is on its
    // way, so a check at the start alone would overwrite the other file.
    watcher.onceUnderWay = [&] { return site.write("taken", "theirs"), PROGRESS_CONTINUE; };
    EXPECT_EQ(uploadAndMove("file", L"taken"), MELKO_ERROR_UPLOAD_FAILED);
    EXPECT_EQ(uploadResumably("file", 0, L"taken"), MELKO_ERROR_UPLOAD_FAILED);
    EXPECT_EQ(site.read("file"), "old");
    EXPECT_EQ(site.read("taken"), "theirs");
}

TEST_F(ServedFiles, AnUploadSaysWhatIsWrongWithItsPlace)
{
    // The folder "missing" exists only locally. "folder" is a plain file here but a folder with
    // contents on the NAS, and an upload must neither replace it nor move it aside.
    local.write("missing/file", "");
    local.write("folder", "");
    site.write("folder/inner", "kept");
    EXPECT_EQ(uploadAndMove("missing/file"), MELKO_ERROR_UPLOAD_FOLDER_NOT_FOUND);
    EXPECT_EQ(uploadAndMove("folder", L"aside"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(site.read("folder/inner"), "kept");
}

TEST_F(ServedFiles, ANewVersionIsAsPrivateAsTheOld)
{
    // The new version arrives as staged data rather than in the old file, so the narrow mode has
    // to be carried over to it.
    site.setMode("file", 0600);
    EXPECT_EQ(uploadAndMove("file"), ERROR_SUCCESS);
    EXPECT_EQ(fs::status(site.path("file")).permissions(), fs::perms(0600));
}

TEST_F(ServedFiles, AShareThatMayNotBeWrittenStagesFurtherDown)
{
    const Opened source(nullptr, local.widePath("file"));
    // Mode bits do not hold back root, so taking the write permission from the share has an effect
    // only with ordinary rights. The source is opened before that.
    const Unprivileged user(nas.top);
    // Nothing can be created at the top of the share now, while the folder below it can still be
    // written to, so the staging has to happen there.
    nas.share.setMode("", 0555);
    EXPECT_EQ(MelkoCopyFileToPath(source, connection, site.at("file").c_str(), {}, {}, {}, 0, false,
                                  {}, {}),
              ERROR_SUCCESS);
    nas.share.setMode("", 0755);
    EXPECT_TRUE(site.read("file") == content);
    EXPECT_THAT(listFolder(connection, site.at()).names, ElementsAre("file"));
}

TEST_F(ServedFiles, AnUploadOntoAnotherDiskLeavesItsFolderAsItWas)
{
    site.makeFolder("disk");
    // A rename cannot cross from one file system to another, so data staged at the top of the
    // share could not simply be moved into place on this disk.
    const MountedDisk disk(site.path("disk"));
    if (!disk.isMounted())
        GTEST_SKIP() << "no disk can be mounted here: " << disk.refusal();
    local.write("disk/folder/file", content, kLongAgo + 1);
    const std::function<uint32_t()> kUploadsOntoTheDisk[] = {
        [this] { return uploadWhole("disk/folder/file"); },
        [this] { return uploadAndMove("disk/folder/file"); },
        [this] {
            uploadId[0] = L'\0';
            return uploadResumably("disk/folder/file");
        },
    };

    for (const auto &upload : kUploadsOntoTheDisk) {
        SCOPED_TRACE(&upload - kUploadsOntoTheDisk);
        // Each round ends by deleting the folder, so the next one has to make it again.
        site.makeFolder("disk/folder");
        EXPECT_EQ(upload(), ERROR_SUCCESS);
        EXPECT_TRUE(site.read("disk/folder/file") == content);
        // The names are read from the disk itself because a listing could hide a staging folder
        // left beside the file.
        EXPECT_THAT(namesOnDisk(site.subfolder("disk/folder")), ElementsAre("file"));
        EXPECT_EQ(MelkoDeleteFileByPath(connection, site.at("disk/folder").c_str(), false, {}, {}),
                  ERROR_SUCCESS);
        EXPECT_FALSE(site.has("disk/folder"));
    }
}

TEST_F(ServedFiles, AFolderGoesWithAnEmptyStagingFolderButNotWithAKeptUpload)
{
    const std::string staging = "folder/" + NasClient::kStagingFolder;
    const std::function<uint32_t()> kDeletes[] = {
        kFolderDeletes[0],
        kFolderDeletes[1],
        [&] {
            // Changed since it was looked at, and so removed only when it is empty.
            return MelkoDeleteFileByPathWithCheckProfile(connection, site.at("folder").c_str(),
                                                         kLongAgo - 1, 0, true, {}, {});
        },
    };
    // Each way of deleting is tried twice: with an empty staging folder, which must not stand in
    // its way, and then with a kept upload inside, which must stop it.
    for (const auto &remove : kDeletes) {
        SCOPED_TRACE(&remove - kDeletes);
        site.makeFolder(staging);
        EXPECT_EQ(remove(), ERROR_SUCCESS);
        EXPECT_FALSE(site.has("folder"));

        site.write(staging + "/0123456789abcdef0123456789abcdef", "kept");
        EXPECT_NE(remove(), ERROR_SUCCESS);
        EXPECT_EQ(site.read(staging + "/0123456789abcdef0123456789abcdef"), "kept");
        site.remove("folder");
    }
}

TEST_F(ServedFiles, AllOfAnInterruptedUploadIsInTheFolder)
{
    cancelUnderWay();
    ASSERT_EQ(uploadResumably("file"), ERROR_RETRY);
    carryOn();

    // A copy shares with it what another process would: the disk.
    const NasTree twin;
    // The copy starts at the top of the served tree, so it takes the hidden staging data along.
    fs::copy(nas.top.path(), twin.nas.top.path(), fs::copy_options::recursive);
    // The twin's server has not seen this upload begin, yet it goes on from 1 MiB with the same
    // id. Anything kept only in the memory of the first one would be lacking here.
    EXPECT_EQ(uploadResumablyTo(twin.site, "file", kMiB), ERROR_SUCCESS);
    EXPECT_EQ(watcher.calls.front().totalTransferred, kMiB);
    EXPECT_TRUE(twin.site.read("file") == content);

    // Empties the record, so that the first call found below belongs to the next upload.
    watcher = {};
    // The caller says 2 MiB but only 1 MiB is held. Starting at 2 MiB would leave a gap, so the
    // upload goes back to 1 MiB.
    EXPECT_EQ(uploadResumably("file", 2 * kMiB), ERROR_SUCCESS) << "from an offset too far on";
    EXPECT_EQ(watcher.calls.front().totalTransferred, kMiB);
    EXPECT_TRUE(site.read("file") == content);
}

TEST_F(ServedFiles, AnUploadIdNamesNothingOutsideTheStagingPlace)
{
    cancelUnderWay();
    ASSERT_EQ(uploadResumably("file"), ERROR_RETRY);
    carryOn();
    local.write("other", "other");

    // Repeated slashes count as one in a path, so this still leads to "../../file". It has 6 + 22
    // + 4 = 32 characters, as many as the staged name in the test of folder deletion, so a look at
    // the length alone would not turn it away.
    const std::wstring padded = L"../../" + std::wstring(22, L'/') + L"file";
    for (const std::wstring &id : {std::wstring(L"../../file"), padded, site.widePath("file")}) {
        Dravik::copyToField(uploadId, id);
        EXPECT_EQ(heldSize(), -1);
        EXPECT_NE(MelkoDeleteChunkFile(connection, site.at("file").c_str(), uploadId, {}, {}), 0u);
        // If the id were followed as a path, this upload would write into the served "file", which
        // is why that file is read afterwards.
        EXPECT_NE(uploadResumably("other"), ERROR_SUCCESS);
        EXPECT_EQ(site.read("file"), "old");
    }
}

TEST_F(ServedFiles, ADownloadYieldsNoMixtureOfTwoVersions)
{
    site.write("file", content, kLongAgo);
    watcher.onceUnderWay = [&] {
        // The second version has the length of the first, so comparing sizes would not reveal the
        // change.
        site.write("file", patternOf(content.size(), 2));
        return PROGRESS_CONTINUE;
    };
    EXPECT_EQ(MelkoCopyFileToPath(open("file"), nullptr, local.widePath("copy").c_str(),
                                  Watcher::routine, &watcher, {}, 0, false, {}, {}),
              ERROR_INVALID_DATA);
}

TEST_F(ServedFiles, WhatCannotBeLookedAtIsNeitherAbsentNorEmpty)
{
    site.write("closed/inner", "");
    site.write("unreadable/inner", "");
    site.write("unsearchable/inner", "");
    site.link("link", "closed");
    ::mkfifo(site.path("pipe").c_str(), 0644);
    // Root could look into all of these folders whatever their modes, so ordinary rights are
    // needed for the denials below.
    const Unprivileged user(nas.top);
    // Mode 0 allows nothing, 0111 allows passing through but not listing, and 0444 allows reading
    // the names but not looking at what they stand for. None of them may pass for an empty folder.
    const std::pair<const char *, unsigned> kModes[] = {
        {"closed", 0}, {"unreadable", 0111}, {"unsearchable", 0444}};

    for (const auto &[name, mode] : kModes) {
        site.setMode(name, mode);
        EXPECT_EQ(listFolder(connection, site.at(name)).end, ERROR_ACCESS_DENIED) << name;
    }
    // "closed/missing/deeper" does not exist, but that cannot be known from outside a closed
    // folder, so the answer is a denial and not that it is missing.
    for (const char *name : {"closed/inner", "closed/missing/deeper", "link", "link/inner", "pipe"})
        EXPECT_EQ(open(name).result, ERROR_ACCESS_DENIED) << name;
    EXPECT_EQ(MelkoDeleteFileByPath(connection, site.at("closed").c_str(), false, {}, {}),
              ERROR_ACCESS_DENIED);
    for (const auto &[name, mode] : kModes)
        site.setMode(name, 0755);
}

TEST_F(ServedFiles, AFolderThatHoldsWhatNoRequestNamesIsNotDeletedAtAll)
{
    // These are a link to a file, a link to nothing, a pipe and a name with a backslash. A client
    // could not know from a listing that they would be lost with the folder.
    const std::pair<const char *, std::function<void(const std::string &)>> kUnlisted[] = {
        {"link", [&](const std::string &path) { site.link(path, site.path("file")); }},
        {"gone", [&](const std::string &path) { site.link(path, site.path("nothing")); }},
        {"fifo", [&](const std::string &path) { ::mkfifo(site.path(path).c_str(), 0600); }},
        // No request can name it: a backslash reads as a separator.
        {"back\\slash", [&](const std::string &path) { site.write(path, "theirs"); }},
    };
    const auto &kDeletes = kFolderDeletes;
    site.write("folder/listed", "synchronised");
    site.write("folder/deep/deeper/listed", "synchronised");

    for (const auto &[name, make] : kUnlisted) {
        // The obstacle lies once at the top and once two levels further down, where a delete that
        // removes things as it goes would meet it too late.
        for (const std::string place : {"folder/", "folder/deep/deeper/"}) {
            make(place + name);
            // The contents are compared before and after, since a refusal must come before any of
            // the listed files is gone.
            const Contents before = site.contents();
            for (const auto &remove : kDeletes) {
                EXPECT_EQ(remove(), ERROR_ACCESS_DENIED) << place << name;
                EXPECT_EQ(site.contents(), before) << place << name;
            }
            site.remove(place + name);
        }
    }
    // With the obstacles removed the same folder can be deleted, so it was they that prevented it.
    EXPECT_EQ(kDeletes[0](), ERROR_SUCCESS);
    expectTheOldFileAlone();
}

TEST_F(ServedFiles, NoRequestMakesOrRemovesAShare)
{
    // This connection starts above the shares, where a first path component names a share and not
    // a folder.
    const NasConnection top(nas.url(""));
    // OPEN_ALWAYS would create what is missing, and here that would include the share "New"
    // itself.
    EXPECT_EQ(Opened(top, nas.url("New/folder"), {FILE_LIST_DIRECTORY, OPEN_ALWAYS}).result,
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(MelkoDeleteFileByPath(top, nas.url().c_str(), false, {}, {}), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(nas.top.has("New"));
    expectTheOldFileAlone();
}

} // namespace
