// Stopping a simulator's server at once, even with pooled client connections.
#pragma once

namespace tandril::sim {

// httplib's workers wait out the whole keep-alive timeout on an idle connection
// before stop() can join them, which made every Stop() with a pooled client
// connection take 30 s. Shutting down the accepted connections of our port
// (found among the process's descriptors) ends those waits at once.
void shutdownConnections(int port);

}  // namespace tandril::sim
