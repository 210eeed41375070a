#pragma once

#include <atomic>
#include <chrono>
#include <string>

namespace fittool {

// When a run's fits must end: at its time limit (time=), or once the user interrupts it.
// Asked from every thread that fits, at every step of a fit: it must stay cheap.
class StopRule {
public:
    using Clock = std::chrono::steady_clock;

    // limitSeconds 0: no limit. interrupted: null, or set from outside (a signal handler).
    StopRule(double limitSeconds, const std::atomic<bool>* interrupted);

    bool stopNow() const;
    bool interrupted() const;
    // Why the fits were told to end, in words; empty while they were not.
    std::string reason() const;
    // Until when the training rows are predicted for the metrics: `usual` seconds from now
    // without a limit; with one, what is left of it but at least `least` seconds; `least`
    // seconds after an interrupt, so that whatever was fitted is still measured.
    Clock::time_point predictionDeadline(double usual, double least) const;

private:
    Clock::time_point start_ = Clock::now();
    double limit_;
    const std::atomic<bool>* interrupted_;
};

// The flag an interrupt sets once catchInterrupts is in place.
const std::atomic<bool>& interruptFlag();

// The first SIGINT sets the flag, and the fits end with what they have; a second one ends
// the program as an interrupt does. For programs: once, before the run.
void catchInterrupts();

}  // namespace fittool
