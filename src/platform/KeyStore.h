// The secure per-application key store: small named values (salts, secrets)
// kept apart from the databases and readable by this application only.
//
// Desktop implementation: one file per entry in the folder ".keystore" of
// the private storage directory (platform/Files.h), the folder with mode 0700
// and each file with mode 0600. A file is named by the SHA-256 of the entry's
// name, so any name (a path, a dotted name space) is a safe file name. A
// value is written to a temporary file, flushed to disk and moved into
// place: an entry holds its old or its new value, never part of one.
//
// getItem gives none when the entry is absent and throws std::runtime_error
// when it is there but cannot be read; setItem and removeItem throw
// std::runtime_error when they cannot do their work.
//
// Thread: the event thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::keystore {

std::optional<std::string> getItem(const std::string& name);
void setItem(const std::string& name, std::string_view value);
// True when an entry was there and is gone.
bool removeItem(const std::string& name);

}  // namespace platform::keystore
