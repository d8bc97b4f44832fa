/*
 * Add catches what the add function throws, so that RaiseFailure can throw it later.
 */
#include "log/log_entry.h"

namespace brisal {

void ActionLog::Add(std::wstring_view message, LogContext context) noexcept {
    try {
        add_(message, context);
    } catch (...) {
        if (!failure_) {
            failure_ = std::current_exception();
        }
    }
}

// Leaves the failure stored, so each call throws it again.
void ActionLog::RaiseFailure() const {
    if (failure_) {
        std::rethrow_exception(failure_);
    }
}

}  // namespace brisal
