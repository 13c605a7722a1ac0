// The few socket calls of the test servers and clients, in one form for Linux and Windows.
// A socket is an int on both (Windows' SOCKET values fit one, and OpenSSL's SSL_set_fd takes
// them so); -1 is no socket. Including this header brings sockaddr_in, htons and inet_pton.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace zorvanel::test::net {

// A TCP socket, not inherited by child processes (-1 when none can be made). Starts the
// socket library on first use.
int open_tcp_socket();
// Waits for a connection on `listener` (-1 when it fails, as it does once the listener is
// woken by wake_accept).
int accept_connection(int listener);
// Makes a pending accept_connection on `listener` return; release_listener frees it after
// the accepting thread has seen that.
void wake_accept(int listener);
void release_listener(int listener);
void close_socket(int fd);
// Ends both directions (blocked reads return), or only the sending one.
void shutdown_both(int fd);
void shutdown_send(int fd);
void set_no_delay(int fd);
// The socket's send buffer, in bytes (the system may round it).
void set_send_buffer(int fd, int bytes);
// Reads and writes fail after `guard` without progress.
void set_io_guard(int fd, std::chrono::seconds guard);
// Closing the socket resets the connection instead of ending it.
void reset_on_close(int fd);
// As send(2) and recv(2); a send to a closed peer fails instead of ending the process.
long send_bytes(int fd, const char* data, std::size_t size);
long receive_bytes(int fd, char* data, std::size_t size);
// Whether the last failed receive_bytes ran into the guard of set_io_guard.
bool last_receive_timed_out();

// A connected IPv4 TCP socket of this process, found by its ends: what a test can learn of
// the sockets code under test made for itself.
struct OpenConnection {
  int fd = -1;
  std::uint16_t local_port = 0;
  std::uint16_t peer_port = 0;
};
// The connected IPv4 TCP sockets of this process that run between two loopback addresses.
std::vector<OpenConnection> loopback_connections();
// Whether small segments go out at once on the socket (TCP_NODELAY is set).
bool no_delay(int fd);

}  // namespace zorvanel::test::net
