#include <iostream>

#include "app.h"

int main(int argc, char** argv) { return evaltool::run(argc, argv, std::cout); }
