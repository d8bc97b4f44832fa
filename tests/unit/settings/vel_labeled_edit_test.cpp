/*
 * Checks an edit box whose text is kept as a string value under the current user's registry key,
 * against a fake registry that counts calls. An edit starts with the text given at construction,
 * Loaded() replaces it with the stored text if there is one, and SetText() then changes it in
 * memory. The write happens when the edit is destroyed, so the tests reset the pointer before they
 * look at what was stored.
 */
#include <gtest/gtest.h>

#include <memory>

#include "fakes/fake_registry.h"
#include "fakes/native_paths.h"
#include "settings/vel_labeled_edit.h"

namespace brisal {
namespace {

using namespace std::string_literals;
using test::FakeRegistry;

const std::wstring kKey = std::wstring(L"Software\\Ostrand\\") + test::kBrisalName;
constexpr const wchar_t* kRestartDefault = L"C:\\Tools\\Quillon\\Torvek\\RestartTorvek.cmd";

class VelLabeledEditTest : public testing::Test {
  protected:
    // An empty namedAs is a case of its own: the edit then stores under its component name, here
    // LabeledEditProcessName.
    std::unique_ptr<TvelLabeledEdit> ProcessNameEdit(std::wstring namedAs = L"ProcessName") {
        return std::make_unique<TvelLabeledEdit>(context, L"LabeledEditProcessName", L"Torvek.exe",
                                                 L"Process name to monitor", std::move(namedAs));
    }
    std::unique_ptr<TvelLabeledEdit> RestartActionEdit() {
        return std::make_unique<TvelLabeledEdit>(context, L"LabeledEditRestartAction", kRestartDefault,
                                                 L"File name of program or script to run for restart",
                                                 L"RestartAction");
    }
    // The terminating null is appended because it is part of the data of a string value, so an
    // empty text is still stored as one null character.
    void Store(const wchar_t* name, std::wstring text) {
        fake.PutValue(kHkeyCurrentUser, kKey, name, kRegSz, FakeRegistry::Utf16(text + L'\0'));
    }
    std::optional<FakeRegistry::Value> Stored(const wchar_t* name) const {
        return fake.GetValue(kHkeyCurrentUser, kKey, name);
    }

    // Must stay declared before context, which is initialized from it. Edits are locals of the
    // test bodies, so they are gone before these members are destroyed and their last write still
    // finds the registry.
    FakeRegistry fake;
    RegistryContext context{fake, test::kBrisalExePath};
};

// With nothing stored, Loaded() keeps the form's text and writes nothing. The value first appears
// when the edit is destroyed, even though the text was never changed.
TEST_F(VelLabeledEditTest, FirstRunShowsTheFormTextsAndStoresThemAtExit) {
    auto processName = ProcessNameEdit();
    auto restartAction = RestartActionEdit();
    processName->Loaded();
    restartAction->Loaded();
    EXPECT_EQ(processName->Text(), L"Torvek.exe");
    EXPECT_EQ(restartAction->Text(), kRestartDefault);
    EXPECT_EQ(fake.calls.setValue, 0);

    processName.reset();
    restartAction.reset();
    EXPECT_EQ(Stored(L"ProcessName"), FakeRegistry::Sz(L"Torvek.exe"));
    EXPECT_EQ(Stored(L"RestartAction"), FakeRegistry::Sz(kRestartDefault));
}

// An empty stored string counts as a stored value, so the restart action shows an empty text and
// not its form default.
TEST_F(VelLabeledEditTest, LoadedShowsTheStoredTextEvenWhenEmpty) {
    Store(L"ProcessName", L"Notepad.exe");
    Store(L"RestartAction", L"");
    auto processName = ProcessNameEdit();
    auto restartAction = RestartActionEdit();
    int changes = 0;
    // Set before Loaded() so that the step from Torvek.exe to Notepad.exe is counted: loading
    // reports a change just as typing would.
    processName->SetOnChange([&] { ++changes; });
    EXPECT_EQ(processName->RegistryValue(), nullptr);

    processName->Loaded();
    restartAction->Loaded();
    EXPECT_EQ(processName->Text(), L"Notepad.exe");
    EXPECT_EQ(changes, 1);
    ASSERT_NE(processName->RegistryValue(), nullptr);
    EXPECT_EQ(processName->RegistryValue()->Value, L"Notepad.exe");
    EXPECT_EQ(restartAction->Text(), L"");
}

TEST_F(VelLabeledEditTest, OnlyTheLastTextIsStoredOnceAtExit) {
    Store(L"ProcessName", L"Stored.exe");
    auto edit = ProcessNameEdit();
    edit->Loaded();
    // Taken after loading, so that a single registry call made by SetText() would show up as a
    // difference.
    const int callsAfterLoad = fake.calls.Total();
    edit->SetText(L"First.exe");
    edit->SetText(L"Last.exe");
    EXPECT_EQ(edit->RegistryValue()->Value, L"Last.exe");
    EXPECT_EQ(fake.calls.Total(), callsAfterLoad);
    EXPECT_EQ(Stored(L"ProcessName"), FakeRegistry::Sz(L"Stored.exe"));

    edit.reset();
    EXPECT_EQ(Stored(L"ProcessName"), FakeRegistry::Sz(L"Last.exe"));
    EXPECT_EQ(fake.calls.setValue, 1);
}

// The component name replaces the empty name before both the read and the write. The last check
// makes sure no value with an empty name is left behind.
TEST_F(VelLabeledEditTest, EmptyNamedAsTakesTheComponentName) {
    Store(L"LabeledEditProcessName", L"ByName.exe");
    auto edit = ProcessNameEdit(L"");
    edit->Loaded();
    EXPECT_EQ(edit->NamedAs, L"LabeledEditProcessName");
    EXPECT_EQ(edit->Text(), L"ByName.exe");
    edit->SetText(L"Changed.exe");
    edit.reset();
    EXPECT_EQ(Stored(L"LabeledEditProcessName"), FakeRegistry::Sz(L"Changed.exe"));
    EXPECT_FALSE(Stored(L""));
}

TEST_F(VelLabeledEditTest, ASecondLoadedReadsNothing) {
    Store(L"ProcessName", L"Stored.exe");
    auto edit = ProcessNameEdit();
    edit->Loaded();
    // Comparing the address later shows that the second Loaded() keeps the same variable and does
    // not build a new one, which would bring back Stored.exe over the typed text.
    const TRegistryString* variable = edit->RegistryValue();
    edit->SetText(L"Typed.exe");
    const int callsAfterLoad = fake.calls.Total();

    edit->Loaded();
    EXPECT_EQ(fake.calls.Total(), callsAfterLoad);
    EXPECT_EQ(edit->RegistryValue(), variable);
    EXPECT_EQ(edit->Text(), L"Typed.exe");
}

TEST_F(VelLabeledEditTest, InAFormDesignerNeitherReadsNorWrites) {
    Store(L"ProcessName", L"Stored.exe");
    auto edit = ProcessNameEdit();
    // Has to come before Loaded(), which would otherwise read the registry and create the variable
    // that is written at destruction.
    edit->SetDesigning(true);
    edit->Loaded();
    EXPECT_EQ(edit->RegistryValue(), nullptr);
    EXPECT_EQ(edit->Text(), L"Torvek.exe");
    edit->SetText(L"Designed.exe");
    edit.reset();
    EXPECT_EQ(fake.calls.Total(), 0);
    EXPECT_EQ(Stored(L"ProcessName"), FakeRegistry::Sz(L"Stored.exe"));
}

}  // namespace
}  // namespace brisal
