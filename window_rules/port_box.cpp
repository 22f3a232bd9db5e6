#include "window_rules/port_box.h"

#include <string>

#include "net/gateway_server.h"
#include "platform/day_file.h"
#include "platform/port_claim.h"

namespace stowline {

bool IsPortText(std::string_view text) {
    if (text.size() > kMaxPortDigits) {
        return false;
    }
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return value <= kMaxPort;
}

PortEdit ClassifyPortEdit(std::string_view text) {
    if (IsPortText(text)) {
        return PortEdit::kTaken;
    }
    if (text.size() > kMaxTypedPortDigits) {
        return PortEdit::kRefused;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return PortEdit::kRefused;
        }
    }
    return PortEdit::kOutOfRange;
}

std::string PortBoxNote(std::string_view boxText, int takenPort, int listeningPort, int connected) {
    if (ClassifyPortEdit(boxText) == PortEdit::kOutOfRange) {
        return kPortOutOfRangeNote;
    }
    // The listener moves only while no gateway is connected.
    if (connected > 0 && takenPort != listeningPort) {
        return kPortWaitsNote;
    }
    return {};
}

namespace {

bool AllDigits(std::string_view text) {
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// The number of a text OfferPortText takes; 0 for any other.
int TakenPortNumber(std::string_view text) {
    return OfferPortText(text) == PortOffer::kTaken ? std::stoi(std::string(text)) : 0;
}

}  // namespace

PortOffer OfferPortText(std::string_view text) {
    if (text.empty()) {
        return PortOffer::kEmpty;
    }
    if (!AllDigits(text)) {
        return PortOffer::kNotANumber;
    }
    const std::size_t first = text.find_first_not_of('0');
    if (first == std::string_view::npos) {
        return PortOffer::kZero;
    }
    // Leading zeros name the same port; past five digits it is out of range.
    return IsPortText(text.substr(first)) ? PortOffer::kTaken : PortOffer::kOutOfRange;
}

std::string PortOfferNote(PortOffer offer, std::string_view text) {
    const std::string shown(text.substr(0, kMaxTypedPortDigits));
    switch (offer) {
        case PortOffer::kTaken:
            return {};
        case PortOffer::kEmpty:
            return "An empty port is not saved: type one from 1 to 65535";
        case PortOffer::kZero:
            return "0 is no port: not saved (1 to 65535)";
        case PortOffer::kOutOfRange:
            return shown + " is out of range: not saved (1 to 65535)";
        case PortOffer::kNotANumber:
            break;
    }
    return "\"" + shown + "\" is no port number: not saved (1 to 65535)";
}

void CPortBox::Edited(std::string_view) {
    refusal_.clear();
    edited_ = true;
}

bool CPortBox::Offer(std::string_view text) {
    if (!edited_ && text == taken_) {
        return false;
    }
    const PortOffer offer = OfferPortText(text);
    refusal_ = PortOfferNote(offer, text);
    if (offer != PortOffer::kTaken) {
        return false;
    }
    if (text != taken_) {
        takenThisRun_ = true;
    }
    taken_ = std::string(text);
    return true;
}

bool CPortBox::Waiting(const ListenerState& l) const {
    const int taken = TakenPortNumber(taken_);
    return takenThisRun_ && taken != 0 && taken != l.listeningPort && l.connected > 0;
}

std::string CPortBox::Note(const ListenerState& l) const {
    std::string note = l.listeningPort != 0 ? "Listening on port " + std::to_string(l.listeningPort)
                                            : std::string("Not listening");
    if (l.listeningPort == 0 && !l.failure.empty()) {
        note += l.holder.empty()
                    ? ": port " + std::to_string(l.triedPort) + ": " + l.failure
                    : ": port " + std::to_string(l.triedPort) + " is used by " + l.holder;
        note += "; tried again every second";
    }
    if (!refusal_.empty()) {
        note += ". " + refusal_;
    } else if (Waiting(l)) {
        note += ". " + taken_ + " " + kPortWaitsNote;
    }
    return note + ".";
}

std::string CPortBox::TitleNote(const ListenerState& l) {
    if (l.listeningPort != 0 || l.failure.empty()) {
        return {};
    }
    const std::string port = std::to_string(l.triedPort);
    return l.holder.empty() ? "cannot listen on port " + port
                            : "port " + port + " used by another Stowline";
}

std::string OtherCopyText(long processId, std::string_view settingsFile) {
    return "another Stowline (process " + std::to_string(processId) + ", " +
           std::string(settingsFile) + ")";
}

ListenerState ListenerOf(CGatewayServer& server, const platform::CPortClaim* claim) {
    ListenerState l;
    l.listeningPort = server.ListeningPort();
    l.connected = server.ActiveCount();
    if (l.listeningPort == 0 && server.ListenError() != 0) {
        l.triedPort = server.ListenTriedPort();
        l.failure = platform::ErrorText(server.ListenError());
        long holder = 0;
        std::string settingsFile;
        if (claim != nullptr && claim->Holder(l.triedPort, holder, settingsFile)) {
            l.holder = OtherCopyText(holder, settingsFile);
        }
    }
    return l;
}

}  // namespace stowline
