/*
 * Origin makes the TLS face on first use and keeps its port; a Gate parks handlers on an event
 * until Open sets it or two minutes pass.
 */
#include "support/https_server.h"

#include "support/pump.h"
#include "support/tls_front.h"

namespace zt
{

HttpsServer::HttpsServer(Handler handler) : ReplyServer(std::move(handler)) {}

std::string HttpsServer::Origin(const char* host)
{
    if (front_ == 0)
        front_ = HttpsFront(port());
    return std::string("https://") + host + ":" + std::to_string(front_);
}

// Manual reset, so later Waits pass at once too.
Gate::Gate() : opened_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

Gate::~Gate()
{
    Open();
    // A handler still inside Wait must be out before the event goes.
    while (inside_ > 0)
        Sleep(1);
    CloseHandle(opened_);
}

void Gate::Wait()
{
    // Raised before arrived_, so a handler that Reached has counted also holds up the destructor.
    ++inside_;
    ++arrived_;
    WaitForSingleObject(opened_, 120000);
    --inside_;
}

bool Gate::Reached(int count, std::chrono::milliseconds limit) const
{
    return PumpUntil([&] { return arrived_ >= count; }, limit);
}

void Gate::Open()
{
    SetEvent(opened_);
}

} // namespace zt
