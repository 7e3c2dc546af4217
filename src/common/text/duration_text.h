#pragma once

#include <chrono>
#include <string>

namespace velmor {

// A duration as people write it: "3 seconds", "1 second", "250 ms", "1.5 seconds". Texts that
// speak of a setting's time are made from the setting, so that they cannot drift from it.
std::string durationText(std::chrono::microseconds duration);

}  // namespace velmor
