#include "platform/day_file.h"

namespace stowline::platform {

std::string ErrorText(int err) {
    switch (err) {
        case kNotRegularFile:
            return "not a regular file";
        case kSymbolicLink:
            return "a symbolic link, which is not followed";
        default:
            return SystemErrorText(err);
    }
}

}  // namespace stowline::platform
