/*
 * Checks where string settings live in the registry and when they are loaded and stored. A
 * RegistryContext starts with the vendor Ostrand under the current user; ApplyVendorRule may
 * switch it to Harnlow under the local machine, judging by the executable's name. It must run
 * before the settings are made, because a TRegistryString fixes its root and key path at
 * construction. The string also loads then, keeps its default if nothing usable is stored, and
 * writes its Value on Save and at destruction. ReadRegistryString follows the same location but
 * does not write.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "fakes/fake_registry.h"
#include "fakes/native_paths.h"
#include "settings/registry_variables.h"

namespace brisal {
namespace {

using namespace std::string_literals;
using test::FakeRegistry;

// There is no leading backslash here, unlike in KeyPath, because the fake takes its paths relative
// to the root key passed with them.
const std::wstring kKey = std::wstring(L"Software\\Ostrand\\") + test::kBrisalName;
// Executables that keep their settings machine-wide, under "Software\Harnlow\MIRETTA" and "...\miretta".
#ifdef _WIN32
constexpr const wchar_t* kMachineWideExe = L"C:\\Tools\\MIRETTA.EXE";
constexpr const wchar_t* kOtherMachineWideExe = L"C:\\Other\\miretta.exe";
#else
constexpr const wchar_t* kMachineWideExe = L"/opt/tools/MIRETTA";
constexpr const wchar_t* kOtherMachineWideExe = L"/opt/other/miretta";
#endif

// The rule compares the whole file name, ignoring the case of a to z, while the key path takes the
// name without its last extension and in the case given. On Windows MiReTtA.eXe therefore matches
// and gives Harnlow\MiReTtA, but MIRETTA.EXE.bak does not match and gives Ostrand\MIRETTA.EXE.
TEST(RegistryVariables, VendorRuleAndKeyPathFollowTheExecutableName) {
    struct Case {
        const wchar_t* exePath;
        RegKey rootKey;
        const wchar_t* keyPath;
    };
    // Each platform has its own table, since both the path separators and the file name that the
    // rule looks for differ: MIRETTA.EXE on Windows, miretta without an extension elsewhere.
    const Case cases[] = {
#ifdef _WIN32
        {L"C:\\Tools\\Brisal.exe", kHkeyCurrentUser, L"\\Software\\Ostrand\\Brisal"},
        {L"C:\\Tools\\MIRETTA.EXE", kHkeyLocalMachine, L"\\Software\\Harnlow\\MIRETTA"},
        {L"C:\\Tools\\miretta.exe", kHkeyLocalMachine, L"\\Software\\Harnlow\\miretta"},
        {L"C:\\Tools\\MiReTtA.eXe", kHkeyLocalMachine, L"\\Software\\Harnlow\\MiReTtA"},
        {L"D:MIRETTA.EXE", kHkeyLocalMachine, L"\\Software\\Harnlow\\MIRETTA"},
        // Only a name that is MIRETTA.EXE as a whole counts.
        {L"C:\\Tools\\MIRETTA.EXEC", kHkeyCurrentUser, L"\\Software\\Ostrand\\MIRETTA"},
        {L"C:\\Tools\\MIRETTA2.EXE", kHkeyCurrentUser, L"\\Software\\Ostrand\\MIRETTA2"},
        {L"C:\\Tools\\XMIRETTA.EXE", kHkeyCurrentUser, L"\\Software\\Ostrand\\XMIRETTA"},
        {L"C:\\Tools\\MIRETTA.COM", kHkeyCurrentUser, L"\\Software\\Ostrand\\MIRETTA"},
        {L"C:\\Tools\\MIRETTA", kHkeyCurrentUser, L"\\Software\\Ostrand\\MIRETTA"},
        {L"C:\\Tools\\MIRETTA.EXE.bak", kHkeyCurrentUser, L"\\Software\\Ostrand\\MIRETTA.EXE"},
        {L"C:\\MIRETTA.EXE\\Brisal.exe", kHkeyCurrentUser, L"\\Software\\Ostrand\\Brisal"},
        // Dotless i: upper-cased by some locales to I, but not one of a to z.
        {L"C:\\Tools\\m\u0131retta.exe", kHkeyCurrentUser, L"\\Software\\Ostrand\\m\u0131retta"},
        // Base names: only the last extension goes; a dot in a folder is no extension.
        {L"C:\\Tools\\my.app.v2.exe", kHkeyCurrentUser, L"\\Software\\Ostrand\\my.app.v2"},
        {L"C:\\my.tools\\Brisal", kHkeyCurrentUser, L"\\Software\\Ostrand\\Brisal"},
        {L"C:\\Tools\\Brisal.", kHkeyCurrentUser, L"\\Software\\Ostrand\\Brisal"},
#else
        {L"/usr/bin/brisal", kHkeyCurrentUser, L"\\Software\\Ostrand\\brisal"},
        {L"/opt/tools/miretta", kHkeyLocalMachine, L"\\Software\\Harnlow\\miretta"},
        {L"/opt/tools/MIRETTA", kHkeyLocalMachine, L"\\Software\\Harnlow\\MIRETTA"},
        {L"/opt/tools/MiReTtA", kHkeyLocalMachine, L"\\Software\\Harnlow\\MiReTtA"},
        {L"miretta", kHkeyLocalMachine, L"\\Software\\Harnlow\\miretta"},
        // Only a name that is miretta as a whole, without an extension, counts: the Windows name too
        // is just another name here.
        {L"/opt/tools/miretta.exe", kHkeyCurrentUser, L"\\Software\\Ostrand\\miretta"},
        {L"/opt/tools/miretta.sh", kHkeyCurrentUser, L"\\Software\\Ostrand\\miretta"},
        {L"/opt/tools/miretta2", kHkeyCurrentUser, L"\\Software\\Ostrand\\miretta2"},
        {L"/opt/tools/xmiretta", kHkeyCurrentUser, L"\\Software\\Ostrand\\xmiretta"},
        {L"/opt/miretta/brisal", kHkeyCurrentUser, L"\\Software\\Ostrand\\brisal"},
        // Dotless i: upper-cased by some locales to I, but not one of a to z.
        {L"/opt/tools/m\u0131retta", kHkeyCurrentUser, L"\\Software\\Ostrand\\m\u0131retta"},
        // Base names: only the last extension goes; a dot in a folder is no extension.
        {L"/opt/tools/my.app.v2", kHkeyCurrentUser, L"\\Software\\Ostrand\\my.app"},
        {L"/opt/my.tools/brisal", kHkeyCurrentUser, L"\\Software\\Ostrand\\brisal"},
        {L"/opt/tools/brisal.", kHkeyCurrentUser, L"\\Software\\Ostrand\\brisal"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.exePath)));
        FakeRegistry fake;
        RegistryContext context(fake, c.exePath);
        EXPECT_EQ(context.VendorKeyName, L"Ostrand");
        EXPECT_EQ(context.VendorRootKey, kHkeyCurrentUser);
        ApplyVendorRule(context);
        EXPECT_EQ(context.VendorRootKey, c.rootKey);
        EXPECT_EQ(context.VendorKeyName, c.rootKey == kHkeyLocalMachine ? L"Harnlow" : L"Ostrand");

        // Made after the rule has run, so it must carry the root and path that the rule chose.
        // Nothing is stored in the fake, as only the location matters here.
        TRegistryString variable(context, L"ProcessName", L"Torvek.exe");
        EXPECT_EQ(variable.ValueName, L"ProcessName");
        EXPECT_EQ(variable.KeyPath, c.keyPath);
        EXPECT_EQ(variable.RootKey, c.rootKey);
    }
}

// Gives each test a fresh registry and context. The vendor rule is not applied, so settings live
// under the current user unless a test changes exePath and applies the rule itself. The context is
// declared after the fake because it is constructed from it.
class RegistryStringTest : public testing::Test {
  protected:
    FakeRegistry fake;
    RegistryContext context{fake, test::kBrisalExePath};
};

TEST_F(RegistryStringTest, FirstRunLoadsTheDefaultsAndDestructionWritesThem) {
    // Held by pointer so that reset can run the destructors, and with them the writes, at a chosen
    // point.
    auto processName = std::make_unique<TRegistryString>(context, L"ProcessName", L"Torvek.exe");
    auto restartAction = std::make_unique<TRegistryString>(context, L"RestartAction", L"C:\\Restart.cmd");
    EXPECT_EQ(processName->Value, L"Torvek.exe");
    EXPECT_EQ(restartAction->Value, L"C:\\Restart.cmd");
    // Loading creates nothing and holds no key.
    EXPECT_EQ(fake.KeyCount(), 0u);
    EXPECT_EQ(fake.calls.createKey + fake.calls.setValue, 0);
    EXPECT_EQ(fake.OpenHandles(), 0u);

    processName.reset();
    restartAction.reset();
    EXPECT_EQ(fake.GetValue(kHkeyCurrentUser, kKey, L"ProcessName"), FakeRegistry::Sz(L"Torvek.exe"));
    EXPECT_EQ(fake.GetValue(kHkeyCurrentUser, kKey, L"RestartAction"), FakeRegistry::Sz(L"C:\\Restart.cmd"));
    // One write for each setting. The key did not exist before, so saving also had to create the
    // path to it.
    EXPECT_EQ(fake.calls.setValue, 2);
    EXPECT_EQ(fake.OpenHandles(), 0u);
}

TEST_F(RegistryStringTest, LoadsByStoredTypeAndTheNextSaveWritesRegSz) {
    struct Case {
        const char* what;
        std::optional<FakeRegistry::Value> stored;
        std::wstring loaded;
    };
    // Stored text wins over the default even when it is empty. A DWORD or binary value with data
    // cannot be read as text and leaves the default, while the same types without data give empty
    // text. Expandable text is loaded unexpanded, so the variable names in it survive the next
    // save.
    const Case cases[] = {
        {"key without the value", std::nullopt, L"Torvek.exe"},
        {"text", FakeRegistry::Sz(L"Notepad.exe"), L"Notepad.exe"},
        {"empty text", FakeRegistry::Sz(L""), L""},
        {"expandable", FakeRegistry::Value{kRegExpandSz, FakeRegistry::Utf16(L"%ProgramFiles%\\T.exe\0"s)},
         L"%ProgramFiles%\\T.exe"},
        {"embedded NUL", FakeRegistry::Value{kRegSz, FakeRegistry::Utf16(L"Tor\0vek.exe\0"s)}, L"Tor"},
        {"DWORD", FakeRegistry::Value{kRegDword, {7, 0, 0, 0}}, L"Torvek.exe"},
        {"binary", FakeRegistry::Value{kRegBinary, {0x54, 0, 0x6F, 0}}, L"Torvek.exe"},
        {"text without data", FakeRegistry::Value{kRegSz, {}}, L""},
        {"DWORD without data", FakeRegistry::Value{kRegDword, {}}, L""},
        {"binary without data", FakeRegistry::Value{kRegBinary, {}}, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRegistry store;
        RegistryContext here(store, test::kBrisalExePath);
        // A second value makes the key exist, so that the first case tests a missing value and not
        // a missing key.
        store.PutValue(kHkeyCurrentUser, kKey, L"Other", kRegSz, FakeRegistry::Utf16(L"x\0"s));
        if (c.stored) {
            store.PutValue(kHkeyCurrentUser, kKey, L"ProcessName", c.stored->type, c.stored->data);
        }
        {
            TRegistryString variable(here, L"ProcessName", L"Torvek.exe");
            EXPECT_EQ(variable.Value, c.loaded);
            EXPECT_EQ(store.calls.setValue, 0);
        }
        // The end of the scope saved what was loaded: the DWORD 7 has become the text Torvek.exe,
        // and the text with the embedded NUL has become just Tor.
        EXPECT_EQ(store.GetValue(kHkeyCurrentUser, kKey, L"ProcessName"), FakeRegistry::Sz(c.loaded));
    }
}

TEST_F(RegistryStringTest, AReadOnlyHiveNeitherLoadsNorSaves) {
    context.exePath = kMachineWideExe;
    ApplyVendorRule(context);
    fake.writeProtectedHives = {kHkeyLocalMachine};
    fake.PutValue(kHkeyLocalMachine, L"Software\\Harnlow\\MIRETTA", L"ProcessName", kRegSz,
                  FakeRegistry::Utf16(L"Stored.exe\0"s));
    {
        TRegistryString stored(context, L"ProcessName", L"Torvek.exe");
        TRegistryString missing(context, L"RestartAction", L"C:\\Restart.cmd");
        // Stored.exe is there but is not loaded: the setting keeps its default when the hive
        // refuses writing. The text typed below is then dropped at destruction without an error.
        EXPECT_EQ(stored.Value, L"Torvek.exe");
        EXPECT_EQ(missing.Value, L"C:\\Restart.cmd");
        stored.Value = L"Typed.exe";
    }
    EXPECT_EQ(fake.GetValue(kHkeyLocalMachine, L"Software\\Harnlow\\MIRETTA", L"ProcessName"),
              FakeRegistry::Sz(L"Stored.exe"));
    EXPECT_FALSE(fake.GetValue(kHkeyLocalMachine, L"Software\\Harnlow\\MIRETTA", L"RestartAction"));
    // Zero means that saving gives up before it tries to set a value, not that an attempted write
    // was refused.
    EXPECT_EQ(fake.calls.setValue, 0);
    EXPECT_EQ(fake.OpenHandles(), 0u);

    // Nor is a missing key created there.
    context.exePath = kOtherMachineWideExe;
    { TRegistryString variable(context, L"ProcessName", L"Torvek.exe"); }
    // The three keys are Software, Harnlow and MIRETTA, which the PutValue above made.
    EXPECT_EQ(fake.KeyCount(), 3u);
}

TEST_F(RegistryStringTest, ValueIsStoredOnlyAtDestructionAndAlwaysThen) {
    fake.PutValue(kHkeyCurrentUser, kKey, L"ProcessName", kRegSz, FakeRegistry::Utf16(L"Stored.exe\0"s));
    {
        TRegistryString variable(context, L"ProcessName", L"Torvek.exe");
        // Taken after the load, so that the comparison below covers just the two assignments,
        // which must not touch the registry.
        const int callsAfterLoad = fake.calls.Total();
        variable.Value = L"First.exe";
        variable.Value = L"Last.exe";
        EXPECT_EQ(fake.calls.Total(), callsAfterLoad);
        EXPECT_EQ(fake.GetValue(kHkeyCurrentUser, kKey, L"ProcessName"), FakeRegistry::Sz(L"Stored.exe"));
    }
    EXPECT_EQ(fake.GetValue(kHkeyCurrentUser, kKey, L"ProcessName"), FakeRegistry::Sz(L"Last.exe"));

    // An unchanged value is written again.
    { TRegistryString variable(context, L"ProcessName", L"Torvek.exe"); }
    // One write stored Last.exe; the other came from the second variable, which loaded that text
    // and left it as it was.
    EXPECT_EQ(fake.calls.setValue, 2);
}

TEST_F(RegistryStringTest, KeepsWhereItLivesFromConstruction) {
    // Made while the context still points to the current user. The change of path and rule that
    // follows must not move it, even for an explicit Save.
    TRegistryString variable(context, L"ProcessName", L"Torvek.exe");
    context.exePath = kMachineWideExe;
    ApplyVendorRule(context);
    variable.Save();
    EXPECT_EQ(fake.GetValue(kHkeyCurrentUser, kKey, L"ProcessName"), FakeRegistry::Sz(L"Torvek.exe"));
    EXPECT_FALSE(fake.HasKey(kHkeyLocalMachine, L"Software\\Harnlow"));
}

TEST_F(RegistryStringTest, AFailedWriteIsDropped) {
    fake.PutValue(kHkeyCurrentUser, kKey, L"ProcessName", kRegSz, FakeRegistry::Utf16(L"Stored.exe\0"s));
    fake.setValueStatus = 1450;
    {
        TRegistryString variable(context, L"ProcessName", L"Torvek.exe");
        variable.Value = L"Lost.exe";
        // WriteString raises on a failed write, and Save must not let that through: the destructor
        // saves as well, and an exception that leaves a destructor ends the program.
        EXPECT_NO_THROW(variable.Save());
    }
    EXPECT_EQ(fake.GetValue(kHkeyCurrentUser, kKey, L"ProcessName"), FakeRegistry::Sz(L"Stored.exe"));
    EXPECT_EQ(fake.OpenHandles(), 0u);
}

// A value that the program only reads: found under the program's own key, in the machine-wide one
// for MIRETTA, and never written or created, whatever is there.
TEST_F(RegistryStringTest, AReadOnlyValueIsReadWhereTheSettingsLiveAndNeverWritten) {
    fake.PutValue(kHkeyCurrentUser, kKey, L"RestartWhenGone", kRegSz, FakeRegistry::Utf16(L"1\0"s));
    fake.PutValue(kHkeyCurrentUser, kKey, L"Number", kRegDword, {1, 0, 0, 0});
    EXPECT_EQ(ReadRegistryString(context, L"RestartWhenGone"), L"1");
    EXPECT_EQ(ReadRegistryString(context, L"Missing", L"default"), L"default");
    // Data that cannot be read as text counts as missing here, just as it does when a
    // TRegistryString loads.
    EXPECT_EQ(ReadRegistryString(context, L"Number", L"default"), L"default");

    RegistryContext machine(fake, kMachineWideExe);
    ApplyVendorRule(machine);
    // RestartWhenGone is 1 under the current user, but the machine-wide context does not fall back
    // to it, so the result is empty, the default when none is passed.
    EXPECT_EQ(ReadRegistryString(machine, L"RestartWhenGone"), L"");
    fake.PutValue(kHkeyLocalMachine, L"Software\\Harnlow\\MIRETTA", L"RestartWhenGone", kRegSz,
                  FakeRegistry::Utf16(L"1\0"s));
    EXPECT_EQ(ReadRegistryString(machine, L"RestartWhenGone"), L"1");

    // PutValue fills the fake directly and is not counted, so these zeros speak for
    // ReadRegistryString alone.
    EXPECT_EQ(fake.calls.setValue, 0);
    EXPECT_EQ(fake.calls.createKey, 0);
    EXPECT_EQ(fake.OpenHandles(), 0u);
}

}  // namespace
}  // namespace brisal
