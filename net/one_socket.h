#pragma once
// COneSocket: a socket of the connection server. Each network notification is
// turned into one synchronous message to the main window (WM_USER+2 accept,
// +3 connect, +4 readable, +5 closed; wParam = connection id).
#include <cstdint>

#include "platform/async_socket.h"

namespace stowline {

constexpr unsigned kWmUser = 0x0400;
constexpr unsigned kMsgIgnored = kWmUser + 1;  // 1025
constexpr unsigned kMsgAccept = kWmUser + 2;   // 1026
constexpr unsigned kMsgConnect = kWmUser + 3;  // 1027
constexpr unsigned kMsgReceive = kWmUser + 4;  // 1028
constexpr unsigned kMsgClose = kWmUser + 5;    // 1029

// The receiver of the notification messages (the main window's dispatch).
class IMessageTarget {
  public:
    virtual ~IMessageTarget() = default;
    virtual long SendMessage(unsigned message, std::uintptr_t wParam, void* lParam) = 0;
};

class COneSocket : public platform::CAsyncSocket {
  public:
    COneSocket(platform::IEventLoop& loop, int connectionId, IMessageTarget& notifyWindow);
    ~COneSocket() override;

    int ConnectionId() const { return connectionId_; }
    // 10057 when created and after a close notification; a failed connect's code.
    int LastErrorCode() const { return lastError_; }

  protected:
    void OnReceive(int error) override;
    void OnAccept(int error) override;
    void OnConnect(int error) override;
    void OnClose(int error) override;

  private:
    int connectionId_;
    int lastError_ = kNotConnected;
    IMessageTarget& notifyWindow_;
};

}  // namespace stowline
