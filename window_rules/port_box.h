#pragma once
// The Port box: what may stand in it, when a port typed into it is taken,
// and what the line beside it says.
#include <cstdint>
#include <string>
#include <string_view>

namespace stowline {

class CLangIni;
class CGatewayServer;
namespace platform {
class CPortClaim;
}

inline constexpr int kMaxPort = 65535;
inline constexpr std::size_t kMaxPortDigits = 5;

// A TCP port as typed: digits only, at most 65535. Empty stays allowed: the
// system then picks the port.
bool IsPortText(std::string_view text);

// What the box does with a text an edit would give it: takes it as the port;
// keeps it on show but does not take it (digits of a number past 65535, so
// that what was typed is not silently changed, and the box says why); or
// refuses the edit (anything but digits, or more of them than any number
// needs), the box keeping its text.
enum class PortEdit { kTaken, kOutOfRange, kRefused };
inline constexpr std::size_t kMaxTypedPortDigits = 10;
PortEdit ClassifyPortEdit(std::string_view text);

// The line under the Port box: why a text is not taken, or that a port
// taken while gateways are connected waits for them; "" for none.
inline constexpr const char* kPortOutOfRangeNote = "Out of range: a port is 0 to 65535";
inline constexpr const char* kPortWaitsNote = "applies when the last gateway has gone";
std::string PortBoxNote(std::string_view boxText, int takenPort, int listeningPort, int connected);

// A text in the box offered as the port (Enter, or the box lost the focus).
// Only a whole number from 1 to 65535 is taken and saved; anything else is
// said beside the box and nothing changes.
enum class PortOffer { kTaken, kEmpty, kZero, kOutOfRange, kNotANumber };
PortOffer OfferPortText(std::string_view text);
// Why an offer was not taken, "" for kTaken.
std::string PortOfferNote(PortOffer offer, std::string_view text);

// What the server says of its listener.
struct ListenerState {
    int listeningPort = 0;  // 0: not listening
    int triedPort = 0;      // the port of the last failed try
    std::string failure;    // the system's reason; "" while listening
    std::string holder;     // another copy of the program that has the port, "" when none known
    int connected = 0;      // open connections (a taken port waits for them)
};

// The Port box's state between the keys and the listener: the port taken
// (what Setup.ini says), whether the box holds a text typed since, and the
// verdict on the last offer that was not taken.
class CPortBox {
  public:
    // The Port text of Setup.ini, as the box shows it at start.
    explicit CPortBox(std::string storedText = {}) : taken_(std::move(storedText)) {}

    // An edit: the box now holds text (nothing is saved).
    void Edited(std::string_view text);
    // Enter or focus-out with this text: true when it is taken (the window
    // saves it as "Port" and listens on it as soon as no gateway is connected).
    // The text at start, not edited since, is no offer: leaving the box says
    // nothing of it.
    bool Offer(std::string_view text);

    const std::string& TakenText() const { return taken_; }
    // A port offered in this run and not yet listened on (its note shows).
    bool Waiting(const ListenerState& l) const;

    // The line beside the box: the port really listened on, always; then the
    // last refusal, the port that waits, or why the listener fails.
    std::string Note(const ListenerState& l) const;
    // For the window's title and tab while the listener fails; "" otherwise.
    static std::string TitleNote(const ListenerState& l);

  private:
    std::string taken_;
    std::string refusal_;  // the last offer's note while it stands
    bool takenThisRun_ = false;
    bool edited_ = false;  // edited since start
};

// The server's listener as the Port box's line tells it; claim (may be
// null) names the copy of the program that holds a port it cannot have.
ListenerState ListenerOf(CGatewayServer& server, const platform::CPortClaim* claim);

// "another Stowline (process 1234, /home/op/.config/stowline/Setup.ini)".
std::string OtherCopyText(long processId, std::string_view settingsFile);

}  // namespace stowline
