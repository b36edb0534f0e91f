// Hostile inputs shared by the table of readers and its benchmark, so that
// both feed a reader exactly the same bytes.
#pragma once

#include "claude/pipe.h"
#include "support/http_server.h"

#include <cstddef>
#include <string>

namespace zt
{

// A control token of the right form, for sessions made by hand.
inline constexpr char kHostileToken[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Answers with a head of `mib` MiB of header lines (each 1,000 bytes and
// more) before its blank line and a two-byte body.
inline void SendHugeHead(HttpConn& conn, std::size_t mib)
{
    constexpr std::size_t kMiB = 1048576;
    conn.CloseAfter();
    if (!conn.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"))
        return;
    std::string lines;
    for (int i = 0; lines.size() < kMiB; ++i)
        lines += "X-Pad-" + std::to_string(i) + ": " + std::string(1000, 'p') + "\r\n";
    for (std::size_t sent = 0; sent < mib * kMiB && conn.Send(lines); sent += lines.size())
    {
    }
    conn.Send("\r\nok");
}

// The control pipe's answer to `head` and then `count` bytes of a request
// line, fed `piece` bytes a read as the server's reads bring them ("<more>"
// when the reader still waits).
inline std::string ControlRequest(const std::string& head, std::size_t count, std::size_t piece)
{
    app::Session session;
    session.token = kHostileToken;
    app::RequestReader reader(session);
    reader.Feed(head);
    const std::string bytes(piece, 'A');
    for (std::size_t fed = 0; fed < count && reader.state() == app::RequestReader::kMore; fed += piece)
        reader.Feed(bytes);
    return reader.state() == app::RequestReader::kAnswer ? reader.answer() : "<more>";
}

} // namespace zt
