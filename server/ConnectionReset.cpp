#include "ConnectionReset.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace ivraserver {

namespace {

// The port and the numeric address of a socket address; false for other families.
bool endpointOf(const sockaddr_storage& address, int& port, std::string& host) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(address);
        port = ntohs(a.sin_port);
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
        port = ntohs(a.sin6_port);
        inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    } else {
        return false;
    }
    host = text;
    return true;
}

bool isConnection(int fd, int localPort, const std::string& remoteAddr, int remotePort) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) return false;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) return false;
    int lport = 0, pport = 0;
    std::string lhost, phost;
    if (!endpointOf(local, lport, lhost) || !endpointOf(peer, pport, phost)) return false;
    return lport == localPort && pport == remotePort && phost == remoteAddr;
}

}  // namespace

bool resetConnection(int localPort, const std::string& remoteAddr, int remotePort) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return false;
    int found = -1;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
        if (isConnection(static_cast<int>(fd), localPort, remoteAddr, remotePort)) {
            found = static_cast<int>(fd);
            break;
        }
    }
    closedir(dir);
    if (found < 0) return false;
    // A zero linger time makes the close below abortive: the peer gets a reset, not an orderly end.
    linger abort{1, 0};
    setsockopt(found, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return false;
    // dup2 closes the connection (the last reference to it) and reuses its number for /dev/null.
    const bool replaced = dup2(null, found) == found;
    close(null);
    return replaced;
}

}  // namespace ivraserver
