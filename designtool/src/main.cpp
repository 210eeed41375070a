#include <exception>
#include <iostream>

#include <oslib/filewrite.h>

#include "app.h"

int main(int argc, char** argv) {
    // A run stopped with Ctrl-C or kill leaves no half-written file beside its outputs.
    sys::files::removeTemporariesOnSignals();
    try {
        return designtool::run(argc, argv, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "designtool: internal error: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "designtool: internal error" << std::endl;
    }
    return designtool::kExitFailure;
}
