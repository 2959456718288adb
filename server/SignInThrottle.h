// Counts failed password checks of ivra-server (the account host's sign-in
// and the API host's password change) per account name and per client
// address, and makes a guesser wait (SignInLimits): after the free failures,
// every failure refuses further attempts for twice as long as the one before
// (1 s, 2 s, 4 s ... up to max_delay). A refused attempt is not checked at
// all, so neither a right nor a wrong password tells the guesser anything
// while the wait lasts. Names are counted whether an account has them or
// not, so the answers do not tell which names exist.
//
// The counts live in memory (a restart forgets them), keyed by digests of
// the lower-cased names, at most MAX_ENTRIES of each kind (the oldest go
// first). Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "ServerLimits.h"

namespace ivraserver {

class SignInThrottle {
public:
    static constexpr size_t MAX_ENTRIES = 100000;

    explicit SignInThrottle(SignInLimits limits) : limits_(limits) {}

    // Seconds (rounded up) before an attempt for this name from this address
    // is answered; 0: check it now. now: seconds since 1970.
    int64_t wait(const std::string& name, const std::string& address, double now);
    void failed(const std::string& name, const std::string& address, double now);
    // Clears the name's count (never the address's: an account of one's own
    // must not reset the count of one's guesses at others).
    void succeeded(const std::string& name);

private:
    struct Count {
        int failures = 0;
        double last = 0;   // the latest failure
        double until = 0;  // attempts wait until then
    };
    using Counts = std::map<std::string, Count>;

    void count(Counts& counts, const std::string& key, int free, double now);
    double until(const Counts& counts, const std::string& key, double now) const;
    static std::string nameKey(const std::string& name);

    SignInLimits limits_;
    std::mutex mutex_;
    Counts names_;
    Counts addresses_;
};

}  // namespace ivraserver
