#pragma once

namespace stowline {

// The two recording options of the Save-option page ([setup] SaveBySensors and
// SaveAsUnixFormat), read at each frame.
struct RecordingOptions {
    int saveBySensors = 0;
    int saveAsUnixFormat = 0;
};

}  // namespace stowline
