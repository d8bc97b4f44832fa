// The HangDumps setting as the main window reads it: only "1" turns records on, they go beside the
// log file, and the setting is never written.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fakes/fake_hang_records.h"
#include "fakes/form_fixture.h"
#include "watch/watch_cycle.h"

namespace brisal {
namespace {

using test::FakeRegistry;
using test::FormFixture;

// Takes the main window through a full hang once for each stored HangDumps value and counts what
// reaches the fake record system. Each case stores its value before the window is built, then runs
// watch cycles against a process that never answers until it is terminated. Only then are the
// record targets and folders compared.
TEST(HangRecordsForm, OnlyOneTurnsRecordsOn) {
    struct Case {
        const char* name;
        std::optional<FakeRegistry::Value> stored;
        bool records;
    };
    const Case cases[] = {
        {"missing", std::nullopt, false},     {"empty", FakeRegistry::Sz(L""), false},
        {"0", FakeRegistry::Sz(L"0"), false}, {"blank then 1", FakeRegistry::Sz(L" 1"), false},
        {"1", FakeRegistry::Sz(L"1"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormFixture f;
        test::FakeHangRecordSystem records{f.time};
        f.services.hangRecords = &records;
        // A missing value and a stored empty string are separate cases, so nullopt stores nothing
        // at all.
        if (c.stored) {
            f.registry.PutValue(kHkeyCurrentUser, FormFixture::kSettingsKey, L"HangDumps", c.stored->type,
                                c.stored->data);
        }
        f.processes.processes.push_back(
            {.exeFile = std::wstring(kDefaultProcessName), .pid = 20, .window = 0x10014, .probe = test::Probe::Hangs});
        TFormBrisal& form = f.Build();
        for (int cycle = 1; cycle <= kStallLimit; ++cycle) {
            ASSERT_TRUE(f.time.AdvanceUntilFired(form.TimerTick));
        }
        // Proves the hang went as far as a termination, so zero records below come from the
        // setting and not from a hang that never finished.
        ASSERT_EQ(f.processes.exitCodes.size(), 1u);

        EXPECT_EQ(records.targets.size(), c.records ? 1u : 0u);
        EXPECT_EQ(records.folders.size(), c.records ? 1u : 0u) << "a folder was made";
        if (c.records) {
            EXPECT_EQ(*records.folders.begin(), L"C:\\Brisal\\Brisal-dumps");
        }
        f.Destroy();
        // Read after the window is gone, so a write made while closing would show as well.
        if (!c.stored) {
            EXPECT_EQ(f.StoredSetting(L"HangDumps"), L"<none>") << "the setting was written";
        }
    }
}

}  // namespace
}  // namespace brisal
