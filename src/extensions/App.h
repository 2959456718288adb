// An application other than this one, described by its names on the two
// mobile platforms and its store addresses (the subject of an installed-app
// check). An observable record: each setter that changes a field tells the
// record's listeners the field's name, old and new value.
#pragma once

#include <string>
#include <utility>

#include "common/Observable.h"

namespace extensions {

class App : public common::Observable {
public:
    explicit App(std::string name = {}) : name(std::move(name)) {}

    std::string name;
    std::string android_scheme;
    std::string ios_scheme;
    std::string ios_bundle_id;
    std::string android_bundle_id;
    std::string googleplay_url;
    std::string itunestore_url;
    bool can_open = false;

    void setName(std::string v) { change("name", name, std::move(v)); }
    void setAndroidScheme(std::string v) { change("android_scheme", android_scheme, std::move(v)); }
    void setIosScheme(std::string v) { change("ios_scheme", ios_scheme, std::move(v)); }
    void setIosBundleId(std::string v) { change("ios_bundle_id", ios_bundle_id, std::move(v)); }
    void setAndroidBundleId(std::string v) { change("android_bundle_id", android_bundle_id, std::move(v)); }
    void setGoogleplayUrl(std::string v) { change("googleplay_url", googleplay_url, std::move(v)); }
    void setItunestoreUrl(std::string v) { change("itunestore_url", itunestore_url, std::move(v)); }
    void setCanOpen(bool v) { change("can_open", can_open, v); }
};

}  // namespace extensions
