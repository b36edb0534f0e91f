// A token endpoint for the sign-in tests: an HTTPS server whose reply the
// test sets per case, with the form fields of each request decoded; and the
// helpers around it (one access-token call, a broken key store, id tokens).
#pragma once

#include "support/https_server.h"

#include <gtest/gtest.h>

#include "core/app.h"
#include "net/http.h"
#include "signin/oauth.h"

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace zt
{

using Form = std::map<std::string, std::string>;

inline Form ParseForm(const std::string& body)
{
    Form form;
    std::size_t start = 0;
    while (start <= body.size() && !body.empty())
    {
        const auto amp = body.find('&', start);
        const std::string part = body.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        const auto eq = part.find('=');
        form[app::UrlDecode(part.substr(0, eq))] = eq == std::string::npos ? "" : app::UrlDecode(part.substr(eq + 1));
        if (amp == std::string::npos)
            break;
        start = amp + 1;
    }
    return form;
}

inline HttpResponse Json(int status, const app::json& body)
{
    return HttpResponse{status, {{"Content-Type", "application/json"}}, body.is_null() ? "" : body.dump()};
}

// Answers every request with what `reply` gives for its path and form.
class TokenServer
{
  public:
    using Reply = std::function<HttpResponse(const std::string& target, const Form& form)>;

    TokenServer()
        : server_([this](const HttpRequest& q) {
              Reply reply;
              {
                  std::lock_guard lock(gate_);
                  reply = reply_;
              }
              return reply ? reply(q.target, ParseForm(q.body)) : Json(500, nullptr);
          })
    {
    }
    void Set(Reply reply)
    {
        std::lock_guard lock(gate_);
        reply_ = std::move(reply);
    }
    // Every request waits at `gate` (which must outlive them), then gets
    // `body` with status 200.
    void SetGated(Gate& gate, app::json body)
    {
        Set([&gate, body = std::move(body)](const std::string&, const Form&) {
            gate.Wait();
            return Json(200, body);
        });
    }
    std::string Origin(const char* host = "127.0.0.1") { return server_.Origin(host); }
    std::vector<HttpRequest> Seen() { return server_.seen(); }
    std::vector<Form> Forms()
    {
        std::vector<Form> out;
        for (const auto& q : server_.seen())
            out.push_back(ParseForm(q.body));
        return out;
    }

  private:
    std::mutex gate_;
    Reply reply_;
    HttpsServer server_; // last: stopped first
};

// One call of an access-token function (AccountAccessToken,
// ChatGptAccessToken) with `ms` of time; the caller's deadline must come
// back as it went in.
struct Got
{
    int result = -1;
    std::string text;
};

inline Got TokenOf(int (*fn)(app::Cancel&, std::string&), std::uint64_t ms = 20000)
{
    app::Cancel cancel;
    cancel.deadline = app::TickNow() + ms;
    const std::uint64_t before = cancel.deadline;
    Got got;
    got.result = fn(cancel, got.text);
    EXPECT_EQ(cancel.deadline, before) << "the caller's deadline is given back";
    return got;
}

// The key store's folder becomes a file: every later save fails (tests run
// as root, so permissions cannot make it fail), loads fail too.
inline bool BreakKeyStore()
{
    const auto keys = app::g_root / "keys";
    std::error_code ec;
    std::filesystem::rename(keys, app::g_root / "keys.old", ec);
    return !ec && app::WriteAtomic(keys, "not a folder");
}

// A token text whose payload is `claims` (no signature check is made).
inline std::string Jwt(const app::json& claims)
{
    const std::string payload = claims.dump();
    return "eyJhbGciOiJub25lIn0." +
           app::B64Url(reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) + ".sig";
}

} // namespace zt
