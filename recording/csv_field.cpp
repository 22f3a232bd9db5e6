#include "recording/csv_field.h"

namespace stowline {

bool NeedsCsvQuotes(std::string_view field) {
    return field.find_first_of("\",\r\n") != std::string_view::npos;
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
