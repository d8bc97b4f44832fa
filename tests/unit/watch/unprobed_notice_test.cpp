#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "watch/unprobed_notice.h"

namespace brisal {
namespace {

// What one watch cycle found for the process name "torvek".
enum class Found {
    Unprobed,      // running on Wayland, no window to probe
    Probed,        // running, a window probed
    Nothing,       // not running
    OnX11,         // running, no window to probe, on an X11 session
    OtherUnprobed  // the process name was changed to "qalm", running, no window to probe
};

TEST(UnprobedNoticeTest, TellsOnceAfterAWholeCycleAndAgainOnlyAfterAProbe) {
    using F = Found;
    struct Case {
        const char* name;
        std::vector<Found> cycles;
        std::vector<int> toldAt;  // the cycles that log the entry
    };
    const Case cases[] = {
        {"once, a whole cycle after it was first seen", {F::Unprobed, F::Unprobed, F::Unprobed, F::Unprobed}, {1}},
        {"never on an X11 session", {F::OnX11, F::OnX11, F::OnX11}, {}},
        {"a program that joins the bus soon after its start is never told of",
         {F::Unprobed, F::Probed, F::Unprobed, F::Probed},
         {}},
        {"again after a probe", {F::Unprobed, F::Unprobed, F::Probed, F::Unprobed, F::Unprobed, F::Unprobed}, {1, 4}},
        {"not again when it was gone for a while but never probed",
         {F::Unprobed, F::Unprobed, F::Nothing, F::Unprobed, F::Unprobed},
         {1}},
        {"a cycle without it starts the wait anew", {F::Unprobed, F::Nothing, F::Unprobed, F::Unprobed}, {3}},
        {"another process name is another program",
         {F::Unprobed, F::Unprobed, F::OtherUnprobed, F::OtherUnprobed},
         {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnprobedNotice notice;
        std::vector<int> toldAt;
        for (std::size_t i = 0; i < c.cycles.size(); ++i) {
            const Found found = c.cycles[i];
            const bool other = found == F::OtherUnprobed;
            const auto entry =
                notice.Cycle(found != F::OnX11, other ? L"qalm" : L"torvek",
                             found == F::Nothing ? L"" : (other ? L"qalm-bin" : L"torvek"), found == F::Probed);
            if (entry) {
                toldAt.push_back(static_cast<int>(i));
                EXPECT_EQ(*entry, UnprobedEntry(other ? L"qalm-bin" : L"torvek"));
            }
        }
        EXPECT_EQ(toldAt, c.toldAt);
    }
}

TEST(UnprobedNoticeTest, TheEntryNamesTheProgramAndHowToMakeItProbeable) {
    EXPECT_EQ(UnprobedEntry(L"torvek"),
              L"torvek runs without a window that can be probed on this Wayland desktop, so a hang would go "
              L"unnoticed. Start it with ACCESSIBILITY_ENABLED=1, QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 and "
              L"GNOME_ACCESSIBILITY=1 in its environment, or through the restart action, to have it watched.");
}

}  // namespace
}  // namespace brisal
