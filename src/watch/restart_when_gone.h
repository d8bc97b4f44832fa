#pragma once

namespace brisal {

// When to start the watched program again after it went away on its own, counted in watch cycles,
// the way a crash loop is backed off. A restart comes at the second cycle in a row that finds no
// matching process. After any restart the program is given kGrace cycles to show before its absence
// counts, so a slow start is not started twice; each restart makes the next one wait twice as long,
// up to kLongestWait cycles of absence, and only a program seen for kSeenToReset cycles in a row
// brings the wait back to one cycle.
class RestartWhenGone {
  public:
    static constexpr int kGrace = 4;
    static constexpr int kLongestWait = 64;
    static constexpr int kSeenToReset = 40;

    // The end of a watch cycle that ran to its end, and whether it found a matching process: true
    // when the program is to be started now.
    bool CycleEnded(bool found);
    // A restart was launched, by this rule or after a termination.
    void Restarted();

    // How many cycles after the first one without the program the next restart comes, once the
    // grace after a restart is over.
    int Wait() const { return wait_; }

  private:
    int wait_ = 1;
    int absent_ = 0;  // cycles in a row without the program that count
    int grace_ = 0;   // cycles left in which the restarted program may still show
    int seen_ = 0;    // cycles in a row with the program
};

}  // namespace brisal
