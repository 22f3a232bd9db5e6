#pragma once
// The system calls under CAsyncSocket, one set per system (posix/, win32/);
// the socket's rules (notifications, re-enabling) are in async_socket.cpp.
// A failing call gives -1 or false with `err` set to the system's code.
#include <cstddef>
#include <cstdint>
#include <string>

namespace stowline::platform::sockets {

// A non-blocking IPv4 stream socket bound to `address` (host byte order) and
// `port`, the port held as the system allows (SO_REUSEADDR on Linux,
// SO_EXCLUSIVEADDRUSE on Windows).
int OpenBound(std::uint32_t address, std::uint16_t port, int& err);
// A non-blocking IPv4 stream socket for a connect, left unbound: the system
// picks its local port at the connect, by the whole address pair, where a
// bind to port 0 takes a port nobody on the machine holds (so thousands of
// closed connections waiting out TIME_WAIT make it fail with EADDRINUSE).
int OpenForConnect(int& err);
bool Listen(int fd, int backlog, int& err);
// The next pending connection, non-blocking.
int AcceptStream(int listener, int& err);
// Starts connecting; a connection still on its way counts as started.
bool StartConnect(int fd, const char* address, std::uint16_t port, int& err);
// The outcome of a connect once the socket is writable (0: connected).
int ConnectResult(int fd);
int Receive(int fd, void* buffer, int length, int flags, int& err);
// After a read of 0: the error that ended the connection when it was a reset
// (a reset that came while bytes were being read can end the stream as if
// closed), 0 when the peer closed it in order.
int EndOfStreamError(int fd);
int Send(int fd, const void* buffer, int length, int flags, int& err);
void CloseStream(int fd);
// The socket's own and its peer's IPv4 address (dotted decimal) and port.
// An IPv4 address as dotted text, from its four bytes in network order (as a
// sockaddr_in holds them); the same on every system.
std::string Ipv4Text(const void* networkOrderBytes);
bool LocalName(int fd, std::string& address, std::uint16_t& port);
bool PeerName(int fd, std::string& address, std::uint16_t& port);
// Small writes go out at once (TCP_NODELAY).
void SetNoDelay(int fd);
// Room for this many received bytes (SO_RCVBUF; the system may cap it).
void SetReceiveBuffer(int fd, int bytes);
// No more sending: the peer reads the end of the stream.
void ShutdownWrite(int fd);
// The next close resets the connection instead of closing it in order.
void ResetOnClose(int fd);
// A host name or dotted address to its first IPv4 address, dotted.
bool ResolveIPv4(const std::string& host, std::string& address);
bool KeepAlive(int fd, int idleSeconds, int intervalSeconds, int probes, int& err);
// Which of the sockets (a negative one never) have something to read, a
// connection to accept or a close to tell, without waiting; one call for all.
void ReadableNow(const int* fds, std::size_t count, bool* ready);
// Which of the sockets (a negative one never) the peer has closed, or whose
// connection has failed, even with bytes still to read; one call for all
// where the system allows.
void ClosedNow(const int* fds, std::size_t count, bool* closed);
// The bytes received and not read yet (0 when the system cannot tell).
std::size_t BytesToRead(int fd);
// Out of descriptors or buffers: accepting must pause.
bool OutOfResources(int err);

inline constexpr int kPeek = 2;  // MSG_PEEK on both systems
extern const int kAlreadyOpen;   // EISCONN
extern const int kNotOpen;       // ENOTCONN
extern const int kInvalid;       // EINVAL

}  // namespace stowline::platform::sockets
