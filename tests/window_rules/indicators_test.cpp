// The link picture and the RX light on a fake window: which image is loaded
// when, and the RX light's timer, on a clock the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "window_rules/indicators.h"

namespace stowline {
namespace {

class FakeIndicatorView : public IIndicatorView {
  public:
    bool ShowPicture(int id, const char* file) override {
        loads.push_back(std::to_string(id) + ":" + file);
        if (missing.count(file) != 0) {
            return false;
        }
        shown[id] = file;
        return true;
    }
    void SetTimer(int id, int ms) override { timers[id] = now + ms; }
    bool TimerActive(int id) const override { return timers.count(id) != 0; }
    void ShowIndicatorBox(const char* text) override {
        boxes.push_back(text);
        if (whileOpen) {
            auto inner = whileOpen;
            whileOpen = nullptr;
            inner();
        }
    }
    std::int64_t NowMs() const override { return now; }

    // Moves the clock to `to`, firing the RX timer as the window would (killed
    // first, then handled).
    void RunUntil(CIndicators& ind, std::int64_t to) {
        for (;;) {
            auto it = timers.find(CIndicators::kRxLedTimer);
            if (it == timers.end() || it->second > to) {
                break;
            }
            now = it->second;
            timers.erase(it);
            ind.OnRxLedTimer();
        }
        now = to;
    }

    std::int64_t now = 1000;
    std::map<int, std::int64_t> timers;  // id -> when it fires
    std::map<int, std::string> shown;
    std::vector<std::string> loads;
    std::vector<std::string> boxes;
    std::set<std::string> missing;
    std::function<void()> whileOpen;
};

TEST(RxLight, GoesOff300msAfterTheLastBlockWithoutReloadingPerBlock) {
    FakeIndicatorView view;
    CIndicators ind(view);
    ind.SetRxLed(0);  // start-up
    EXPECT_EQ(view.shown[CIndicators::kRxLed], "LedOff.gif");
    EXPECT_EQ(view.timers[CIndicators::kRxLedTimer], 1300);
    view.loads.clear();

    // Blocks every 100 ms: the light stays on, "LedOn.gif" is loaded once.
    for (int i = 0; i < 5; ++i) {
        ind.SetRxLed(1);
        view.RunUntil(ind, view.now + 100);
        EXPECT_EQ(view.shown[CIndicators::kRxLed], "LedOn.gif") << i;
    }
    EXPECT_EQ(view.loads, std::vector<std::string>{"1078:LedOn.gif"});
    // The last block was at 1400: off at 1700, not before.
    view.RunUntil(ind, 1699);
    EXPECT_TRUE(ind.RxLedOn());
    view.RunUntil(ind, 1700);
    EXPECT_FALSE(ind.RxLedOn());
    EXPECT_EQ(view.shown[CIndicators::kRxLed], "LedOff.gif");
    // Off keeps the timer going every 300 ms, without loading the image again.
    EXPECT_EQ(view.timers[CIndicators::kRxLedTimer], 2000);
    view.RunUntil(ind, 2700);
    EXPECT_EQ(view.loads, (std::vector<std::string>{"1078:LedOn.gif", "1078:LedOff.gif"}));
}

TEST(RxLight, AMissingImageLeavesTheOldOneAndIsTriedAgain) {
    FakeIndicatorView view;
    view.missing = {"LedOn.gif"};
    CIndicators ind(view);
    ind.SetRxLed(0);
    ind.SetRxLed(1);
    EXPECT_EQ(view.shown[CIndicators::kRxLed], "LedOff.gif");
    ind.SetRxLed(1);
    EXPECT_EQ(std::count(view.loads.begin(), view.loads.end(), "1078:LedOn.gif"), 2);
    EXPECT_TRUE(view.boxes.empty()) << "the LEDs fail silently";
}

TEST(NetworkPicture, FollowsTheLinkAndReportsAMissingImageOneBoxAtATime) {
    FakeIndicatorView view;
    CIndicators ind(view);
    ind.ShowTxLed();
    ind.SetNetworkPicture(1);
    EXPECT_EQ(view.shown[CIndicators::kNetworkPicture], "ON.gif");
    EXPECT_EQ(view.shown[CIndicators::kTxLed], "LedOff.gif");

    view.missing = {"OFF.gif"};
    // While the box is open the link goes down again (the box's nested loop).
    view.whileOpen = [&] { ind.SetNetworkPicture(0); };
    ind.SetNetworkPicture(0);
    EXPECT_EQ(view.boxes, std::vector<std::string>{"Fail to find OFF.gif"});
    EXPECT_EQ(view.shown[CIndicators::kNetworkPicture], "ON.gif") << "keeps its previous image";
    ind.SetNetworkPicture(0);
    EXPECT_EQ(view.boxes.size(), 2u) << "closed, the next failure shows again";
}

}  // namespace
}  // namespace stowline
