/*
 * Walks the process's open descriptors and shuts down accepted connections whose local port is the
 * given one, sparing the listening socket; on Windows it does nothing.
 */
#include "server_stop.h"

#ifndef _WIN32
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdlib>

namespace tandril::sim {

void shutdownConnections(int port) {
#ifndef _WIN32
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const int fd = std::atoi(e->d_name);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    // Fails for files, pipes and other non-sockets, which drops them here.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) continue;
    int local = -1;
    if (ss.ss_family == AF_INET) local = ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) local = ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    if (local != port) continue;  // client sockets to us have an ephemeral local port
    int listening = 0;
    socklen_t optLen = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLen) == 0 && listening) continue;
    // Wakes a thread blocked reading the socket, but leaves the descriptor open for its owner to
    // close.
    shutdown(fd, SHUT_RDWR);
  }
  closedir(dir);
#else
  (void)port;
#endif
}

}  // namespace tandril::sim
