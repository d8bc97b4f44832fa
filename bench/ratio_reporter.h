#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace brisal {

// Prints the runs as the console does and keeps each one's times per iteration, so that a
// benchmark can print its ratio to the bare calls it is made of. A run that failed makes the
// program fail: a figure over calls that did not work means nothing.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Processor time is less stretched by a busy machine; real time is what counts for a call that
    // waits for another program.
    enum class Time { Processor, Real };

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                failed_ = true;
            } else if (run.run_type == Run::RT_Iteration) {
                // The function's name, with its argument where it has one: "BM_BareSort/10000".
                std::string name = run.run_name.function_name;
                if (!run.run_name.args.empty()) {
                    name += "/" + run.run_name.args;
                }
                processor_[name] = run.GetAdjustedCPUTime();
                real_[name] = run.GetAdjustedRealTime();
            }
        }
    }

    // Prints "<what>: <whole / bare>", with the aim where there is one, when both ran.
    void PrintRatio(const char* what,
                    const std::string& whole,
                    const std::string& bare,
                    Time time,
                    const char* aim = nullptr) const {
        const std::map<std::string, double>& times = time == Time::Processor ? processor_ : real_;
        const auto w = times.find(whole);
        const auto b = times.find(bare);
        if (w != times.end() && b != times.end() && b->second > 0) {
            if (aim) {
                std::printf("%s: %.2f (aim: %s)\n", what, w->second / b->second, aim);
            } else {
                std::printf("%s: %.2f\n", what, w->second / b->second);
            }
        }
    }

    bool Failed() const { return failed_; }

  private:
    std::map<std::string, double> processor_;
    std::map<std::string, double> real_;
    bool failed_ = false;
};

}  // namespace brisal
