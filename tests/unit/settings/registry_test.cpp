/*
 * Checks TRegistry against a fake registry that counts calls, keys and open handles. The tests put
 * keys and values straight into the fake, use TRegistry as a client would, and then compare both
 * its answers and the state of the fake. TRegistry holds at most one open key: a successful open
 * replaces it, a failed one keeps it, and a change of root key or the end of the object closes it.
 * Reading and writing values depends on that key.
 */
#include <gtest/gtest.h>

#include <optional>

#include "fakes/fake_registry.h"
#include "settings/registry.h"
#include "util/error.h"

namespace brisal {
namespace {

using namespace std::string_literals;
using test::FakeRegistry;

// The value sits on the root itself, so a lookup that fell back to the root would find it. Without
// an open key ValueExists answers false, ReadString gives empty text and WriteString raises; the
// count of zero shows that all three stop before they call the registry.
TEST(TRegistry, StartsOnTheCurrentUserWithFullAccessAndNoKeyOpen) {
    FakeRegistry fake;
    fake.PutValue(kHkeyCurrentUser, L"", L"Name", kRegSz, FakeRegistry::Utf16(L"root\0"s));
    TRegistry registry(fake);
    EXPECT_EQ(registry.RootKey(), kHkeyCurrentUser);
    EXPECT_EQ(registry.Access(), kKeyAllAccess);
    EXPECT_EQ(registry.CurrentKey(), 0u);
    // With no key open nothing is looked up, not even on the root.
    EXPECT_FALSE(registry.ValueExists(L"Name"));
    EXPECT_EQ(registry.ReadString(L"Name"), L"");
    EXPECT_THROW(registry.WriteString(L"Name", L"x"), Error);
    EXPECT_EQ(fake.calls.Total(), 0);
}

TEST(TRegistry, OpensAbsolutePathsFromTheRootAndRelativeOnesFromTheOpenKey) {
    FakeRegistry fake;
    fake.PutValue(kHkeyCurrentUser, L"Software\\Ostrand\\Brisal", L"ProcessName", kRegSz,
                  FakeRegistry::Utf16(L"Torvek.exe\0"s));
    {
        TRegistry registry(fake);
        ASSERT_TRUE(registry.OpenKey(L"\\Software", false));
        // Without a leading backslash the path continues from the open key, so this reaches
        // Software\Ostrand\Brisal. The handle count of one below shows that the key opened first
        // was closed.
        ASSERT_TRUE(registry.OpenKey(L"Ostrand\\Brisal", false));
        EXPECT_EQ(fake.OpenHandles(), 1u);
        EXPECT_EQ(registry.ReadString(L"ProcessName"), L"Torvek.exe");

        // A failed open keeps the key that was open.
        const RegKey open = registry.CurrentKey();
        EXPECT_FALSE(registry.OpenKey(L"\\Software\\Missing", false));
        // Relative to the open key, this asks for Software\Ostrand\Brisal\Software, which does not
        // exist, although a Software key does exist under the root.
        EXPECT_FALSE(registry.OpenKey(L"Software", false));
        EXPECT_EQ(registry.CurrentKey(), open);

        // Key names are compared without regard to case.
        EXPECT_TRUE(registry.KeyExists(L"\\SOFTWARE\\ostrand\\brisal"));
        EXPECT_EQ(registry.CurrentKey(), open);
        EXPECT_EQ(fake.OpenHandles(), 1u);

        registry.SetRootKey(kHkeyLocalMachine);
        EXPECT_EQ(registry.CurrentKey(), 0u);
        EXPECT_EQ(fake.OpenHandles(), 0u);
        EXPECT_FALSE(registry.KeyExists(L"\\Software\\Ostrand\\Brisal"));
        EXPECT_TRUE(registry.OpenKey(L"\\Software\\Other", true));
    }
    // Created under the new root, and closed with the object.
    EXPECT_TRUE(fake.HasKey(kHkeyLocalMachine, L"Software\\Other"));
    EXPECT_FALSE(fake.HasKey(kHkeyCurrentUser, L"Software\\Other"));
    EXPECT_EQ(fake.OpenHandles(), 0u);
}

TEST(TRegistry, OpenKeyWithCreationMakesEveryMissingKeyAlongThePath) {
    FakeRegistry fake;
    TRegistry registry(fake);
    EXPECT_FALSE(registry.OpenKey(L"\\Software\\Ostrand\\Brisal", false));
    EXPECT_EQ(fake.KeyCount(), 0u);
    ASSERT_TRUE(registry.OpenKey(L"\\Software\\Ostrand\\Brisal", true));
    EXPECT_TRUE(fake.HasKey(kHkeyCurrentUser, L"Software"));
    EXPECT_TRUE(fake.HasKey(kHkeyCurrentUser, L"Software\\Ostrand"));
    EXPECT_TRUE(fake.HasKey(kHkeyCurrentUser, L"Software\\Ostrand\\Brisal"));
    EXPECT_EQ(fake.KeyCount(), 3u);
    // An existing key is opened again.
    EXPECT_TRUE(registry.OpenKey(L"\\Software\\Ostrand\\Brisal", true));
    EXPECT_EQ(fake.KeyCount(), 3u);
    // Neither the keys passed along the way nor the one from the earlier open keep a handle.
    EXPECT_EQ(fake.OpenHandles(), 1u);
}

TEST(TRegistry, AReadOnlyHiveShowsItsKeysButOpensNoneForWriting) {
    FakeRegistry fake;
    fake.writeProtectedHives = {kHkeyLocalMachine};
    fake.AddKey(kHkeyLocalMachine, L"Software\\Harnlow\\MIRETTA");
    TRegistry registry(fake);
    registry.SetRootKey(kHkeyLocalMachine);

    // KeyExists succeeds although the hive refuses writing, and it leaves Access at full. OpenKey
    // uses that full access and so fails even for the key that exists, with or without creation.
    EXPECT_TRUE(registry.KeyExists(L"\\Software\\Harnlow\\MIRETTA"));
    EXPECT_EQ(registry.Access(), kKeyAllAccess);
    EXPECT_EQ(fake.OpenHandles(), 0u);

    EXPECT_FALSE(registry.OpenKey(L"\\Software\\Harnlow\\MIRETTA", false));
    EXPECT_FALSE(registry.OpenKey(L"\\Software\\Harnlow\\MIRETTA", true));
    EXPECT_FALSE(registry.OpenKey(L"\\Software\\Harnlow\\New", true));
    EXPECT_FALSE(fake.HasKey(kHkeyLocalMachine, L"Software\\Harnlow\\New"));
    EXPECT_EQ(registry.CurrentKey(), 0u);
    EXPECT_FALSE(registry.ValueExists(L"ProcessName"));
}

TEST(TRegistry, ReadStringByTypeAndData) {
    struct Case {
        const char* what;
        std::uint32_t type;
        std::vector<std::uint8_t> data;
        std::optional<std::wstring> text;  // none: the read raises
    };
    const std::vector<std::uint8_t> dword = {7, 0, 0, 0};
    // Two UTF-16 characters make 4 bytes; the fifth is half a character and must not show in the
    // result.
    std::vector<std::uint8_t> oddSize = FakeRegistry::Utf16(L"ab");
    oddSize.push_back('c');
    // The s suffix makes strings that keep their NULls, where a plain literal would end at the
    // first one. Text is read up to its first NUL, or to the end of the data if there is none. The
    // other types raise only when they hold data: a DWORD of 4 bytes raises, one of 0 bytes reads
    // as empty text.
    const Case cases[] = {
        {"text and NUL", kRegSz, FakeRegistry::Utf16(L"Torvek.exe\0"s), L"Torvek.exe"},
        {"only the NUL", kRegSz, FakeRegistry::Utf16(L"\0"s), L""},
        {"no NUL stored", kRegSz, FakeRegistry::Utf16(L"Torvek"), L"Torvek"},
        {"embedded NUL", kRegSz, FakeRegistry::Utf16(L"Tor\0vek.exe\0"s), L"Tor"},
        {"odd size", kRegSz, oddSize, L"ab"},
        {"not ASCII", kRegSz, FakeRegistry::Utf16(L"C:\\W\u00e4chter\\\u732b.cmd\0"s), L"C:\\W\u00e4chter\\\u732b.cmd"},
        {"expandable, not expanded", kRegExpandSz, FakeRegistry::Utf16(L"%SystemRoot%\\x.cmd\0"s),
         L"%SystemRoot%\\x.cmd"},
        {"DWORD", kRegDword, dword, std::nullopt},
        {"binary", kRegBinary, {1, 2, 3}, std::nullopt},
        {"multi-string", kRegMultiSz, FakeRegistry::Utf16(L"a\0b\0\0"s), std::nullopt},
        {"empty text", kRegSz, {}, L""},
        {"empty expandable", kRegExpandSz, {}, L""},
        {"empty DWORD", kRegDword, {}, L""},
        {"empty binary", kRegBinary, {}, L""},
        {"empty none", kRegNone, {}, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRegistry fake;
        fake.PutValue(kHkeyCurrentUser, L"Key", L"Value", c.type, c.data);
        TRegistry registry(fake);
        ASSERT_TRUE(registry.OpenKey(L"\\Key", false));
        EXPECT_TRUE(registry.ValueExists(L"Value"));
        if (c.text) {
            EXPECT_EQ(registry.ReadString(L"Value"), *c.text);
        } else {
            EXPECT_THROW(registry.ReadString(L"Value"), Error);
        }
        // A missing value is no error for ReadString and reads like an empty one; ValueExists is
        // what tells the two apart.
        EXPECT_FALSE(registry.ValueExists(L"Missing"));
        EXPECT_EQ(registry.ReadString(L"Missing"), L"");
    }
}

// Number starts as a DWORD to show that a write replaces the type along with the data. Empty text
// is stored as two zero bytes, which are the one UTF-16 NUL.
TEST(TRegistry, WriteStringStoresTheTextAndOneNulAsRegSz) {
    FakeRegistry fake;
    fake.PutValue(kHkeyCurrentUser, L"Key", L"Number", kRegDword, {7, 0, 0, 0});
    TRegistry registry(fake);
    ASSERT_TRUE(registry.OpenKey(L"\\Key", false));
    registry.WriteString(L"Number", L"C:\\W\u00e4chter\\Restart.cmd");
    registry.WriteString(L"Empty", L"");
    EXPECT_EQ(fake.GetValue(kHkeyCurrentUser, L"Key", L"Number"), FakeRegistry::Sz(L"C:\\W\u00e4chter\\Restart.cmd"));
    EXPECT_EQ(fake.GetValue(kHkeyCurrentUser, L"Key", L"Empty"), (FakeRegistry::Value{kRegSz, {0, 0}}));

    // A failure status from the registry must reach the caller as an Error, and the text written
    // before stays in place.
    fake.setValueStatus = 1450;
    EXPECT_THROW(registry.WriteString(L"Number", L"lost"), Error);
    EXPECT_EQ(fake.GetValue(kHkeyCurrentUser, L"Key", L"Number"), FakeRegistry::Sz(L"C:\\W\u00e4chter\\Restart.cmd"));
}

}  // namespace
}  // namespace brisal
