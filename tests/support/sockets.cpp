/*
 * Gives each socket call one signature on both platforms. Windows casts the int to a SOCKET and
 * starts Winsock once; Linux maps straight onto the POSIX calls. A listener stops in two steps,
 * wake_accept then release_listener, because Windows wakes an accept only by closing, while Linux
 * shuts down first and closes later. loopback_connections walks every descriptor or handle of the
 * process and keeps the TCP sockets with both ends on 127.x addresses.
 */
#include "support/sockets.hpp"

#include <cerrno>
#include <mutex>

#ifndef _WIN32
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace zorvanel::test::net {

#ifdef _WIN32

namespace {
SOCKET as_socket(int fd) { return static_cast<SOCKET>(fd); }
}  // namespace

int open_tcp_socket() {
  static std::once_flag started;
  std::call_once(started, [] {
    WSADATA data;
    // call_once runs the start a single time even when several threads open their first socket
    // together; its result is not checked.
    WSAStartup(MAKEWORD(2, 2), &data);
  });
  // WSA_FLAG_NO_HANDLE_INHERIT keeps child processes the test starts from inheriting the socket.
  const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

int accept_connection(int listener) {
  const SOCKET s = ::accept(as_socket(listener), nullptr, nullptr);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

// Windows wakes a blocked accept only by closing the listener.
void wake_accept(int listener) { ::closesocket(as_socket(listener)); }
// Nothing is left to free here, because wake_accept already closed the listener.
void release_listener(int) {}
void close_socket(int fd) { ::closesocket(as_socket(fd)); }
// A read blocked in another thread does not always return on a shutdown there (Wine's does
// not): its pending operation is cancelled too.
void shutdown_both(int fd) {
  ::shutdown(as_socket(fd), SD_BOTH);
  CancelIoEx(reinterpret_cast<HANDLE>(as_socket(fd)), nullptr);
}
void shutdown_send(int fd) { ::shutdown(as_socket(fd), SD_SEND); }

void set_no_delay(int fd) {
  const BOOL one = TRUE;
  ::setsockopt(as_socket(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

void set_send_buffer(int fd, int bytes) {
  ::setsockopt(as_socket(fd), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

void set_io_guard(int fd, std::chrono::seconds guard) {
  // Windows takes these timeouts as milliseconds in a DWORD; 10 seconds becomes 10000.
  const DWORD ms = static_cast<DWORD>(std::chrono::milliseconds(guard).count());
  ::setsockopt(as_socket(fd), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  ::setsockopt(as_socket(fd), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

void reset_on_close(int fd) {
  // l_onoff 1 with l_linger 0 makes close send a reset and drop any unsent data.
  const linger l{1, 0};
  ::setsockopt(as_socket(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
}

long send_bytes(int fd, const char* data, std::size_t size) {
  // Winsock's send and recv take an int length, so the size is narrowed.
  return ::send(as_socket(fd), data, static_cast<int>(size), 0);
}

long receive_bytes(int fd, char* data, std::size_t size) {
  return ::recv(as_socket(fd), data, static_cast<int>(size), 0);
}

bool last_receive_timed_out() { return WSAGetLastError() == WSAETIMEDOUT; }

#else

// SOCK_CLOEXEC plays the part of WSA_FLAG_NO_HANDLE_INHERIT, and accept4 gives each accepted
// socket the same flag.
int open_tcp_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
int accept_connection(int listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
// Linux wakes a blocked accept when the listener is shut down; it is closed afterwards.
void wake_accept(int listener) { ::shutdown(listener, SHUT_RDWR); }
void release_listener(int listener) { ::close(listener); }
void close_socket(int fd) { ::close(fd); }
void shutdown_both(int fd) { ::shutdown(fd, SHUT_RDWR); }
void shutdown_send(int fd) { ::shutdown(fd, SHUT_WR); }

void set_no_delay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void set_send_buffer(int fd, int bytes) { ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes); }

void set_io_guard(int fd, std::chrono::seconds guard) {
  // Whole seconds only; the microsecond part is 0.
  const timeval tv{static_cast<time_t>(guard.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void reset_on_close(int fd) {
  const linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// MSG_NOSIGNAL makes a send to a closed peer return -1 with EPIPE instead of raising SIGPIPE.
long send_bytes(int fd, const char* data, std::size_t size) { return ::send(fd, data, size, MSG_NOSIGNAL); }
long receive_bytes(int fd, char* data, std::size_t size) { return ::recv(fd, data, size, 0); }
// A receive that hits SO_RCVTIMEO reports EAGAIN or EWOULDBLOCK, so errno must be read before
// another call changes it.
bool last_receive_timed_out() { return errno == EAGAIN || errno == EWOULDBLOCK; }

#endif

namespace {

bool on_loopback(const sockaddr_in& address) { return (ntohl(address.sin_addr.s_addr) >> 24) == 127; }

// The two ends of `fd` when it is a TCP socket connected between loopback addresses.
bool loopback_ends(int fd, OpenConnection& out) {
#ifdef _WIN32
  const SOCKET s = static_cast<SOCKET>(fd);
#else
  const int s = fd;
#endif
  int type = 0;
  socklen_t type_size = sizeof type;
  // Values that are not sockets fail getsockopt and are skipped, as are sockets that are not
  // streams.
  if (::getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &type_size) != 0 || type != SOCK_STREAM)
    return false;
  sockaddr_in local{};
  sockaddr_in peer{};
  socklen_t local_size = sizeof local;
  socklen_t peer_size = sizeof peer;
  // Unconnected and listening sockets fail getpeername; IPv6 sockets fail the family check.
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 || local.sin_family != AF_INET ||
      ::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 || peer.sin_family != AF_INET ||
      !on_loopback(local) || !on_loopback(peer)) {
    return false;
  }
  out = {fd, ntohs(local.sin_port), ntohs(peer.sin_port)};
  return true;
}

}  // namespace

std::vector<OpenConnection> loopback_connections() {
  std::vector<OpenConnection> found;
  OpenConnection ends;
#ifdef _WIN32
  // A socket is a handle: every value a handle of this process can have is asked (handle
  // values are multiples of 4; a test process holds far fewer than 16384 of them).
  for (int handle = 4; handle < (1 << 16); handle += 4) {
    if (loopback_ends(handle, ends)) found.push_back(ends);
  }
#else
  DIR* fds = ::opendir("/proc/self/fd");
  // Without /proc the list is simply empty.
  if (!fds) return found;
  while (const dirent* entry = ::readdir(fds)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", any name that is not wholly a number, and the directory stream's own
    // descriptor, which is open only for this walk.
    if (end == entry->d_name || *end != '\0' || fd == ::dirfd(fds)) continue;
    if (loopback_ends(static_cast<int>(fd), ends)) found.push_back(ends);
  }
  ::closedir(fds);
#endif
  return found;
}

bool no_delay(int fd) {
#ifdef _WIN32
  BOOL on = FALSE;
  int size = sizeof on;
  return ::getsockopt(static_cast<SOCKET>(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&on), &size) == 0 &&
         on != FALSE;
#else
  int on = 0;
  socklen_t size = sizeof on;
  // A failed getsockopt, as on a descriptor that is not a TCP socket, counts as not set.
  return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0 && on != 0;
#endif
}

}  // namespace zorvanel::test::net
