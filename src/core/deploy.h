// Where the program's sign-in servers and provider APIs are, and the web
// sites that its page scripts work on. These are fixed for a build of the
// program (deploy.cpp, a library member of its own); a test program links its
// own definition of Deployed() instead, which points them at its loopback
// servers. Nothing read at run time moves them.
#pragma once

#include <string>

namespace app
{

// Origins are "https://host" (default port, so no port written) in the
// program; tests may give a port.
struct Deployment
{
    std::string accountIssuer; // the platform sign-in server
    std::string accountClient; // "app-" + 16 lower-case hex digits
    std::string platformCloud; // the one origin that gets the account token
    std::string platformSite;  // a second platform site
    std::string platformMap;   // the platform's web map service
    std::string chatgptApi;    // the OpenAI API
    std::string openaiAuth;    // OpenAI's OAuth server
    std::string dataPortal;    // the public data portal's API
    std::string videoSite;     // the video service; its "www." and "m." hosts are its own too
};

// The same object for the life of the process; read, never written, by the
// system.
const Deployment& Deployed();

} // namespace app
