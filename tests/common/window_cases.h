#pragma once
// Cases both windows (Qt and Win32) are tested with, where they share a rule.
namespace stowline::testing {

// Keys typed into an empty Port box, and what it then holds (and "Port" in
// Setup.ini): what would make no port is refused key by key.
struct PortTypingCase {
    const char* keys;
    const char* shown;
};
inline constexpr PortTypingCase kPortTypingCases[] = {
    {"8a0b80", "8080"},   {"65535", "65535"}, {"65536", "6553"}, {"99999", "9999"},
    {"1234567", "12345"}, {"-1", "1"},        {"+5 ", "5"},      {"0", "0"},
};

// Closing while gateways are connected: the question, and whether the
// window closes on the answer.
struct CloseCase {
    int gateways;
    bool answer;
    const char* question;
};
inline constexpr CloseCase kCloseCases[] = {
    {1, false, "1 gateway is connected. Stop collecting readings?"},
    {3, false, "3 gateways are connected. Stop collecting readings?"},
    {3, true, "3 gateways are connected. Stop collecting readings?"},
};

}  // namespace stowline::testing
