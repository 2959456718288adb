// Sets the local time zone (TZ) for the lifetime of the object and puts the
// one before back afterwards, for tests of texts in local time.
//
//   testing_support::FixedTimeZone tz("ICT-7");  // seven hours east of UTC
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace testing_support {

class FixedTimeZone {
public:
    explicit FixedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~FixedTimeZone() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    FixedTimeZone(const FixedTimeZone&) = delete;
    FixedTimeZone& operator=(const FixedTimeZone&) = delete;

private:
    std::optional<std::string> saved_;
};

}  // namespace testing_support
