#pragma once
// A page that shows figures refreshes them at once when it is shown, then
// every period while it stays shown, and not at all while another page is:
// nobody looks at a hidden page, and its refresh would cost the thread that
// serves the gateways.
namespace stowline {

class IPageRefreshView {
  public:
    virtual ~IPageRefreshView() = default;
    virtual void Refresh() = 0;
    // A repeating timer of the page.
    virtual void StartRefreshTimer(int ms) = 0;
    virtual void StopRefreshTimer() = 0;
};

class CRefreshWhileShown {
  public:
    CRefreshWhileShown(IPageRefreshView& view, int periodMs) : view_(view), periodMs_(periodMs) {}
    void Shown() {
        view_.Refresh();
        view_.StartRefreshTimer(periodMs_);
        shown_ = true;
    }
    void Hidden() {
        view_.StopRefreshTimer();
        shown_ = false;
    }
    void OnRefreshTimer() {
        if (shown_) {
            view_.Refresh();
        }
    }
    bool Refreshing() const { return shown_; }

  private:
    IPageRefreshView& view_;
    int periodMs_;
    bool shown_ = false;
};

}  // namespace stowline
