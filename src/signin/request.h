// The request runner's pieces that stand without windows or the network, so
// that they are tested directly.
#pragma once

#include "net/http.h"

#include <string>
#include <string_view>
#include <utility>

namespace app
{

// How many trailing bytes of `bytes` begin a UTF-8 sequence that is not yet
// complete (0 to 3): a stream chunk holds them back for the next piece.
std::size_t Utf8Held(std::string_view bytes);

// The response receiver of one "http.request": the head as "stream.head",
// body pieces as "stream.chunk" cut only between whole UTF-8 sequences. Any
// thread (events are delivered on the UI thread).
class StreamSink : public Sink
{
  public:
    StreamSink(int window, std::string reqId) : window_(window), reqId_(std::move(reqId)) {}
    void Head(std::int32_t status, const json& headers) override;
    void Data(const char* bytes, std::size_t count) override;
    // Sends what is still held back, complete or not.
    void Flush();
    // Forgets what is still held back.
    void Drop() { pending_.clear(); }

  private:
    void Chunk(std::string data);

    int window_;
    std::string reqId_;
    std::string pending_;
};

}  // namespace app
