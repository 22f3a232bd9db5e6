#include "platform/port_claim.h"

#include <fstream>
#include <system_error>

#include "platform/process.h"

namespace stowline::platform {

namespace {
// A note is two short lines; anything longer is not one of ours.
constexpr std::streamsize kMaxNoteBytes = 4096;
}  // namespace

CPortClaim::CPortClaim(std::string settingsFile, std::filesystem::path folder)
    : settingsFile_(std::move(settingsFile)),
      folder_(folder.empty() ? PortClaimFolder() : std::move(folder)) {}

CPortClaim::~CPortClaim() {
    Listening(0);
}

std::filesystem::path CPortClaim::NotePath(int port) const {
    // Appended piece by piece: GCC 12 warns of a false overlap in "..." + string.
    std::string name = "stowline-port-";
    name += std::to_string(port);
    return folder_ / name;
}

void CPortClaim::Listening(int port) {
    if (port == port_ || folder_.empty()) {
        return;
    }
    std::error_code ec;
    if (port_ != 0) {
        long holder = 0;
        std::string file;
        // Only its own note: another copy may have taken the port since.
        std::ifstream in(NotePath(port_));
        if (in >> holder && holder == CurrentProcessId()) {
            in.close();
            std::filesystem::remove(NotePath(port_), ec);
        }
    }
    port_ = port;
    if (port == 0) {
        return;
    }
    // Written aside and renamed: a reader never sees half a note.
    const std::filesystem::path note = NotePath(port);
    std::filesystem::path part = note;
    part += ".";
    part += std::to_string(CurrentProcessId());
    {
        std::ofstream out(part, std::ios::trunc);
        out << CurrentProcessId() << '\n' << settingsFile_ << '\n';
        if (!out.flush()) {
            std::filesystem::remove(part, ec);
            return;
        }
    }
    std::filesystem::rename(part, note, ec);
    if (ec) {
        std::filesystem::remove(part, ec);
    }
}

bool CPortClaim::Holder(int port, long& processId, std::string& settingsFile) const {
    if (port <= 0 || folder_.empty()) {
        return false;
    }
    std::ifstream in(NotePath(port));
    long id = 0;
    if (!(in >> id)) {
        return false;
    }
    in.ignore(1);
    std::string file;
    std::getline(in, file);
    if (static_cast<std::streamsize>(file.size()) > kMaxNoteBytes || id == CurrentProcessId() ||
        !ProcessRunning(id)) {
        return false;
    }
    processId = id;
    settingsFile = file;
    return true;
}

}  // namespace stowline::platform
