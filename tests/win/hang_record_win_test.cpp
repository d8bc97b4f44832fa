// The Windows records over the real file system: a records folder that is a link is refused and
// nothing in it is listed, deleted or written; a minidump is created new with an access list of its
// user, the system and the administrators alone; only the file a write created is ever removed; a
// process opened by number that started after its first unanswered probe is not recorded.

#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "record/hang_record.h"
#include "record/hang_record_access_win.h"
#include "support/test_support_win.h"
#include "util/system_dll_win.h"

namespace brisal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ReadBytes;
using test::WriteBytes;

constexpr const wchar_t* kRecordName = L"Brisal-1-20240705-140309.dmp";

class HangRecordsWin : public testing::Test {
  protected:
    void SetUp() override {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::temp_directory_path() / (L"brisal-records-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                               fs::path(test->name()).wstring());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override;

    // This process, recorded as the hung one, with the time of its first unanswered probe.
    static HangTarget Self(SystemHandle held, std::optional<SystemTime> since) {
        return {GetCurrentProcessId(), L"Brisal.exe", held, {2024, 7, 5, 14, 3, 9, 0}, 0, since};
    }
    static SystemTime UtcNow() {
        SYSTEMTIME now{};
        GetSystemTime(&now);
        return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
    }

    fs::path folder_;
    HangRecordSystem& records_ = SystemHangRecords();
    const std::function<bool()> never_ = [] { return false; };
};

// The Unix name of a path under wine; empty elsewhere.
std::wstring UnixName(const fs::path& path) {
    using ToUnixFn = char*(CDECL*)(const wchar_t*);
    const auto toUnix = LookupFunction<ToUnixFn>(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    char* name = toUnix != nullptr ? toUnix(path.c_str()) : nullptr;
    if (name == nullptr) {
        return {};
    }
    std::wstring wide;
    for (const char* c = name; *c != 0; ++c) {
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    }
    HeapFree(GetProcessHeap(), 0, name);
    return wide;
}

// Runs a Unix program under wine and waits until `done` holds: wine never tells when a Unix
// program's process has ended.
bool RunUnix(const std::wstring& program, const std::wstring& arguments, const std::function<bool()>& done) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    std::wstring command = program + L" " + arguments;
    if (!CreateProcessW((L"Z:\\bin\\" + program).c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started)) {
        return false;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return test::WaitFor(done);
}

bool IsReparsePoint(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A link to a folder as the system makes them; under wine, whose CreateSymbolicLinkW makes nothing
// and which has no junctions, a Unix link made by ln, which wine shows as a reparse point.
bool MakeFolderLink(const fs::path& link, const fs::path& target) {
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) && IsReparsePoint(link)) {
        return true;
    }
    const std::wstring from = UnixName(target);
    const std::wstring to = UnixName(link);
    return !from.empty() && !to.empty() &&
           RunUnix(L"ln", L"-s \"" + from + L"\" \"" + to + L"\"", [&] { return IsReparsePoint(link); });
}

// Removed as a link, never through it; the folder's removal would follow it for ever.
bool RemoveFolderLink(const fs::path& link) {
    if (RemoveDirectoryW(link.c_str()) && GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return true;
    }
    const std::wstring name = UnixName(link);
    return !name.empty() && RunUnix(L"rm", L"-f \"" + name + L"\"",
                                    [&] { return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; });
}

// Links first, also when a test failed before it removed its own.
void HangRecordsWin::TearDown() {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder_, ignored)) {
        if (IsReparsePoint(entry.path())) {
            RemoveFolderLink(entry.path());
        }
    }
    fs::remove_all(folder_, ignored);
}

TEST_F(HangRecordsWin, AFolderThatIsALinkIsRefusedAndNothingThroughItIsListedOrDeleted) {
    const fs::path elsewhere = folder_ / L"elsewhere";
    fs::create_directory(elsewhere);
    ASSERT_TRUE(WriteBytes(elsewhere / kRecordName, "someone else's"));
    const fs::path link = folder_ / L"Brisal-dumps";
    ASSERT_TRUE(MakeFolderLink(link, elsewhere));

    EXPECT_EQ(records_.MakeFolder(link.wstring()), static_cast<std::uint32_t>(ERROR_CANT_RESOLVE_FILENAME));
    EXPECT_TRUE(records_.FileNames(link.wstring()).empty());
    EXPECT_EQ(records_.Delete((link / kRecordName).wstring()), static_cast<std::uint32_t>(ERROR_CANT_RESOLVE_FILENAME));
    EXPECT_EQ(ReadBytes(elsewhere / kRecordName), "someone else's");
    const HangRecordOutcome written = records_.Write(Self(1, std::nullopt), (link / L"new.dmp").wstring(), 60s, never_);
    EXPECT_EQ(written.result, HangRecordOutcome::Result::Failed);
    EXPECT_FALSE(fs::exists(elsewhere / L"new.dmp"));
    ASSERT_TRUE(RemoveFolderLink(link));
    EXPECT_EQ(ReadBytes(elsewhere / kRecordName), "someone else's");
}

