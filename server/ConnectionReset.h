// Aborting one TCP connection of ivra-server from inside its request handler,
// for the "reset" fault switch: the peer sees the connection reset (RST)
// without any byte of a reply, the way a crashed server or a dropped NAT
// entry looks to a client.
//
// cpp-httplib gives a handler no access to its socket, so the socket is found
// among the process's descriptors by its two ends (the local port and the
// peer's address and port, as the request names them). Linux only.
#pragma once

#include <string>

namespace ivraserver {

// Sends a reset on the connection whose local port is localPort and whose
// peer is remoteAddr:remotePort, and puts /dev/null in place of its
// descriptor, so that whatever the HTTP library still writes or reads there
// fails quietly and its closing releases nothing else. Gives false when no
// such connection is found (nothing is changed then).
// REQUIRES: called on the thread that serves the connection.
bool resetConnection(int localPort, const std::string& remoteAddr, int remotePort);

}  // namespace ivraserver
