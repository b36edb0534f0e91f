// HTTPS for tests' own loopback servers: the run's loopback HTTPS server
// (tests/net/tls_server.py, a CTest fixture "net_tls") opens a TLS face for a
// plain server's port, with a certificate for "127.0.0.1" and "0x7f.1" signed
// by the run's test CA.
#pragma once

#include <string>

namespace zt
{

// Adds the run's test CA to the prefix's machine Root store (once per
// process); false when the certificates were not made.
bool TrustTestCa();

// The port of a TLS face piping to 127.0.0.1:`backendPort`, or 0 when the
// run's HTTPS server is not up. Trusts the test CA first.
int HttpsFront(int backendPort);

} // namespace zt
