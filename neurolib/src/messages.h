#pragma once

#include <string>

// The process-wide queue through which construction tells the host what went wrong.
namespace neuro {

void queueMessage(int code, const std::string& text);
// False when the queue is empty.
bool takeMessage(int& code, std::string& text);

}  // namespace neuro
