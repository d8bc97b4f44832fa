#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "settings/registry_linux.h"
#include "settings/registry_variables.h"
#include "settings/vel_labeled_edit.h"
#include "support_linux.h"
#include "util/strings.h"

namespace brisal {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

constexpr fs::perms kReadOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
constexpr fs::perms kReadOnlyFolder =
    kReadOnly | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
constexpr fs::perms kWritable = kReadOnly | fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

// Brisal's two settings as the program has them: the two edits of its window, loaded, then
// changed to `processName` and `restartAction` when given, and destroyed, which stores them.
struct Loaded {
    std::wstring processName;
    std::wstring restartAction;
};
Loaded RunProgram(const RegistryContext& context,
                  const std::optional<std::wstring>& processName = std::nullopt,
                  const std::optional<std::wstring>& restartAction = std::nullopt) {
    TvelLabeledEdit edit1(context, L"LabeledEditProcessName", L"torvek", L"Process name to monitor", L"ProcessName");
    TvelLabeledEdit edit2(context, L"LabeledEditRestartAction", L"/opt/quillon/torvek/restart-torvek.sh",
                          L"File name of program or script to run for restart", L"RestartAction");
    edit1.Loaded();
    edit2.Loaded();
    const Loaded loaded{edit1.Text(), edit2.Text()};
    if (processName) {
        edit1.SetText(*processName);
    }
    if (restartAction) {
        edit2.SetText(*restartAction);
    }
    return loaded;
}

// The settings of a program at /usr/bin/brisal in a temporary XDG_CONFIG_HOME, the machine-wide
// folder beside it.
class SettingsLinuxTest : public testing::Test {
  protected:
    fs::path UserFile() const { return folder_ / "config/Ostrand/brisal.conf"; }
    RegistryContext Context(const wchar_t* exePath) {
        RegistryContext context(registry_, exePath);
        ApplyVendorRule(context);
        return context;
    }

