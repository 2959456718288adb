// Any reply body of the content server is judged without crashing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ivracore/classes/CatalogueApi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto reply = ivracore::CatalogueApi::judge(text);
    if (reply.ok() && !reply.body.is_object()) __builtin_trap();
    return 0;
}
