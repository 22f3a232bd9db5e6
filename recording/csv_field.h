#pragma once
// Fields of the day files' CSV lines as RFC 4180 writes them. A field is
// written as it is unless it holds a double quote, a comma, CR or LF; then it
// is put in double quotes with every inner double quote doubled. So a reading
// line without those characters stays byte for byte as it always was.
#include <string>
#include <string_view>

namespace stowline {

bool NeedsCsvQuotes(std::string_view field);

// Appends the field to the line, quoted when it needs to be.
void AppendCsvField(std::string& line, std::string_view field);

}  // namespace stowline
