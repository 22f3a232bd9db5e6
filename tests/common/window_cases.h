#pragma once
// Cases both windows (Qt and Win32) are tested with, where they share a rule.
namespace stowline::testing {

// Keys typed into an empty Port box: what it then shows, what is stored as
// "Port", and whether it says the number is out of range. What is no number is
// refused key by key; a number past 65535 stays as typed but is not taken.
struct PortTypingCase {
    const char* keys;
    const char* shown;
    const char* stored;
    bool outOfRange;
};
inline constexpr PortTypingCase kPortTypingCases[] = {
    {"8a0b80", "8080", "8080", false},
    {"65535", "65535", "65535", false},
    {"65536", "65536", "6553", true},
    {"70000", "70000", "7000", true},
    {"1234567", "1234567", "12345", true},
    {"-1", "1", "1", false},
    {"+5 ", "5", "5", false},
    {"0", "0", "0", false},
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