// What the records are created with: a protected list of the user, the system and the
// administrators. Wine keeps a file's list as Unix modes, so the file shows only part of it.
TEST_F(HangRecordsWin, TheAccessListIsProtectedAndNamesTheUserTheSystemAndTheAdministratorsAlone) {
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        const std::wstring text = HangRecordAccessText(folder);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(
            ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
            << testing::PrintToString(text);
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(descriptor, &control, &revision);
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL dacl = nullptr;
        GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
        EXPECT_NE(control & SE_DACL_PROTECTED, 0);
        ASSERT_TRUE(present && dacl != nullptr);
        EXPECT_EQ(dacl->AceCount, 3);
        LocalFree(descriptor);
        for (const wchar_t* trustee : {L";;;SY)", L";;;BA)", L";;;S-1-5-21-"}) {
            EXPECT_NE(text.find(trustee), std::wstring::npos) << testing::PrintToString(text);
        }
    }
}

TEST_F(HangRecordsWin, ARecordIsCreatedNewForItsUserAloneAndOnlyItIsEverRemoved) {
    const fs::path folder = folder_ / L"Brisal-dumps";
    ASSERT_EQ(records_.MakeFolder(folder.wstring()), 0u);
    const fs::path path = folder / kRecordName;
    const HangRecordOutcome written = records_.Write(Self(1, std::nullopt), path.wstring(), 60s, never_);
    ASSERT_EQ(written.result, HangRecordOutcome::Result::Written) << written.error;
    ASSERT_TRUE(written.created);

    // As wine shows the list: the user and the system; nobody else, where a file made with the
    // default list lets everyone read it.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                    nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    wchar_t* text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                         nullptr);
    const std::wstring sddl = text != nullptr ? text : L"";
    LocalFree(text);
    LocalFree(descriptor);
    for (const wchar_t* other : {L";;;WD)", L";;;BU)", L";;;AU)", L";;;IU)"}) {
        EXPECT_EQ(sddl.find(other), std::wstring::npos) << testing::PrintToString(sddl);
    }
    EXPECT_NE(sddl.find(L"FA;;;S-1-5-21-"), std::wstring::npos) << testing::PrintToString(sddl);

    // Replaced by another file meanwhile: the other file stays.
    ASSERT_TRUE(WriteBytes(folder_ / L"another", "another"));
    ASSERT_TRUE(MoveFileExW((folder_ / L"another").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_NE(records_.DeleteCreated(path.wstring(), *written.created), 0u);
    EXPECT_EQ(ReadBytes(path), "another");

    // A path that exists is refused and left as it was.
    const HangRecordOutcome refused = records_.Write(Self(1, std::nullopt), path.wstring(), 60s, never_);
    EXPECT_EQ(refused.result, HangRecordOutcome::Result::Failed);
    EXPECT_EQ(refused.error, static_cast<std::uint32_t>(ERROR_FILE_EXISTS));
    EXPECT_FALSE(refused.created);
    EXPECT_EQ(ReadBytes(path), "another");

    ASSERT_TRUE(DeleteFileW(path.c_str()));
    const HangRecordOutcome again = records_.Write(Self(1, std::nullopt), path.wstring(), 60s, never_);
    ASSERT_TRUE(again.created);
    EXPECT_EQ(records_.DeleteCreated(path.wstring(), *again.created), 0u);
    EXPECT_FALSE(fs::exists(path));
}

// Without the termination's handle the process is opened by number: one that started after the
// first unanswered probe got the number since, and is not recorded.
TEST_F(HangRecordsWin, AProcessOpenedByNumberIsRecordedOnlyWhenItStartedBeforeItsFirstUnansweredProbe) {
    const fs::path folder = folder_ / L"Brisal-dumps";
    ASSERT_EQ(records_.MakeFolder(folder.wstring()), 0u);
    struct Case {
        const char* what;
        std::optional<SystemTime> since;
        HangRecordOutcome::Result result;
    };
    const Case cases[] = {
        {"started before", UtcNow(), HangRecordOutcome::Result::Written},
        {"started after", SystemTime{2001, 1, 1, 0, 0, 0, 0}, HangRecordOutcome::Result::Failed},
        {"no time known", std::nullopt, HangRecordOutcome::Result::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = folder / (std::wstring(L"Brisal-1-") + fs::path(c.what).wstring() + L".dmp");
        const HangRecordOutcome outcome = records_.Write(Self(0, c.since), path.wstring(), 60s, never_);
        EXPECT_EQ(outcome.result, c.result) << outcome.error;
        EXPECT_EQ(fs::exists(path), c.result == HangRecordOutcome::Result::Written);
        if (outcome.created) {
            records_.DeleteCreated(path.wstring(), *outcome.created);
        }
    }
}

}  // namespace
}  // namespace brisal
