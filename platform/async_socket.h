#pragma once
// Our CAsyncSocket: a non-blocking IPv4 stream socket whose network events are
// delivered as notifications (OnAccept, OnReceive, OnConnect, OnClose) on the
// event loop's thread, one at a time.
//
// Winsock's re-enabling rule is kept: after OnAccept the next accept
// notification comes only once Accept has been called, and after OnReceive the
// next read notification only once Receive has been called. So nothing spins
// while a handler sits in a modal box. OnClose comes once, after Receive has
// read the peer's close (0 bytes, so every byte it sent has been read) or
// failed with a hard error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/event_loop.h"

namespace stowline::platform {

class CAsyncSocket {
  public:
    static constexpr int kSocketError = -1;
    // Windows Sockets codes that callers see in notifications.
    static constexpr int kNotConnected = 10057;  // WSAENOTCONN

    explicit CAsyncSocket(IEventLoop& loop);
    virtual ~CAsyncSocket();
    CAsyncSocket(const CAsyncSocket&) = delete;
    CAsyncSocket& operator=(const CAsyncSocket&) = delete;

    enum class Bind { kAllAddresses, kLoopback };
    // A stream socket bound to all local IPv4 addresses (or to 127.0.0.1 only)
    // on `port` (0: the system chooses) with SO_REUSEADDR, registered for
    // notifications.
    bool Create(std::uint16_t port = 0, Bind bind = Bind::kAllAddresses);
    // The same, bound to one local IPv4 address (host byte order).
    bool CreateAt(std::uint32_t address, std::uint16_t port);
    static constexpr std::uint32_t kAnyAddress = 0;                // INADDR_ANY
    static constexpr std::uint32_t kLoopbackAddress = 0x7F000001;  // 127.0.0.1
    bool Listen(int backlog = 5);
    // Takes the pending connection into `connected` (which must not be open).
    bool Accept(CAsyncSocket& connected);
    // Starts connecting to an IPv4 address ("127.0.0.1"); OnConnect tells the outcome.
    bool Connect(const char* address, std::uint16_t port);
    // Bytes read, 0 when the peer has closed, kSocketError on error or when
    // nothing is waiting. Re-enables read notifications; after a read of 0 (or
    // a hard error) the next notification is OnClose.
    int Receive(void* buffer, int length, int flags = 0);
    // Bytes written or kSocketError; never raises SIGPIPE.
    int Send(const void* buffer, int length, int flags = 0);
    void Close();

    bool IsOpen() const { return fd_ >= 0; }
    int Handle() const { return fd_; }
    // The local port the socket is bound to, 0 when it is not.
    std::uint16_t LocalPort() const;
    // The connected peer's IPv4 address ("a.b.c.d") and port; false when unknown.
    bool PeerName(std::string& address, std::uint16_t& port) const;
    // TCP keepalive: first probe after idleSeconds without traffic, then every
    // intervalSeconds; the connection fails after `probes` unanswered probes.
    bool SetKeepAlive(int idleSeconds, int intervalSeconds, int probes);
    // Room for received bytes; on a listener, before Listen, for the
    // connections it accepts.
    void SetReceiveBuffer(int bytes);
    // Marks in `ready` which of the sockets have something to read or a
    // connection to accept (or a close to tell) right now, without waiting;
    // one system call for all of them.
    static void ReadyToRead(const CAsyncSocket* const* sockets, std::size_t count, bool* ready);
    // Marks in `closed` which of the sockets the peer has closed (or whose
    // connection has failed), even while bytes it sent before are still
    // waiting to be read. Asks the system without waiting; a notification
    // need not have come yet. A socket not connected: false.
    static void PeersClosed(const CAsyncSocket* const* sockets, std::size_t count, bool* closed);
    // The bytes received and not read yet (0 for a socket not connected).
    std::size_t BytesToRead() const;
    // A listening socket holds a connection request taken off the backlog
    // that Accept has not taken yet (its notification has come).
    bool HasPendingConnection() const { return pendingFd_ >= 0; }
    // A listener: the peer of the request the next Accept takes, taking it
    // off the backlog when no notification has yet; false when none waits.
    bool PendingPeerName(std::string& address, std::uint16_t& port);
    // The system's code of the last failed call (errno; WSAGetLastError on Windows).
    int LastError() const { return lastErrno_; }
    // How the connection ended once Receive has seen it end: 0 for the peer's
    // close (every byte it sent has been read), else the error that ended it
    // (a reset: what had not been read may be gone).
    int EndError() const { return peerClosed_ ? closeError_ : 0; }
    // A send or receive that found no room or no data, or was interrupted.
    static bool WouldBlock(int err);

  protected:
    // Error codes are the system's (0: none).
    virtual void OnAccept(int /*error*/) {}
    virtual void OnReceive(int /*error*/) {}
    virtual void OnConnect(int /*error*/) {}
    virtual void OnClose(int /*error*/) {}

  private:
    enum class Mode { kNone, kStream, kListening, kConnecting };
    void Watch(unsigned events);
    void OnReady(unsigned ready);
    void Adopt(int fd);

    IEventLoop& loop_;
    int fd_ = -1;
    Mode mode_ = Mode::kNone;
    IEventLoop::WatchId watch_ = 0;
    unsigned watchEvents_ = 0;  // what the watch is set to now
    IEventLoop::TimerId retryTimer_ = 0;
    int pendingFd_ = -1;  // a connection taken off the backlog, waiting for Accept
    bool closeDelivered_ = false;
    // Receive saw the peer's close (or the connection fail); OnClose is next.
    bool peerClosed_ = false;
    int closeError_ = 0;
    // Receive has been called since the last OnReceive.
    bool readArmed_ = true;
    int lastErrno_ = 0;
};

}  // namespace stowline::platform
