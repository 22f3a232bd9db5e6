#pragma once
// Which copy of the program listens on a port: each copy that listens leaves
// a small note (its process id and its Setup.ini) in a folder of the user's
// own, one note per port, so that a second copy started on the same port can
// say which copy holds it. A note whose process has ended counts as none.
#include <filesystem>
#include <string>

namespace stowline::platform {

// The user's runtime folder: $XDG_RUNTIME_DIR on Linux (no note is left where
// it is not set: a shared /tmp would let others plant notes), the user's
// temporary folder on Windows. Empty when there is none.
std::filesystem::path PortClaimFolder();

class CPortClaim {
  public:
    // folder empty: PortClaimFolder().
    explicit CPortClaim(std::string settingsFile, std::filesystem::path folder = {});
    ~CPortClaim();  // takes its note away
    CPortClaim(const CPortClaim&) = delete;
    CPortClaim& operator=(const CPortClaim&) = delete;

    // The port now listened on (0: none); the note follows it.
    void Listening(int port);
    // The running copy whose note names the port, other than this one: its
    // process id and Setup.ini; false when no running copy claims it.
    bool Holder(int port, long& processId, std::string& settingsFile) const;

  private:
    std::filesystem::path NotePath(int port) const;

    std::string settingsFile_;
    std::filesystem::path folder_;
    int port_ = 0;
};

}  // namespace stowline::platform
