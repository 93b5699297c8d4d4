#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "support/error_codes.h"
#include "support/file_util.h"
#include "support/proc_util.h"
#include "support/str_util.h"

int find_free_port(bool any_interface, int& port) {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) {
        char text[128];
        snprintf(text, sizeof(text), "%s: socket", time_to_string(now_seconds()));
        perror(text);
        return E_SOCKET_CALL;
    }
    if (fcntl(sock, F_SETFD, FD_CLOEXEC) == -1) {
        close(sock);
        return E_FCNTL_CALL;
    }
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = 0;  // the system picks a free port
    address.sin_addr.s_addr = htonl(any_interface ? INADDR_ANY : INADDR_LOOPBACK);
    if (bind(sock, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
        close(sock);
        return E_BIND_CALL;
    }
    socklen_t length = sizeof(address);
    if (getsockname(sock, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) {
        int error = errno;
        close(sock);
        return error;
    }
    port = ntohs(address.sin_port);
    close(sock);
    return 0;
}
