// The Linux records over the real file system: a records folder that is a link or another user's is
// refused and nothing in it is listed or deleted; a record is created new, 0600 in a 0700 folder,
// and only the file a write created is ever removed.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "programs_linux.h"
#include "record/hang_record.h"
#include "support_linux.h"
#include "util/strings.h"

namespace brisal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kRecordName = "sleep-1-20240705-140309.txt";

unsigned ModeOf(const fs::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::wstring Wide(const fs::path& path) {
    return FromNameBytes(path.string());
}

// The folder is refused with `error`: nothing in it is listed, and its record is not deleted.
void ExpectRefused(const fs::path& folder, int error) {
    HangRecordSystem& records = SystemHangRecords();
    EXPECT_EQ(records.MakeFolder(Wide(folder)), static_cast<std::uint32_t>(error));
    EXPECT_TRUE(records.FileNames(Wide(folder)).empty());
    EXPECT_EQ(records.Delete(Wide(folder / kRecordName)), static_cast<std::uint32_t>(error));
}

// A folder elsewhere holding a file named like a record, and the records folder as a link to it.
TEST(HangRecordsLinux, AFolderThatIsALinkIsRefusedAndNothingThroughItIsListedOrDeleted) {
    test::TempFolder temp;
    const fs::path elsewhere = temp / "elsewhere";
    fs::create_directory(elsewhere);
    test::WriteFile(elsewhere / kRecordName, "someone else's");
    const fs::path folder = temp / "brisal-dumps";
    fs::create_directory_symlink(elsewhere, folder);

    ExpectRefused(folder, ELOOP);
    EXPECT_EQ(test::ReadFile(elsewhere / kRecordName), "someone else's");
}

TEST(HangRecordsLinux, AFolderThatAnotherUserOwnsIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "not root: a folder of another user needs root to make";
    }
    test::TempFolder temp;
    const fs::path folder = temp / "brisal-dumps";
    fs::create_directory(folder);
    test::WriteFile(folder / kRecordName, "theirs");
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);

    ExpectRefused(folder, EACCES);
    EXPECT_EQ(test::ReadFile(folder / kRecordName), "theirs");
}

// The folders made on the way are this user's alone, and so is one an older brisal made 0755.
TEST(HangRecordsLinux, TheFoldersAreTheUsersAlone) {
    test::TempFolder temp;
    HangRecordSystem& records = SystemHangRecords();
    const fs::path made = temp / "Ostrand" / "brisal-dumps";
    ASSERT_EQ(records.MakeFolder(Wide(made)), 0u);
    EXPECT_EQ(ModeOf(temp / "Ostrand"), 0700u);
    EXPECT_EQ(ModeOf(made), 0700u);

    const fs::path older = temp / "older-dumps";
    fs::create_directory(older);
    ASSERT_EQ(chmod(older.c_str(), 0755), 0);
    ASSERT_EQ(records.MakeFolder(Wide(older)), 0u);
    EXPECT_EQ(ModeOf(older), 0700u);
}

// A record of a sleeping program: created 0600; a path that exists already, a file or a link, is
// refused and left as it was; the created file is removed only while the path is still that file.
TEST(HangRecordsLinux, ARecordIsCreatedNewForItsUserAloneAndOnlyItIsEverRemoved) {
    test::TempFolder temp;
    const fs::path folder = temp / "brisal-dumps";
    HangRecordSystem& records = SystemHangRecords();
    ASSERT_EQ(records.MakeFolder(Wide(folder)), 0u);
    test::Child sleeper("/bin/sleep", {"30"});
    ASSERT_TRUE(sleeper);
    HangTarget target{
        static_cast<std::uint32_t>(sleeper.Pid()), L"sleep", 0, {2024, 7, 5, 14, 3, 9, 0}, 0, std::nullopt};
    const auto never = [] { return false; };

    const fs::path path = folder / kRecordName;
    const HangRecordOutcome written = records.Write(target, Wide(path), 10s, never);
    ASSERT_EQ(written.result, HangRecordOutcome::Result::Written) << written.error;
    ASSERT_TRUE(written.created);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_NE(test::ReadFile(path).find("Hang record of process"), std::string::npos);

    // Replaced by another file meanwhile: the other file stays.
    test::WriteFile(temp / "another", "another");
    fs::rename(temp / "another", path);
    EXPECT_NE(records.DeleteCreated(Wide(path), *written.created), 0u);
    EXPECT_EQ(test::ReadFile(path), "another");
    fs::remove(path);

    const fs::path target2 = temp / "elsewhere.txt";
    test::WriteFile(target2, "elsewhere");
    struct Case {
        const char* what;
        fs::path path;
        bool link;
    };
    for (const Case& c : {Case{"a file", folder / "planted.txt", false}, Case{"a link", folder / "linked.txt", true}}) {
        SCOPED_TRACE(c.what);
        if (c.link) {
            fs::create_symlink(target2, c.path);
        } else {
            test::WriteFile(c.path, "planted");
        }
        const HangRecordOutcome refused = records.Write(target, Wide(c.path), 10s, never);
        EXPECT_EQ(refused.result, HangRecordOutcome::Result::Failed);
        EXPECT_EQ(refused.error, static_cast<std::uint32_t>(EEXIST));
        EXPECT_FALSE(refused.created);
        EXPECT_EQ(test::ReadFile(c.path), c.link ? "elsewhere" : "planted");
    }

    const HangRecordOutcome again = records.Write(target, Wide(path), 10s, never);
    ASSERT_TRUE(again.created);
    EXPECT_EQ(records.DeleteCreated(Wide(path), *again.created), 0u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

}  // namespace
}  // namespace brisal
