#pragma once

#include <string>

namespace modellib {

// The box of asterisks the front ends open with: 67 columns, the title on its second line,
// then what the toolkit does and a notice. Ends with a line break.
std::string bannerText(const char* title);

}  // namespace modellib
