#include <exception>
#include <iostream>

#include "app.h"

int main(int argc, char** argv) {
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
