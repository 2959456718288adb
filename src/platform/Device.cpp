// The descriptions of the operating system and the maker, set by the program.
#include "platform/Device.h"

#include <utility>

namespace platform::device {

namespace {

std::string& osText() {
    static std::string text = "Linux";
    return text;
}

std::string& manufacturerText() {
    static std::string text = "Desktop";
    return text;
}

}  // namespace

std::string os() { return osText(); }
void setOs(std::string text) { osText() = std::move(text); }
std::string manufacturer() { return manufacturerText(); }
void setManufacturer(std::string text) { manufacturerText() = std::move(text); }

}  // namespace platform::device
