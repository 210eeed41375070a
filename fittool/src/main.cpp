#include <cstdio>
#include <exception>
#include <iostream>

#include "app.h"
#include "stoprule.h"

int main(int argc, char** argv) {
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
