// The floor that bench_startup sets the app's start beside: a program that binds UDP port 7990 and
// listens on TCP port 7991, as the app does when it becomes active, and then waits for a signal.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace {
bool bindPort(int fd, unsigned short port) {
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    return bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}
}  // namespace

int main() {
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (udp < 0 || tcp < 0 || !bindPort(udp, 7990) || !bindPort(tcp, 7991) || listen(tcp, 128) != 0) {
        std::perror("minimal_listener");
        return 1;
    }
    pause();
    return 0;
}
