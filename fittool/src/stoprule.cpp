#include "stoprule.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

#include "progress.h"

namespace fittool {

StopRule::StopRule(double limitSeconds, const std::atomic<bool>* interrupted)
    : limit_(limitSeconds), interrupted_(interrupted) {}

bool StopRule::interrupted() const { return interrupted_ && interrupted_->load(std::memory_order_relaxed); }

bool StopRule::stopNow() const {
    return interrupted() || (limit_ > 0 && std::chrono::duration<double>(Clock::now() - start_).count() >= limit_);
}

std::string StopRule::reason() const {
    if (interrupted()) return "the run was interrupted";
    if (stopNow()) return "the time limit of " + readableSeconds(limit_) + " was reached";
    return "";
}

StopRule::Clock::time_point StopRule::predictionDeadline(double usual, double least) const {
    const auto after = [](double seconds) {
        return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    if (interrupted()) return after(least);
    if (limit_ <= 0) return after(usual);
    const Clock::time_point end =
        start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit_));
    return std::max(end, after(least));
}

namespace {

std::atomic<bool> interruptedFlag{false};
struct sigaction previousAction;

void onInterrupt(int signal) {
    if (!interruptedFlag.exchange(true)) {
        static const char kNote[] =
            "\nfittool: interrupted: the fits end with what they have (interrupt again to quit at once)\n";
        const ssize_t ignored = write(STDERR_FILENO, kNote, sizeof kNote - 1);
        (void)ignored;
        return;
    }
    // The second one: whatever was in place before (the default: the program ends).
    sigaction(SIGINT, &previousAction, nullptr);
    raise(signal);
}

}  // namespace

const std::atomic<bool>& interruptFlag() { return interruptedFlag; }

void catchInterrupts() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGINT, &action, &previousAction) != 0) return;
    // A program started to ignore interrupts (in the background of a script, under nohup)
    // goes on ignoring them.
    if (previousAction.sa_handler == SIG_IGN) sigaction(SIGINT, &previousAction, nullptr);
}

}  // namespace fittool
