// A Learner on the manual clock over a fresh data folder, for the tests of
// the learner layer.
//
//   LearnerFixture f;                        // settings for f.dir / "data"
//   auto& learner = f.make();                // the Learner (once the settings are as wanted)
//   auto r = f.wait<learner::InitReport>([&](auto done) { learner::init(learner, {}, done); });
//   f.initStore();  f.execApp("INSERT ...");   // the same, and rows of the application database
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ivracore/classes/BuildKey.h"
#include "learner/Learner.h"
#include "learner/Settings.h"
#include "learner/Start.h"
#include "platform/Database.h"
#include "platform/RunLoop.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"

namespace learnertest {

class LearnerFixture {
public:
    LearnerFixture() : loop(platform::RunLoop::ClockKind::Manual) {
        settings.data_dir = dir.path() / "data";
        settings.storage_root = dir.path() / "data" / "storage";
        settings.app_id = "app";
        settings.app_secret = "secret";
        settings.server = "http://127.0.0.1:9/";
        settings.lock_wait_seconds = 2;
    }

    learner::Learner& make() {
        learner_ = std::make_unique<learner::Learner>(settings, loop);
        return *learner_;
    }
    learner::Learner& get() { return *learner_; }

    // Sets up the store (init); fails the test when it cannot.
    void initStore() {
        auto r = wait<learner::InitReport>([&](learner::Done<learner::InitReport> done) { learner::init(get(), {}, done); });
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    }
    // The Learner against a loopback content server, its store set up, the
    // server naming its own /media/ folder as the media host.
    learner::Learner& makeWithContentServer(testing_support::LoopbackServer& server) {
        settings.server = server.baseUrl();
        make();
        initStore();
        server.reply("POST", "/zindra/zindra_api_v2/get_zindra_content_download_host",
                     testing_support::Reply::json(R"({"code": 200, "mc_host": ")" + server.baseUrl() + R"(media"})"));
        return get();
    }
    // Runs SQL on the application database.
    void execApp(const std::string& sql) {
        platform::Database db;
        db.open(get().appDatabase().string(), platform::Database::Mode::Update, ivracore::appDatabaseKey());
        db.exec(sql);
    }

    // Runs the loop until the operation delivers; fails the test when it
    // never does or delivers twice.
    template <class T>
    learner::Result<T> wait(const std::function<void(learner::Done<T>)>& start) {
        std::optional<learner::Result<T>> out;
        int deliveries = 0;
        start([&](learner::Result<T> r) {
            ++deliveries;
            out.emplace(std::move(r));
        });
        loop.runUntil([&] { return out.has_value(); }, 20000);
        loop.runUntil([] { return false; }, 50);  // nothing else may follow
        EXPECT_EQ(deliveries, 1);
        if (!out) return learner::Error(learner::ErrorKind::Failed, "no outcome");
        return std::move(*out);
    }

    testing_support::TempDir dir;
    platform::RunLoop loop;
    learner::Settings settings;

private:
    std::unique_ptr<learner::Learner> learner_;
};

}  // namespace learnertest
