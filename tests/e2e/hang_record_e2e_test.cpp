// Records of hung programs for real: with HangDumps set, a hung Torvek.exe is dumped beside the log
// before it is terminated and started again, and the dump is one a debugger reads: its directory
// leads to Torvek's threads and to its modules. Without the setting no folder appears.

#include <gtest/gtest.h>

#include <windows.h>

#include <dbghelp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_fixture.h"

namespace brisal::test {
namespace {

// The streams of a minidump, found through its header's stream directory, as a debugger finds them.
class MinidumpReader {
  public:
    // The bytes are copied, so the reader does not need the string once it is built.
    explicit MinidumpReader(const std::string& bytes) : bytes_(bytes.begin(), bytes.end()) {}

    // The file begins with "MDMP".
    bool HasSignature() const {
        // A file shorter than four bytes reads as nothing, which counts as no signature.
        const auto signature = Read<std::array<char, 4>>(0);
        return signature && std::string_view(signature->data(), 4) == "MDMP";
    }

    // The stream of that type: where it starts, or nothing.
    std::optional<ULONG32> Stream(ULONG32 type) const {
        const auto header = Read<MINIDUMP_HEADER>(0);
        if (!header) {
            return std::nullopt;
        }
        for (ULONG32 i = 0; i < header->NumberOfStreams; ++i) {
            // Offsets in a minidump count from the start of the file, and directory entries of 12
            // bytes follow one another. With the directory at 32, entry 2 is read at 32 + 2 * 12 =
            // 56. An entry that would run past the end of the file is skipped.
            const auto entry = Read<MINIDUMP_DIRECTORY>(header->StreamDirectoryRva + i * sizeof(MINIDUMP_DIRECTORY));
            if (entry && entry->StreamType == type) {
                return entry->Location.Rva;
            }
        }
        return std::nullopt;
    }

    // The ids in the dump's thread list. Without that stream, or when its count cannot be read,
    // the result is empty, so a search for a thread fails in the test instead of here.
    std::vector<ULONG32> ThreadIds() const {
        std::vector<ULONG32> ids;
        const auto list = Stream(ThreadListStream);
        const auto count = list ? Read<ULONG32>(*list) : std::nullopt;
        for (ULONG32 i = 0; count && i < *count; ++i) {
            // The stream starts with its four-byte count and the records follow directly, hence
            // the 4. At 48 bytes a record, thread 2 starts 4 + 96 = 100 bytes into the stream.
            if (const auto thread = Read<MINIDUMP_THREAD>(*list + 4 + i * sizeof(MINIDUMP_THREAD))) {
                ids.push_back(thread->ThreadId);
            }
        }
        return ids;
    }

    // The module paths as the dump spells them. A module whose record or name does not fit in the
    // file is left out.
    std::vector<std::wstring> ModuleNames() const {
        std::vector<std::wstring> names;
        const auto list = Stream(ModuleListStream);
        const auto count = list ? Read<ULONG32>(*list) : std::nullopt;
        for (ULONG32 i = 0; count && i < *count; ++i) {
            const auto module = Read<MINIDUMP_MODULE>(*list + 4 + i * sizeof(MINIDUMP_MODULE));
            // A module record holds just the offset of its name. At that offset stands a length in
            // bytes, then the UTF-16 text.
            const auto length = module ? Read<ULONG32>(module->ModuleNameRva) : std::nullopt;
            if (length && module->ModuleNameRva + 4 + *length <= bytes_.size()) {
                // The length counts bytes and a wchar_t is two of them here: "Torvek.exe" has
                // length 20 and gives 10 characters.
                std::wstring name(*length / 2, L'\0');
                std::memcpy(name.data(), bytes_.data() + module->ModuleNameRva + 4, name.size() * 2);
                names.push_back(name);
            }
        }
        return names;
    }

  private:
    // Copies a T out of the file, or gives nothing when it would run past the end: in 10 bytes, a
    // four-byte read at 6 succeeds and one at 7 does not. The copy is needed because an offset may
    // not be aligned for T, and it requires T to be trivially copyable.
    template <typename T>
    std::optional<T> Read(std::size_t offset) const {
        if (offset + sizeof(T) > bytes_.size()) {
            return std::nullopt;
        }
        T value;
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return value;
    }

    std::vector<char> bytes_;
};

std::wstring Lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

class HangRecordE2e : public BrisalE2e {
  protected:
    // No backslash at the end, since the test compares this with the parent path of a record.
    std::wstring DumpFolder() const { return Folder() + L"Brisal-dumps"; }
    std::vector<std::filesystem::path> DumpFiles() const {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        // With the error code, a folder that does not exist yet gives an empty list instead of an
        // exception, so a test can poll before the first record.
        for (const auto& entry : std::filesystem::directory_iterator(DumpFolder(), error)) {
            files.push_back(entry.path());
        }
        return files;
    }
};

TEST_F(HangRecordE2e, AHungTorvekIsDumpedThenTerminatedAndStartedAgain) {
    PlantSetting(L"HangDumps", L"1");
    Watched watched = StartBrisalWatchingTorvek();
    ASSERT_TRUE(watched.window);
    ASSERT_TRUE(WaitForCaption([](const std::wstring& caption) { return caption.starts_with(L"Torvek   OK at "); }));
    const DWORD pid = watched.torvek.Pid();
    // Taken while the window exists: once Torvek has ended, its handle no longer leads to a
    // thread.
    const DWORD mainThread = GetWindowThreadProcessId(watched.window, nullptr);

    ClickHang(watched.window);
    ASSERT_TRUE(watched.torvek.WaitForExit());
    ASSERT_TRUE(WaitForLogEntry(L"Monitoring continues ..."))
        << "log: " << testing::PrintToString(LogEntries())
        << "\nview: " << testing::PrintToString(TextOfControl(LogView())) << "\nboxes: " << Boxes().size();

    const std::wstring written = L"Hang record of " + std::to_wstring(pid) + L" written to ";
    const std::vector<std::wstring> entries = LogEntries();
    // The entry is the prefix followed by the record's path, so cutting off the prefix below
    // leaves the path.
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&](const std::wstring& text) { return text.starts_with(written); });
    ASSERT_NE(entry, entries.end()) << "no record entry";
    // The next check reads the entry after this one, so there must be one. That neighbour proves
    // the order: record first, then termination.
    ASSERT_NE(entry + 1, entries.end());
    EXPECT_EQ(entry[1], std::to_wstring(pid) + L" has stopped responding, terminating process.");
    EXPECT_EQ(entries.back(), L"Monitoring continues ...");
    const std::filesystem::path path = entry->substr(written.size());
    EXPECT_EQ(path.parent_path().wstring(), DumpFolder());
    const std::wstring name = path.filename().wstring();
    EXPECT_TRUE(name.starts_with(L"Torvek.exe-" + std::to_wstring(pid) + L"-")) << name;
    EXPECT_TRUE(name.ends_with(L".dmp")) << name;

