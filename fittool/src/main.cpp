#include <cstdio>
#include <exception>
#include <iostream>

#include <oslib/filewrite.h>

#include "app.h"
#include "stoprule.h"

int main(int argc, char** argv) {
    // A fit stopped with Ctrl-C or kill leaves no half-written file beside its outputs.
    sys::files::removeTemporariesOnSignals();
    // No exception ends the program without a word: it is reported, and the run failed.
    try {
        fittool::catchInterrupts();
        return fittool::run(argc, argv, std::cout, std::cerr, stderr);
    } catch (const std::exception& e) {
        std::cerr << "fittool: internal error: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "fittool: internal error" << std::endl;
    }
    return fittool::kExitFailure;
}
