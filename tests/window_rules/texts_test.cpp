// The window's texts: the Port box rule, the close question, the trace text
// in the boxes, the RTU list's bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/message_box.h"
#include "window_rules/close_question.h"
#include "window_rules/port_box.h"
#include "window_rules/window_text.h"

namespace stowline {
namespace {

TEST(PortBoxRule, DigitsUpTo65535OrEmpty) {
    const std::pair<const char*, bool> cases[] = {
        {"", true},       {"0", true},      {"502", true},     {"65535", true},     {"00080", true},
        {"65536", false}, {"99999", false}, {"123456", false}, {"8a", false},       {"-1", false},
        {"+5", false},    {" 5", false},    {"5 ", false},     {"\xD9\xA5", false},
    };
    for (const auto& [text, ok] : cases) {
        EXPECT_EQ(IsPortText(text), ok) << '"' << text << '"';
    }
    // Numbers past the range stay on show, with the note; other text is refused.
    const std::pair<const char*, PortEdit> edits[] = {
        {"8080", PortEdit::kTaken},          {"", PortEdit::kTaken},
        {"70000", PortEdit::kOutOfRange},    {"9999999999", PortEdit::kOutOfRange},
        {"99999999999", PortEdit::kRefused}, {"80a", PortEdit::kRefused},
        {"-1", PortEdit::kRefused},
    };
    for (const auto& [text, edit] : edits) {
        EXPECT_EQ(ClassifyPortEdit(text), edit) << '"' << text << '"';
    }
    EXPECT_EQ(PortBoxNote("70000", 7000, 7000, 0), kPortOutOfRangeNote);
    EXPECT_EQ(PortBoxNote("7001", 7001, 7000, 2), kPortWaitsNote);
    EXPECT_EQ(PortBoxNote("7001", 7001, 7000, 0), "") << "taken within a second";
    EXPECT_EQ(PortBoxNote("7000", 7000, 7000, 3), "");
}

// Offered (Enter or focus-out), only a whole number from 1 to 65535 is taken;
// the rest is said and leaves the port taken before.
TEST(PortBoxRule, OnlyAWholePortIsTakenAndTheLineSaysWhy) {
    struct Case {
        const char* offered;
        bool taken;
        const char* note;
    };
    const Case cases[] = {
        {"5020", true, "Listening on port 4000."},
        {"00080", true, "Listening on port 4000."},
        {"65535", true, "Listening on port 4000."},
        {"70000", false, "Listening on port 4000. 70000 is out of range: not saved (1 to 65535)."},
        {"65536", false, "Listening on port 4000. 65536 is out of range: not saved (1 to 65535)."},
        {"0", false, "Listening on port 4000. 0 is no port: not saved (1 to 65535)."},
        {"000", false, "Listening on port 4000. 0 is no port: not saved (1 to 65535)."},
        {"", false,
         "Listening on port 4000. An empty port is not saved: type one from 1 to 65535."},
        {"8a", false, "Listening on port 4000. \"8a\" is no port number: not saved (1 to 65535)."},
    };
    const ListenerState listening{4000, 0, "", "", 0};
    for (const Case& c : cases) {
        CPortBox box("4000");
        box.Edited(c.offered);
        EXPECT_EQ(box.Offer(c.offered), c.taken) << '"' << c.offered << '"';
        EXPECT_EQ(box.TakenText(), c.taken ? c.offered : "4000") << '"' << c.offered << '"';
        EXPECT_EQ(box.Note(listening), c.note) << '"' << c.offered << '"';
        box.Edited("1");
        EXPECT_EQ(box.Note(listening), "Listening on port 4000.") << "an edit ends the refusal";
    }
}

TEST(PortBoxRule, LeavingTheBoxUntouchedSaysNothing) {
    CPortBox box("0");  // Setup.ini's Port=0: the system picks
    EXPECT_FALSE(box.Offer("0"));
    EXPECT_EQ(box.Note({43861, 0, "", "", 0}), "Listening on port 43861.");
    box.Edited("0");
    EXPECT_FALSE(box.Offer("0"));
    EXPECT_EQ(box.Note({43861, 0, "", "", 0}),
              "Listening on port 43861. 0 is no port: not saved (1 to 65535).")
        << "typed: said";
}

TEST(PortBoxRule, TheWaitNoteOnlyWhileATypedPortWaits) {
    // A first start with an empty Port: the system's choice, nothing waits.
    CPortBox first("");
    EXPECT_EQ(first.Note({43861, 0, "", "", 6}), "Listening on port 43861.");
    CPortBox box("4000");
    EXPECT_EQ(box.Note({4000, 0, "", "", 6}), "Listening on port 4000.");
    box.Edited("5000");
    ASSERT_TRUE(box.Offer("5000"));
    EXPECT_EQ(box.Note({4000, 0, "", "", 6}),
              "Listening on port 4000. 5000 applies when the last gateway has gone.");
    EXPECT_EQ(box.Note({5000, 0, "", "", 6}), "Listening on port 5000.") << "taken";
    EXPECT_EQ(box.Note({4000, 0, "", "", 0}), "Listening on port 4000.") << "moves now";
}

TEST(PortBoxRule, AListenerThatFailsIsSaidBesideTheBoxAndInTheTitle) {
    CPortBox box("502");
    const ListenerState denied{0, 502, "Permission denied", "", 0};
    EXPECT_EQ(box.Note(denied),
              "Not listening: port 502: Permission denied; tried again every second.");
    EXPECT_EQ(CPortBox::TitleNote(denied), "cannot listen on port 502");
    const ListenerState held{0, 5000, "Address already in use",
                             OtherCopyText(4242, "/home/op/.config/stowline/Setup.ini"), 0};
    EXPECT_EQ(box.Note(held),
              "Not listening: port 5000 is used by another Stowline (process 4242, "
              "/home/op/.config/stowline/Setup.ini); tried again every second.");
    EXPECT_EQ(CPortBox::TitleNote(held), "port 5000 used by another Stowline");
    EXPECT_EQ(CPortBox::TitleNote({5000, 0, "", "", 0}), "");
}

TEST(CloseQuestion, AskedOnlyWhileGatewaysAreConnected) {
    EXPECT_EQ(CloseQuestion(0), "");
    EXPECT_EQ(CloseQuestion(-1), "");
    EXPECT_EQ(CloseQuestion(1), "1 gateway is connected. Stop collecting readings?");
    EXPECT_EQ(CloseQuestion(99), "99 gateways are connected. Stop collecting readings?");
}

class AnsweringBoxes : public platform::IMessageBoxes {
  public:
    void ShowMessage(const std::string&, platform::MessageIcon) override {}
    bool AskYesNo(const std::string& text) override {
        questions.push_back(text);
        if (whileOpen) {
            nested = request->MayClose(2, *this);
        }
        return answer;
    }
    std::vector<std::string> questions;
    bool answer = false;
    bool whileOpen = false;
    bool nested = true;
    CCloseRequest* request = nullptr;
};

TEST(CloseRequest, AsksOnlyWhileConnectedAndNeverTwiceAtOnce) {
    CCloseRequest request;
    AnsweringBoxes boxes;
    boxes.request = &request;
    EXPECT_TRUE(request.MayClose(0, boxes));
    EXPECT_TRUE(boxes.questions.empty());
    EXPECT_FALSE(request.MayClose(2, boxes)) << "No";
    boxes.answer = true;
    EXPECT_TRUE(request.MayClose(2, boxes)) << "Yes";
    // A second close while the question is open is refused without asking.
    boxes.questions.clear();
    boxes.whileOpen = true;
    EXPECT_TRUE(request.MayClose(2, boxes));
    EXPECT_FALSE(boxes.nested);
    EXPECT_EQ(boxes.questions.size(), 1u);
}

TEST(TraceText, LineBreaksAndLoneControlBytesBothWays) {
    // A frame's EOF (LF) and a stray CR inside a line; bytes above 0x7F stay
    // the characters of the same value.
    const std::string trace =
        "\x0B"
        "ID\xE9\n\r\nA\rB\r\n";
    const std::u16string edit = u"\u21A7ID\u00E9\u2193\r\nA\u21B5B\r\n";
    const std::u16string doc = u"\u21A7ID\u00E9\u2193\nA\u21B5B\n";
    EXPECT_EQ(TraceTextToBox(trace, u"\r\n"), edit);
    EXPECT_EQ(TraceTextToBox(trace, u"\n"), doc);
    EXPECT_EQ(BoxTextToTrace(edit, u"\r\n"), trace);
    EXPECT_EQ(BoxTextToTrace(doc, u"\n"), trace);
    // The edit control's length is the trace's: what the emptying rule counts.
    EXPECT_EQ(edit.size(), trace.size());
    // A character no frame holds comes back as '?'.
    EXPECT_EQ(BoxTextToTrace(u"a\u20ACb", u"\n"), "a?b");
}

TEST(TraceText, GatewayIdsAreLatin1) {
    EXPECT_EQ(Latin1ToUtf16("RTU\xFF\x01"), u"RTU\u00FF\u0001");
    EXPECT_EQ(Utf16ToLatin1(u"RTU\u00FF\u0100"), "RTU\xFF?");
}

TEST(DebugPageRules, RtuListBoundAndUnsupportedCommands) {
    EXPECT_EQ(RtuItemsToDrop(1), 0);
    EXPECT_EQ(RtuItemsToDrop(kMaxRtuItems + 1), 0);
    EXPECT_EQ(RtuItemsToDrop(kMaxRtuItems + 2), 1);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(CommandNotSupported(i), i >= 5) << i;
    }
}

}  // namespace
}  // namespace stowline
