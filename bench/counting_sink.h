// The baseline of the network benchmarks: app::Exec of a whole response into
// a receiver that only counts the bytes.
#pragma once

#include "net/http.h"

namespace zb
{

class Counter : public app::Sink
{
  public:
    void Head(std::int32_t, const app::json&) override {}
    void Data(const char*, std::size_t count) override { bytes += count; }
    std::uint64_t bytes = 0;
};

// The body bytes of one GET, or 0 when it did not complete.
inline std::uint64_t ExecOnce(const app::Url& url)
{
    app::Cancel cancel;
    cancel.deadline = app::TickNow() + 600000;
    Counter sink;
    const app::FetchResult r = app::Exec("GET", url, url.target, {}, nullptr, cancel, ~0ull, sink);
    return r.code == 0 ? sink.bytes : 0;
}

} // namespace zb
