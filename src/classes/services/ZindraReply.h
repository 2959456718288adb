// ZindraReply: the reply of a notice or comment fetch, judged by the reply
// conventions of the account server (ServiceReply).
//
//   body                                   fault()
//   empty, not a JSON object, no code      the connection-error text
//   (or a code of 0 or "")
//   a code other than 200 ("200" alike)    "Error <code> : <message>"
//   code 200                               none; list(name) gives the
//                                          member's elements
//
// An empty body has no outcome of its own in the reply conventions; it is
// judged a reply without code so that every fetch ends in one outcome.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "classes/services/ServiceReply.h"

namespace corelib {

class ZindraReply {
public:
    explicit ZindraReply(const std::string& body) : reply_(body) {}

    // The fault text of a reply that is not a success; none for code 200.
    std::optional<std::string> fault() const;
    // The elements of the array member name; an empty array when the member
    // is missing or not an array.
    const nlohmann::json& list(const char* name) const;

    // The outcome of a fetch's reply: its fault(), else what take(reply)
    // gives (none when the data was taken, else a fault text). An exception
    // on the way is logged and gives "Error : Cannot write local content.",
    // so that the fetch still ends in one outcome.
    using Take = std::function<std::optional<std::string>(const ZindraReply&)>;
    static std::optional<std::string> settle(const std::string& body, const Take& take);

private:
    ServiceReply reply_;
};

}  // namespace corelib
