// Bridge dispatch throughput: requests through app::Dispatch with a trivial
// handler, until the reply text is produced, against the bare JSON work on the
// same texts (parse the request, dump a reply). Prints the ratio.
#include "core/app.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

std::vector<std::string> Requests()
{
    std::vector<std::string> out;
    for (int i = 0; i < 2000; ++i)
        out.push_back(R"({"id":)" + std::to_string(i) +
                      R"(,"cmd":"bench.echo","args":{"name":"theme","value":"dark 모드","n":)" + std::to_string(i) +
                      R"(,"flags":[true,false,null]}})");
    return out;
}

template <typename F>
double Seconds(F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int wmain()
{
    app::InitUiThread(GetModuleHandleW(nullptr));
    app::Register("bench.echo", [](app::Call& c) { c.ok(nullptr); });
    const auto texts = Requests();
    const int rounds = 50;
    size_t sink = 0;

    auto bare = [&] {
        for (int r = 0; r < rounds; ++r)
            for (const auto& t : texts)
            {
                app::json msg = app::json::parse(t, nullptr, false, false);
                app::json reply = {{"id", msg["id"]}, {"ok", true}, {"result", app::json::object()}};
                sink += app::Dump(reply).size();
            }
    };
    auto dispatched = [&] {
        for (int r = 0; r < rounds; ++r)
            for (const auto& t : texts)
                app::Dispatch(1, t, [&](const std::string& reply) { sink += reply.size(); });
    };

    bare();  // warm up both paths once
    dispatched();
    double tBare = 0, tDispatch = 0;
    for (int i = 0; i < 3; ++i)
    {
        tBare += Seconds(bare);
        tDispatch += Seconds(dispatched);
    }
    const double n = 3.0 * rounds * static_cast<double>(texts.size());
    std::printf("bare parse+dump: %.0f requests/s\n", n / tBare);
    std::printf("app::Dispatch:   %.0f requests/s\n", n / tDispatch);
    std::printf("dispatch cost ratio: %.2f (goal <= 1.30)\n", tDispatch / tBare);
    return sink == 0;
}
