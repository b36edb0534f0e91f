// A suite of engine tests on the stand-in runtime alone: one loopback server
// and one environment (an engine profile of its own) for the whole suite, and
// a fresh view's page for each test. The suite names both:
//
//   class Frames : public zt::EngineSuite<Frames>
//   {
//     public:
//       static constexpr auto Serve = &Site;            // the server's routes
//       static constexpr const char* kProfile = "frames";
//   };
#pragma once

#include "support/engine_view.h"
#include "support/reply_server.h"
#include "support/strictness.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zt
{

template <class Suite> class EngineSuite : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        server_ = new ReplyServer(Suite::Serve);
        env_ = new EngineEnvironment(Suite::kProfile);
    }
    static void TearDownTestSuite()
    {
        delete env_;
        env_ = nullptr;
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(NewEnginePage(*env_, page_)); }
    void TearDown() override
    {
        page_.reset();
        ExpectNoEventInsideCalls();
    }

    // "http://<host>:<port><path>" on the suite's server: the engine resolves
    // every host name to loopback.
    static std::string Url(const std::string& path, const std::string& host = "site.test")
    {
        return "http://" + host + ":" + std::to_string(server_->port()) + path;
    }

    static inline ReplyServer* server_ = nullptr;
    static inline EngineEnvironment* env_ = nullptr;
    std::unique_ptr<EngineView> page_;
};

} // namespace zt
