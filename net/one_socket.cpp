#include "net/one_socket.h"

namespace stowline {

COneSocket::COneSocket(platform::IEventLoop& loop, int connectionId, IMessageTarget& notifyWindow)
    : CAsyncSocket(loop), connectionId_(connectionId), notifyWindow_(notifyWindow) {}

COneSocket::~COneSocket() = default;

// The handlers may destroy this socket: nothing touches it after SendMessage.
void COneSocket::OnReceive(int) {
    notifyWindow_.SendMessage(kMsgReceive, static_cast<std::uintptr_t>(connectionId_), this);
}

void COneSocket::OnAccept(int) {
    notifyWindow_.SendMessage(kMsgAccept, static_cast<std::uintptr_t>(connectionId_), nullptr);
}

void COneSocket::OnConnect(int error) {
    if (error != 0) {
        lastError_ = error;
        OnClose(error);
        return;
    }
    lastError_ = 0;
    notifyWindow_.SendMessage(kMsgConnect, static_cast<std::uintptr_t>(connectionId_), nullptr);
}

void COneSocket::OnClose(int) {
    lastError_ = kNotConnected;
    notifyWindow_.SendMessage(kMsgClose, static_cast<std::uintptr_t>(connectionId_), this);
}

}  // namespace stowline
