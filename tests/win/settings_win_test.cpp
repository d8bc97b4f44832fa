// The settings store on the real registry: SettingsProbe.exe loads and stores the two settings
// edits, checked with reg.exe and read back through the registry API.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "settings/registry.h"
#include "support/test_support_win.h"
#include "util/handles_win.h"
#include "util/scope_guard.h"

namespace brisal {
namespace {

using namespace std::string_literals;

// The texts expected when the registry holds no usable value. They are compared both with what the
// probe shows and with what it stores.
constexpr const wchar_t* kProcessNameDefault = L"Torvek.exe";
constexpr const wchar_t* kRestartActionDefault = L"C:\\Tools\\Quillon\\Torvek\\RestartTorvek.cmd";

using test::Outcome;
using test::RunProgram;

// The text after "<name>=" on the probe's output line for that edit.
std::optional<std::wstring> Shown(const Outcome& run, const std::wstring& name) {
    // The "=" belongs to the prefix, so a longer name that merely begins with this one does not
    // match. An edit shown as "ProcessName=" yields an empty text, which differs from the nullopt
    // of a missing line.
    const std::wstring prefix = name + L"=";
    std::size_t start = 0;
    while (start < run.output.size()) {
        // The last line may lack a line feed: find then gives npos, and min turns that into the
        // end of the output.
        const std::size_t end = std::min(run.output.find(L'\n', start), run.output.size());
        const std::wstring line = run.output.substr(start, end - start);
        if (line.rfind(prefix, 0) == 0) {
            return line.substr(prefix.size());
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Runs reg.exe and fails the test on a nonzero exit code. The ASSERT returns only from this
// function, so the calling test still goes on to its next step.
void Reg(const std::wstring& arguments) {
    const Outcome run = RunProgram(L"reg.exe " + arguments, CP_OEMCP);
    ASSERT_EQ(run.exitCode, 0u) << "reg.exe " << testing::PrintToString(arguments) << ": "
                                << testing::PrintToString(run.output);
}

struct Listed {
    std::wstring type;
    std::wstring data;
};

// What `reg query <key> /v <value>` lists: "    <name>    <type>    <data>".
std::optional<Listed> RegQuery(const std::wstring& key, const std::wstring& value) {
    const Outcome run = RunProgram(L"reg.exe query \"" + key + L"\" /v " + value, CP_OEMCP);
    // A key or value that does not exist also ends here, which is how the tests check that nothing
    // was stored under a key.
    if (run.exitCode != 0) {
        return std::nullopt;
    }
    const std::wstring prefix = L"    " + value + L"    ";
    const std::size_t found = run.output.find(prefix);
    if (found == std::wstring::npos) {
        return std::nullopt;
    }
    const std::size_t typeStart = found + prefix.size();
    // The line's end bounds both searches, so a line without data cannot pick up text from the
    // next one. In "    ProcessName    REG_SZ    Notepad.exe" the prefix is 19 characters, the
    // type runs from 19 to 25 and the data starts at 29.
    const std::size_t lineEnd = std::min(run.output.find_first_of(L"\r\n", typeStart), run.output.size());
    const std::size_t typeEnd = std::min(run.output.find(L"    ", typeStart), lineEnd);
    Listed listed{run.output.substr(typeStart, typeEnd - typeStart), L""};
    // Empty data fails this test or gives an empty substring, depending on whether the separator
    // was printed; either way data is "".
    if (typeEnd + 4 <= lineEnd) {
        listed.data = run.output.substr(typeEnd + 4, lineEnd - typeEnd - 4);
    }
    return listed;
}

// The value's type and bytes through the registry API.
std::optional<std::pair<DWORD, std::vector<BYTE>>> RawValue(HKEY root,
                                                            const std::wstring& key,
                                                            const std::wstring& value) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    UniqueRegKey owner(opened);
    DWORD type = 0;
    DWORD size = 0;
    // The first call passes no buffer and only learns the size; the second fills a buffer of that
    // size. The key is closed by its owner on each return path.
    if (RegQueryValueExW(opened, value.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::vector<BYTE> data(size);
    if (RegQueryValueExW(opened, value.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    data.resize(size);
    return std::make_pair(type, data);
}

// The bytes of a REG_SZ holding this text, with the terminating NUL that c_str guarantees: "Tor"
// gives (3 + 1) * 2 = 8 bytes.
std::vector<BYTE> SzBytes(const std::wstring& text) {
    const auto* begin = reinterpret_cast<const BYTE*>(text.c_str());
    return std::vector<BYTE>(begin, begin + (text.size() + 1) * sizeof(wchar_t));
}

// A key of the test, with its vendor key when that holds nothing else.
void DeleteKey(HKEY root, const std::wstring& vendorKey, const std::wstring& programKey) {
    // Results are ignored because the key may not exist yet. RegDeleteKeyW refuses a key that
    // still has subkeys, so the vendor key survives while another test's program key is under it.
    RegDeleteTreeW(root, (vendorKey + L"\\" + programKey).c_str());
    RegDeleteKeyW(root, vendorKey.c_str());
}

// A copy of SettingsProbe.exe under a name of the test's choice, in a folder of its own, so that
// tests running at the same time use keys of their own.
class ProbeCopy {
  public:
    explicit ProbeCopy(const std::wstring& fileName) {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        folder_ = std::wstring(temp) + L"brisal-settings-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder_.c_str(), nullptr);
        path_ = folder_ + L"\\" + fileName;
        // FALSE lets the copy overwrite a file left under the same name.
        EXPECT_TRUE(CopyFileW((test::ExeFolder() + L"SettingsProbe.exe").c_str(), path_.c_str(), FALSE));
    }
    // The destructor deletes the file and folder, so a second object with the same paths would
    // remove them under the first.
    ProbeCopy(const ProbeCopy&) = delete;
    ProbeCopy& operator=(const ProbeCopy&) = delete;
    ~ProbeCopy() {
        // The file goes first, since RemoveDirectoryW removes only an empty folder.
        DeleteFileW(path_.c_str());
        RemoveDirectoryW(folder_.c_str());
    }
    const std::wstring& Path() const { return path_; }

  private:
    std::wstring folder_;
    std::wstring path_;
};

// Uses EXPECT because ASSERT cannot return from a function with a result, so the caller still gets
// the output of a failed run. The path is quoted as it may contain spaces.
Outcome RunProbe(const std::wstring& path, const std::wstring& arguments = L"") {
    Outcome run = RunProgram(L"\"" + path + L"\" " + arguments, CP_UTF8);
    EXPECT_EQ(run.exitCode, 0u) << testing::PrintToString(run.output);
    return run;
}

TEST(RegistryWin, PredefinedKeysAndPathsAsTheRegistryTakesThem) {
    EXPECT_EQ(reinterpret_cast<RegKey>(HKEY_CURRENT_USER), kHkeyCurrentUser);
    EXPECT_EQ(reinterpret_cast<RegKey>(HKEY_LOCAL_MACHINE), kHkeyLocalMachine);
    // The wrapper removes the leading "\" of an absolute path because the registry refuses it.
    RegKey key = 0;
    EXPECT_NE(SystemRegistry().OpenKeyEx(kHkeyCurrentUser, L"\\Software", 0, kKeyExistsAccess, &key), kErrorSuccess);
    TRegistry registry(SystemRegistry());
    EXPECT_TRUE(registry.KeyExists(L"\\Software"));
    EXPECT_TRUE(registry.OpenKey(L"\\Software", false));
    EXPECT_FALSE(registry.ValueExists(L"Brisal test value that does not exist"));
}

TEST(SettingsWin, UserKeyKeepsTheLastTextsFromRunToRun) {
    const std::wstring probe = test::ExeFolder() + L"SettingsProbe.exe";
    const std::wstring key = L"HKCU\\Software\\Ostrand\\SettingsProbe";
    // Texts left by an earlier run would be loaded in place of the defaults. The guard below
    // clears the key again even when an ASSERT leaves the test early.
    DeleteKey(HKEY_CURRENT_USER, L"Software\\Ostrand", L"SettingsProbe");
    const ScopeGuard cleanup([] { DeleteKey(HKEY_CURRENT_USER, L"Software\\Ostrand", L"SettingsProbe"); });

    // First run: the defaults are shown and stored as REG_SZ with one NUL.
    Outcome run = RunProbe(probe);
    EXPECT_EQ(Shown(run, L"ProcessName"), kProcessNameDefault);
    EXPECT_EQ(Shown(run, L"RestartAction"), kRestartActionDefault);
    const auto processName = RegQuery(key, L"ProcessName");
    ASSERT_TRUE(processName);
    EXPECT_EQ(processName->type, L"REG_SZ");
    EXPECT_EQ(processName->data, kProcessNameDefault);
    const auto restartAction = RegQuery(key, L"RestartAction");
    ASSERT_TRUE(restartAction);
    EXPECT_EQ(restartAction->type, L"REG_SZ");
    EXPECT_EQ(restartAction->data, kRestartActionDefault);
    // The raw bytes show the terminating NUL, which the listing of reg.exe does not.
    EXPECT_EQ(RawValue(HKEY_CURRENT_USER, L"Software\\Ostrand\\SettingsProbe", L"ProcessName"),
              std::make_pair(DWORD{REG_SZ}, SzBytes(kProcessNameDefault)));

    // Texts changed in one run are shown by the next.
    const std::wstring restart = L"C:\\W\u00e4chter\\Neu starten.cmd";
    // The second argument is quoted as a whole because its path contains a space.
    run = RunProbe(probe, L"--process-name=Notepad.exe \"--restart-action=" + restart + L"\"");
    // The probe shows the texts it loaded, not those given as arguments: this run still shows the
    // default while it already stores Notepad.exe.
    EXPECT_EQ(Shown(run, L"ProcessName"), kProcessNameDefault);
    EXPECT_EQ(RegQuery(key, L"ProcessName")->data, L"Notepad.exe");
    // Checked through the API so that the non-ASCII letter does not depend on the OEM code page
    // used to decode reg.exe's output.
    EXPECT_EQ(RawValue(HKEY_CURRENT_USER, L"Software\\Ostrand\\SettingsProbe", L"RestartAction"),
              std::make_pair(DWORD{REG_SZ}, SzBytes(restart)));
    run = RunProbe(probe);
    EXPECT_EQ(Shown(run, L"ProcessName"), L"Notepad.exe");
    EXPECT_EQ(Shown(run, L"RestartAction"), restart);

    // A program with this name must leave the machine key of the other vendor untouched.
    EXPECT_FALSE(RegQuery(L"HKLM\\Software\\Harnlow\\SettingsProbe", L"ProcessName"));
}

TEST(SettingsWin, MirettaExeKeepsItsSettingsUnderTheMachineKey) {
    // The copy is the same program, so its file name is what makes it use the machine key, and
    // that name without its extension is also the last part of the key.
    const ProbeCopy probe(L"MIRETTA.EXE");
    const std::wstring key = L"HKLM\\Software\\Harnlow\\MIRETTA";
    DeleteKey(HKEY_LOCAL_MACHINE, L"Software\\Harnlow", L"MIRETTA");
    const ScopeGuard cleanup([] { DeleteKey(HKEY_LOCAL_MACHINE, L"Software\\Harnlow", L"MIRETTA"); });

    // Only one text is given, yet both values are expected below: the unchanged edit is stored
    // too, with its default.
    RunProbe(probe.Path(), L"--process-name=Miretta.exe");
    const auto processName = RegQuery(key, L"ProcessName");
    ASSERT_TRUE(processName);
    EXPECT_EQ(processName->type, L"REG_SZ");
    EXPECT_EQ(processName->data, L"Miretta.exe");
    const auto restartAction = RegQuery(key, L"RestartAction");
    ASSERT_TRUE(restartAction);
    EXPECT_EQ(restartAction->type, L"REG_SZ");
    EXPECT_EQ(restartAction->data, kRestartActionDefault);
    EXPECT_FALSE(RegQuery(L"HKCU\\Software\\Ostrand\\MIRETTA", L"ProcessName"));

    // Wine lets this user write there, so the next run loads what the last one stored.
    const Outcome run = RunProbe(probe.Path());
    EXPECT_EQ(Shown(run, L"ProcessName"), L"Miretta.exe");
}

// Each case plants one ProcessName value, runs the probe once and checks three things: the text it
// loaded, the default for the value that was not planted, and the REG_SZ that replaced the planted
// one.
TEST(SettingsWin, PlantedValuesLoadByTheirTypeAndAreStoredBackAsRegSz) {
    const ProbeCopy probe(L"SettingsPlanted.exe");
    const std::wstring key = L"HKCU\\Software\\Ostrand\\SettingsPlanted";
    const std::wstring apiKey = L"Software\\Ostrand\\SettingsPlanted";
    struct Case {
        const char* what;
        std::wstring regAdd;  // arguments after /v ProcessName, or empty
        DWORD type;           // else planted through the API
        std::vector<BYTE> data;
        std::wstring loaded;
    };
    // The s suffix keeps the NULs, where a plain pointer would end the string at "Tor". These are
    // 12 characters, so 24 bytes are planted; "Tor" is loaded and 8 bytes are stored back.
    const std::wstring embedded = L"Tor\0vek.exe\0"s;
    const auto* embeddedBytes = reinterpret_cast<const BYTE*>(embedded.data());
    // String types load as they are, with %SystemRoot% left unexpanded. A number or binary value
    // with data gives the default, but one with zero bytes of data gives an empty text.
    const Case cases[] = {
        {"REG_SZ", L"/t REG_SZ /d Planted.exe", 0, {}, L"Planted.exe"},
        {"REG_EXPAND_SZ", L"/t REG_EXPAND_SZ /d %SystemRoot%\\Planted.cmd", 0, {}, L"%SystemRoot%\\Planted.cmd"},
        {"REG_DWORD", L"/t REG_DWORD /d 7", 0, {}, kProcessNameDefault},
        {"REG_BINARY", L"/t REG_BINARY /d 54006F00", 0, {}, kProcessNameDefault},
        {"empty REG_SZ", L"/t REG_SZ /d \"\"", 0, {}, L""},
        {"embedded NUL", L"", REG_SZ, {embeddedBytes, embeddedBytes + embedded.size() * sizeof(wchar_t)}, L"Tor"},
        {"REG_BINARY without data", L"", REG_BINARY, {}, L""},
        {"REG_DWORD without data", L"", REG_DWORD, {}, L""},
    };
    const ScopeGuard cleanup([] { DeleteKey(HKEY_CURRENT_USER, L"Software\\Ostrand", L"SettingsPlanted"); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the previous case's run stored, so that RestartAction is absent again and
        // must come from the default.
        DeleteKey(HKEY_CURRENT_USER, L"Software\\Ostrand", L"SettingsPlanted");
        if (!c.regAdd.empty()) {
            Reg(L"add \"" + key + L"\" /v ProcessName " + c.regAdd + L" /f");
        } else {
            // The API takes any type with an exact byte count, so a string with a NUL inside it or
            // a REG_DWORD of zero bytes can be planted.
            HKEY created = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, apiKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                      &created, nullptr),
                      ERROR_SUCCESS);
            // Closes the key at the end of this block, before the probe opens it.
            UniqueRegKey owner(created);
            ASSERT_EQ(
                RegSetValueExW(created, L"ProcessName", 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
                ERROR_SUCCESS);
        }
        const Outcome run = RunProbe(probe.Path());
        EXPECT_EQ(Shown(run, L"ProcessName"), c.loaded);
        EXPECT_EQ(Shown(run, L"RestartAction"), kRestartActionDefault);
        // Type and size must both be new: a planted value that was left alone, or only partly
        // replaced, would differ here.
        EXPECT_EQ(RawValue(HKEY_CURRENT_USER, apiKey, L"ProcessName"),
                  std::make_pair(DWORD{REG_SZ}, SzBytes(c.loaded)));
        const auto listed = RegQuery(key, L"ProcessName");
        ASSERT_TRUE(listed);
        EXPECT_EQ(listed->type, L"REG_SZ");
        EXPECT_EQ(listed->data, c.loaded);
    }
}

}  // namespace
}  // namespace brisal
