#pragma once

#include <utility>

namespace brisal {

// Runs a function when the scope ends, unless dismissed.
template <typename F>
class ScopeGuard {
  public:
    explicit ScopeGuard(F f) : f_(std::move(f)) {}
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    ~ScopeGuard() {
        if (active_) {
            f_();
        }
    }
    void Dismiss() noexcept { active_ = false; }

  private:
    F f_;
    bool active_ = true;
};

}  // namespace brisal
