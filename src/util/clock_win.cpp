/*
 * Supplies the system clock from GetSystemTime, which already gives full years, months from 1 and
 * milliseconds, so the fields pass straight through.
 */
#include "util/datetime.h"

#include <windows.h>

namespace brisal {
namespace {

class WinClock final : public Clock {
  public:
    SystemTime UtcNow() const override {
        SYSTEMTIME st{};
        GetSystemTime(&st);
        return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
    }
};

}  // namespace

const Clock& SystemClock() {
    static const WinClock clock;
    return clock;
}

}  // namespace brisal