    TempFolder folder_;
    test::ScopedEnvironment configHome_{"XDG_CONFIG_HOME", (folder_ / "config").string()};
    ConfigFileRegistry registry_{(folder_ / "machine").string()};
};

TEST_F(SettingsLinuxTest, TheFirstRunStoresTheDefaultsAndTheNextLoadsWhatTheLastStored) {
    const RegistryContext context = Context(L"/usr/bin/brisal");
    // Texts that the file format must escape, and one that is empty.
    const std::wstring name = L"Zhe \x0416, \"quoted\"; ; # = [x] \\ %1";
    const Loaded first = RunProgram(context, name, L"");
    EXPECT_EQ(first.processName, L"torvek");
    EXPECT_EQ(first.restartAction, L"/opt/quillon/torvek/restart-torvek.sh");
    ASSERT_TRUE(fs::exists(UserFile()));
    // Made for the user alone, as the XDG rules ask.
    EXPECT_EQ(fs::status(folder_ / "config").permissions() & fs::perms::all, fs::perms::owner_all);

    const Loaded second = RunProgram(context);
    EXPECT_EQ(second.processName, name);
    EXPECT_EQ(second.restartAction, L"") << "a stored empty text is not the default";
    EXPECT_EQ(test::Names(UserFile().parent_path()), std::set<std::string>{"brisal.conf"}) << "no other file is left";
}

TEST_F(SettingsLinuxTest, LoadingCreatesNothing) {
    RunProgram(Context(L"/usr/bin/brisal"));
    fs::remove_all(folder_ / "config");
    {
        TRegistryString variable(Context(L"/usr/bin/brisal"), L"ProcessName", L"torvek");
        EXPECT_EQ(variable.Value, L"torvek");
        EXPECT_FALSE(fs::exists(folder_ / "config"));
        variable.Value = L"kept";
    }
    EXPECT_NE(test::ReadFile(UserFile()).find("ProcessName=kept"), std::string::npos);
}

// What a person writes after "=" is the value, whatever characters it holds; what brisal then
// stores reads back the same and leaves the rest of the file as it was.
TEST_F(SettingsLinuxTest, AHandWrittenValueReadsExactlyAsWritten) {
    struct Case {
        const char* written;
        std::wstring expected;
    };
    const Case cases[] = {
        {"/opt/a,b/restart.sh", L"/opt/a,b/restart.sh"},
        {"tor;vek", L"tor;vek"},
        {"say \"hi\"", L"say \"hi\""},
        {"\"quoted\"", L"\"quoted\""},
        {"\"/opt/my dir/restart.sh\"", L"\"/opt/my dir/restart.sh\""},
        {"a # not a comment", L"a # not a comment"},
        {"x=1=2", L"x=1=2"},
        {"/opt/my dir/restart.sh", L"/opt/my dir/restart.sh"},
        {"trailing blanks  ", L"trailing blanks  "},
        {"C:\\new\\tools\\x.sh", L"C:\\new\\tools\\x.sh"},
        {"a\\\\b \\s \\n", L"a\\\\b \\s \\n"},
        {"\"a\\x\"", L"\"a\\x\""},
        {"@ByteArray(notepad)", L"@ByteArray(notepad)"},
        {"Zhe \xD0\x96 [x] %1", L"Zhe \x0416 [x] %1"},
        {"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        fs::create_directories(UserFile().parent_path());
        const std::string rest =
            "RestartAction=/opt/r.sh\n# the user's note\nOther=kept\nName[de]=Name\n\n[Group]\nx=1\n";
        test::WriteFile(UserFile(), std::string("[General]\nProcessName=") + c.written + "\n" + rest);
        EXPECT_EQ(RunProgram(Context(L"/usr/bin/brisal")).processName, c.expected);
        EXPECT_EQ(test::ReadFile(UserFile()), std::string("[General]\nProcessName=") + c.written + "\n" + rest)
            << "storing the value that was read changes nothing";
        EXPECT_EQ(RunProgram(Context(L"/usr/bin/brisal")).processName, c.expected);
    }
}

// Texts typed into the edits, stored and read again by the next run; those a key file cannot hold
// as they are go in double quotes with escapes.
TEST_F(SettingsLinuxTest, WhatBrisalStoresReadsBackTheSame) {
    struct Case {
        std::wstring typed;
        const char* stored;
    };
    const Case cases[] = {
        {L"tor;vek", "tor;vek"},
        {L"/opt/a,b/restart.sh", "/opt/a,b/restart.sh"},
        {L"C:\\dir\\x", "C:\\dir\\x"},
        {L"say \"hi\"", "say \"hi\""},
        {L"trailing ", "trailing "},
        {L"\"quoted\"", "\"quoted\""},
        {L"\"a;b\"", "\"\\\"a;b\\\"\""},
        {L"  leading", "\"  leading\""},
        {L"\tx", "\"\\tx\""},
        {L"two\nlines\r\n", "\"two\\nlines\\r\\n\""},
        {L"\x1"
         L"b",
         "\"\\x1\\x62\""},
        {L"\x0416\x00e9", "\xD0\x96\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.typed));
        RunProgram(Context(L"/usr/bin/brisal"), c.typed);
        const std::string file = test::ReadFile(UserFile());
        EXPECT_NE(file.find(std::string("\nProcessName=") + c.stored + "\n"), std::string::npos) << file;
        EXPECT_EQ(RunProgram(Context(L"/usr/bin/brisal")).processName, c.typed);
    }
}

// Files that earlier versions wrote quote and escape some texts; those still read as the texts
// they stored. Their escapes outside quotes look as a person might write and read as written.
TEST_F(SettingsLinuxTest, FilesOfEarlierVersionsReadAsTheyWereStored) {
    struct Case {
        const char* stored;
        std::wstring expected;
    };
    const Case cases[] = {
        {"\"tor;vek\"", L"tor;vek"},
        {"\"/opt/a,b/restart.sh\"", L"/opt/a,b/restart.sh"},
        {"\"Zhe \xD0\x96, \\\"quoted\\\"; ; # = [x] \\\\ %1\"", L"Zhe \x0416, \"quoted\"; ; # = [x] \\ %1"},
        {"\" lead\"", L" lead"},
        {"\"trail \"", L"trail "},
        {"\"x=1\"", L"x=1"},
        {"plain", L"plain"},
        {"a\\\\b", L"a\\\\b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        fs::create_directories(UserFile().parent_path());
        test::WriteFile(UserFile(), std::string("[General]\nProcessName=") + c.stored + "\nRestartAction=/opt/r.sh\n");
        EXPECT_EQ(RunProgram(Context(L"/usr/bin/brisal")).processName, c.expected);
        EXPECT_EQ(RunProgram(Context(L"/usr/bin/brisal")).processName, c.expected) << "and again after a save";
    }
}

// Hand-made files as the earlier reader took them: a byte-order mark, values above any group, ";"
// comments and Windows line ends. The comments survive a save.
TEST_F(SettingsLinuxTest, LooserHandMadeFilesStillLoad) {
    fs::create_directories(UserFile().parent_path());
    test::WriteFile(UserFile(),
                    "\xEF\xBB\xBF; my settings\r\nProcessName = tor;vek\r\nRestartAction=/opt/r.sh\r\n"
                    "[Group]\r\nx=1\r\n");
    const Loaded loaded = RunProgram(Context(L"/usr/bin/brisal"));
    EXPECT_EQ(loaded.processName, L"tor;vek");
    EXPECT_EQ(loaded.restartAction, L"/opt/r.sh");
    const std::string after = test::ReadFile(UserFile());
    EXPECT_NE(after.find("; my settings"), std::string::npos) << after;
    EXPECT_NE(after.find("[Group]\nx=1\n"), std::string::npos) << after;
    EXPECT_EQ(RunProgram(Context(L"/usr/bin/brisal")).processName, L"tor;vek");
}

// A name need not be UTF-8 (a file name may hold any bytes): it loads as the user wrote it, is
// stored back byte for byte, and one typed with those bytes is stored as them. Nothing else the
// file held is lost.
TEST_F(SettingsLinuxTest, NamesThatAreNotUtf8AreKeptByteForByte) {
    fs::create_directories(UserFile().parent_path());
    const std::string file =
        "[General]\nProcessName=\xFF\xFE\xC3\x28\nRestartAction=/opt/r\xE9.sh\nOther=kept\n\n[Group]\nx=1\n";
    test::WriteFile(UserFile(), file);
    const Loaded loaded = RunProgram(Context(L"/usr/bin/brisal"));
    EXPECT_EQ(loaded.processName, FromNameBytes("\xFF\xFE\xC3\x28"));
    EXPECT_EQ(loaded.restartAction, FromNameBytes("/opt/r\xE9.sh"));
    EXPECT_EQ(test::ReadFile(UserFile()), file);

    RunProgram(Context(L"/usr/bin/brisal"), FromNameBytes("note\xFFpad"));
    EXPECT_NE(test::ReadFile(UserFile()).find("ProcessName=note\xFFpad\n"), std::string::npos);
    EXPECT_EQ(RunProgram(Context(L"/usr/bin/brisal")).processName, FromNameBytes("note\xFFpad"));
}

// A settings file kept elsewhere through a link is written there, with its permissions, and the
// link stays.
TEST_F(SettingsLinuxTest, ALinkedFileIsWrittenWhereItLies) {
    const fs::path real = folder_ / "dotfiles/brisal.conf";
    fs::create_directories(real.parent_path());
    fs::create_directories(UserFile().parent_path());
    test::WriteFile(real, "[General]\nProcessName=stored\n");
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(real, UserFile());
    RunProgram(Context(L"/usr/bin/brisal"), L"typed");
    EXPECT_TRUE(fs::is_symlink(UserFile()));
    EXPECT_NE(test::ReadFile(real).find("ProcessName=typed\n"), std::string::npos);
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// A file that cannot be read whole is never rewritten from the part that was understood.
TEST_F(SettingsLinuxTest, AFileThatCannotBeReadWholeKeepsItsBytes) {
    fs::create_directories(UserFile().parent_path());
    const std::string malformed = "[General]\nProcessName=notepad\n[unclosed\nno equals sign here\n";
    test::WriteFile(UserFile(), malformed);
    const Loaded loaded = RunProgram(Context(L"/usr/bin/brisal"), L"typed");
    EXPECT_EQ(loaded.processName, L"torvek");
    EXPECT_EQ(test::ReadFile(UserFile()), malformed);
}

// Where the user may not replace the file, the settings load as the defaults and nothing is
// written, as a registry key that cannot be opened with full access.
TEST_F(SettingsLinuxTest, AFileTheUserMayNotReplaceNeitherLoadsNorSaves) {
    struct Case {
        const char* name;
        fs::perms file;
        fs::perms folder;
    };
    const Case cases[] = {
        {"read-only file", kReadOnly, fs::perms::all},
        {"read-only folder", kWritable, kReadOnlyFolder},
        {"unreadable file", fs::perms::none, fs::perms::all},
    };
    const std::string stored = "[General]\nProcessName=stored\nRestartAction=/opt/stored.sh\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        test::ScopedEnvironment configHome("XDG_CONFIG_HOME", (folder / "config").string());
        const fs::path file = folder / "config/Ostrand/brisal.conf";
        fs::create_directories(file.parent_path());
        fs::permissions(folder / "config", fs::perms::all);
        test::WriteFile(file, stored);
        fs::permissions(file, c.file);
        fs::permissions(file.parent_path(), c.folder);
        const bool held = test::AsUnprivilegedUser([&] {
            ConfigFileRegistry registry;
            RegistryContext context(registry, L"/usr/bin/brisal");
            const Loaded loaded = RunProgram(context, L"typed", L"/opt/typed.sh");
            if (loaded.processName != L"torvek" || loaded.restartAction != L"/opt/quillon/torvek/restart-torvek.sh") {
                std::fprintf(stderr, "loaded a stored value\n");
                return false;
            }
            return true;
        });
        EXPECT_TRUE(held);
        fs::permissions(file.parent_path(), fs::perms::all);
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(test::ReadFile(file), stored);
        EXPECT_EQ(test::Names(file.parent_path()), std::set<std::string>{"brisal.conf"}) << "no other file is left";
    }
}

// An executable named miretta keeps its settings machine-wide, where only root may write them;
// the machine-wide folder here is the test's own instead of /etc/xdg.
TEST_F(SettingsLinuxTest, MirettaKeepsItsSettingsMachineWide) {
    const fs::path file = folder_ / "machine/Harnlow/MiReTtA.conf";
    RunProgram(Context(L"/opt/tools/MiReTtA"), L"machine-wide");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(folder_ / "config"));
    EXPECT_EQ(RunProgram(Context(L"/opt/tools/MiReTtA")).processName, L"machine-wide");
    // Readable by everyone, like the system's own configuration.
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::others_read, fs::perms::others_read);

    // For a user who may not write there, every run starts from the defaults and changes nothing.
    const std::string stored = test::ReadFile(file);
    fs::permissions(file, kReadOnly);
    fs::permissions(file.parent_path(), kReadOnlyFolder);
    EXPECT_TRUE(test::AsUnprivilegedUser([&] {
        ConfigFileRegistry registry((folder_ / "machine").string());
        RegistryContext context(registry, L"/opt/tools/MiReTtA");
        ApplyVendorRule(context);
        return RunProgram(context, L"typed").processName == L"torvek";
    }));
    EXPECT_EQ(test::ReadFile(file), stored);
}

TEST_F(SettingsLinuxTest, TheUsersFolderFollowsTheXdgRules) {
    struct Case {
        const char* name;
        std::optional<std::string> configHome;
        std::string expected;
    };
    const std::string home = (folder_ / "home").string();
    const Case cases[] = {
        {"XDG_CONFIG_HOME", "/srv/config", "/srv/config/Ostrand/brisal.conf"},
        {"unset", std::nullopt, home + "/.config/Ostrand/brisal.conf"},
        {"empty", "", home + "/.config/Ostrand/brisal.conf"},
        {"relative, which the rules ignore", "config", home + "/.config/Ostrand/brisal.conf"},
    };
    test::ScopedEnvironment homeVariable("HOME", home + "/");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedEnvironment configHome("XDG_CONFIG_HOME", c.configHome);
        EXPECT_EQ(registry_.FileOf(kHkeyCurrentUser, L"Software\\Ostrand\\brisal"), c.expected);
    }
    EXPECT_EQ(registry_.FileOf(kHkeyLocalMachine, L"SOFTWARE\\Harnlow\\miretta"),
              (folder_ / "machine/Harnlow/miretta.conf").string());
    EXPECT_EQ(ConfigFileRegistry().FileOf(kHkeyLocalMachine, L"Software\\Harnlow\\miretta"),
              "/etc/xdg/Harnlow/miretta.conf");
    // Only program keys are kept, and none outside their folder.
    for (const wchar_t* other : {L"Software\\Ostrand", L"Software\\Ostrand\\brisal\\Sub", L"System\\Ostrand\\brisal",
                                 L"Software\\..\\brisal", L"Software\\Ostrand\\a/b"}) {
        EXPECT_EQ(registry_.FileOf(kHkeyCurrentUser, other), "");
    }
}

}  // namespace
}  // namespace brisal
