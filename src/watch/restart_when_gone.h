#pragma once

namespace brisal {

// When to start the watched program again after it went away on its own, counted in watch cycles.
// A restart comes at the second cycle in a row that finds no matching process. A restart whose
// program has still not shown two cycles later did not work, and the next one waits twice as long,
// up to kLongestWait cycles; seeing the program again brings the wait back to one cycle.
class RestartWhenGone {
  public:
    static constexpr int kLongestWait = 64;

    // The end of a watch cycle that ran to its end, and whether it found a matching process: true
    // when the program is to be started now.
    bool CycleEnded(bool found);
    // A restart was launched, by this rule or after a termination: its program is given a cycle to
    // show before it counts as gone again.
    void Restarted();

    // How many cycles after the first one without the program the next restart comes.
    int Wait() const { return wait_; }

  private:
    int wait_ = 1;
    int absent_ = 0;         // cycles in a row without the program, since it was last seen or restarted
    bool checking_ = false;  // a restart has yet to show its program
};

}  // namespace brisal
