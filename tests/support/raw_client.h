// One raw HTTP exchange with a loopback listener, for tests and the tests'
// helper programs: sends the request text as it is and returns everything the
// listener answered until it closed ("" when nothing could connect).
#pragma once

#include <winsock2.h>

#include <string>

namespace zt
{

inline std::string RawExchange(int port, const std::string& request)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
    {
        send(s, request.data(), static_cast<int>(request.size()), 0);
        char buffer[4096];
        int n;
        while ((n = recv(s, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<std::size_t>(n));
    }
    closesocket(s);
    return answer;
}

} // namespace zt
