#pragma once

#include <stdexcept>

namespace designlib {

// What the design library throws for a request it cannot carry out: bad bounds, an unknown
// method, more points than a grid of integers holds. The message is one line a front end can
// show as it is.
class DesignError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace designlib
