#include "platform/program_folder.h"

namespace stowline::platform {

std::string ProgramFolder() {
    return FolderOf(ProgramPath());
}

}  // namespace stowline::platform
