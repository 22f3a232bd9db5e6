#include "recording/csv_field.h"

namespace stowline {

bool NeedsCsvQuotes(std::string_view field) {
    // One pass: find_first_of looks each byte up in the set with a call.
    for (const char c : field) {
        if (c == '"' || c == ',' || c == '\r' || c == '\n') {
            return true;
        }
    }
    return false;
}

void AppendCsvField(std::string& line, std::string_view field) {
    if (!NeedsCsvQuotes(field)) {
        line.append(field);
        return;
    }
    line.push_back('"');
    for (char c : field) {
        if (c == '"') {
            line.push_back('"');
        }
        line.push_back(c);
    }
    line.push_back('"');
}

}  // namespace stowline
