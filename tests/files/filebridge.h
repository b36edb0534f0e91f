// Drives the file tools through the bridge as the UI would: the module's
// commands are registered, requests go through the dispatcher, replies and
// events are collected on this test thread (the UI thread).
#pragma once

#include "core/app.h"
#include "files/filetools.h"
#include "support/pump.h"
#include "support/ui.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <memory>
#include <string>
#include <vector>

namespace zt
{

struct Event
{
    int window;
    app::json message;
};

class FileBridge : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        EnsureUiThread();
        (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // The module's source is reached only through its registration object;
        // naming one of its functions makes sure it is linked in.
        volatile auto keep = &app::StrC;
        (void)keep;
        for (const app::ModuleEntry& m : app::Inits())
            if (m.name == "skills")
                m.init();
    }

    void SetUp() override
    {
        events_ = std::make_shared<std::vector<Event>>();
        auto events = events_;
        app::SetEventRoute(app::EventRoute{
            [events](int window, const std::string& text) { events->push_back({window, app::json::parse(text)}); },
            [] { return std::vector<int>{1, 2}; }});
    }

    // The reply to one request, waiting for it up to `limit`; null when none.
    app::json Send(const std::string& cmd, const app::json& args = app::json::object(), int window = 1,
                   std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        auto reply = std::make_shared<std::string>();
        auto answered = std::make_shared<bool>(false);
        app::Dispatch(window, app::json{{"id", ++id_}, {"cmd", cmd}, {"args", args}}.dump(),
                      [reply, answered](const std::string& text) {
                          *reply = text;
                          *answered = true;
                      });
        if (!PumpUntil([answered] { return *answered; }, limit))
            return nullptr;
        return app::json::parse(*reply);
    }

    static std::string Error(const app::json& reply)
    {
        return reply.is_object() && reply.contains("error") ? reply["error"].get<std::string>() : "";
    }

    std::vector<Event> Events(const std::string& name) const
    {
        std::vector<Event> out;
        for (const Event& e : *events_)
            if (e.message.value("event", "") == name || e.message.value("name", "") == name)
                out.push_back(e);
        return out;
    }

    std::shared_ptr<std::vector<Event>> events_;
    int id_ = 0;
};

}  // namespace zt
