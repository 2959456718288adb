// The runtime's descriptions of the operating system and the device maker.
//
// Programs and tests set them; the defaults describe the desktop build
// ("Linux" and "Desktop").
#pragma once

#include <string>

namespace platform::device {

std::string os();
void setOs(std::string text);
std::string manufacturer();
void setManufacturer(std::string text);

}  // namespace platform::device