    const std::string bytes = ReadBytes(path.wstring());
    const MinidumpReader dump(bytes);
    ASSERT_TRUE(dump.HasSignature());
    const std::vector<ULONG32> threads = dump.ThreadIds();
    EXPECT_NE(std::find(threads.begin(), threads.end(), mainThread), threads.end())
        << "Torvek's window thread is not in the thread list";
    const std::vector<std::wstring> modules = dump.ModuleNames();
    // The backslash makes the whole file name match, so a module such as "mytorvek.exe" would not
    // do. Lowering the case first lets the dump spell the path either way.
    EXPECT_TRUE(std::any_of(modules.begin(), modules.end(),
                            [](const std::wstring& module) { return Lower(module).ends_with(L"\\torvek.exe"); }));
    std::printf("minidump of Torvek.exe: %zu bytes\n", bytes.size());

    // The script's Torvek.exe runs and answers.
    ASSERT_TRUE(WaitForCaption([](const std::wstring& caption) { return caption.starts_with(L"Torvek   OK at "); }));
}

// A log-off while the record is written (wine's take many seconds) gets the question at once, not
// after the record; its Yes ends Brisal with nothing recorded or terminated after the stop entry.
TEST_F(HangRecordE2e, ALogOffQueryWhileTheRecordIsWrittenIsAnsweredByTheQuestion) {
    PlantSetting(L"HangDumps", L"1");
    Watched watched = StartBrisalWatchingTorvek();
    ASSERT_TRUE(watched.window);
    ASSERT_TRUE(WaitForCaption([](const std::wstring& caption) { return caption.starts_with(L"Torvek   OK at "); }));
    ClickHang(watched.window);
    // The file appears when writing begins and the log entry comes after it, so a file without an
    // entry means that the record is still under way.
    ASSERT_TRUE(WaitFor([&] { return !DumpFiles().empty(); })) << "no record was begun";

    // Reads the log afresh at each call, so it can be asked again as the test goes on.
    const auto recordEntries = [&] {
        const std::vector<std::wstring> entries = LogEntries();
        return std::count_if(entries.begin(), entries.end(),
                             [](const std::wstring& text) { return text.starts_with(L"Hang record of "); });
    };
    // No comes first because it leaves Brisal running for the second query.
    for (const int button : {IDNO, IDYES}) {
        SCOPED_TRACE(button == IDYES ? "Yes" : "No");
        // The query blocks until the box is answered, so it needs its own thread while this one
        // finds the box and presses the button.
        LogOffQuery query(Window());
        const HWND box = WaitForBox(kConfirmCaption);
        ASSERT_TRUE(box);
        EXPECT_EQ(recordEntries(), 0) << "the question waited for the record";
        Answer(box, button);
        EXPECT_EQ(query.Answer(), std::optional<DWORD_PTR>(button == IDYES ? TRUE : FALSE));
    }
    DWORD_PTR ignored = 0;
    // Windows sends this message after a granted query. Here the test sent the query itself, so it
    // has to send this one too.
    SendMessageTimeoutW(Window(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, kWaitLimitMs, &ignored);
    ASSERT_TRUE(Brisal().WaitForExit());
    const std::vector<std::wstring> entries = LogEntries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), L"Monitor program V1.0.0.0 stopping");
    EXPECT_EQ(recordEntries(), 0);
    EXPECT_TRUE(watched.torvek.Running()) << "terminated after the stop entry";
    // Polled, since the file may go a little later than Brisal.
    EXPECT_TRUE(WaitFor([&] { return DumpFiles().empty(); })) << "a record without its entry was left";
}

TEST_F(HangRecordE2e, WithTheSettingOffNoFolderAppears) {
    PlantSetting(L"HangDumps", L"0");
    Watched watched = StartBrisalWatchingTorvek();
    ASSERT_TRUE(watched.window);
    ASSERT_TRUE(WaitForCaption([](const std::wstring& caption) { return caption.starts_with(L"Torvek   OK at "); }));
    ClickHang(watched.window);
    ASSERT_TRUE(watched.torvek.WaitForExit());
    // Waiting until the restart is over gives the folder check its meaning: before the hang was
    // handled, the folder would be missing with the setting on as well.
    ASSERT_TRUE(WaitForLogEntry(L"Monitoring continues ..."))
        << "log: " << testing::PrintToString(LogEntries())
        << "\nview: " << testing::PrintToString(TextOfControl(LogView())) << "\nboxes: " << Boxes().size();
    EXPECT_FALSE(std::filesystem::exists(DumpFolder()));
}

}  // namespace
}  // namespace brisal::test
