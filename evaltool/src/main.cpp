#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <iostream>

#include <oslib/filewrite.h>

#include "app.h"
#include "textoutput.h"

namespace {

// A standard stream that was closed is opened on /dev/null, so that no file the run opens
// takes its descriptor (and the console's lines with it); a closed standard output is
// remembered, since results sent there would be lost.
void keepStandardStreamsOpen() {
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1) evaltool::markStandardOutputClosed();
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) == -1) open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
}

}  // namespace

int main(int argc, char** argv) {
    keepStandardStreamsOpen();
    // A reader that goes away is a write error to report, not a signal that ends the run
    // without a word.
    std::signal(SIGPIPE, SIG_IGN);
    // A run stopped with Ctrl-C or kill leaves the previous results and no temporary.
    sys::files::removeTemporariesOnSignals();
    // Nothing may end the program without a word: an exception that no layer below
    // turned into a result is reported and the run counts as failed.
    try {
        return evaltool::run(argc, argv, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "evaltool: internal error: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "evaltool: internal error" << std::endl;
    }
    return evaltool::kExitFailure;
}
