#pragma once
// The Windows window's "Events" page (template 136): what the program tells
// on stderr about connections, file errors and the broker, with the time of
// each, newest first, narrowed by part of a gateway ID and by kind. Redrawn
// while shown when there is news. What it keeps and shows comes from the
// window rules (CEventLog).
#include <windows.h>
// after <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ui/win32/win32_pages.h"
#include "window_rules/event_log.h"
#include "window_rules/page_refresh.h"

namespace stowline {

class CWin32EventsPage : public CWin32Page, private IPageRefreshView {
  public:
    enum Column { kTimeColumn, kKindColumn, kGatewayColumn, kEventColumn, kColumnCount };
    static constexpr UINT_PTR kRefreshTimer = 1;  // on the page
    static constexpr int kRefreshMs = 500;

    explicit CWin32EventsPage(const CEventLog& log) : log_(log) {}

    // The events shown, newest first, and the line above them.
    const std::vector<LoggedEvent>& Shown() const { return shown_; }
    // IPageRefreshView: draws the list now when the log or the filter changed.
    void Refresh() override;

  private:
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;
    void Layout(int dw, int dh) override;
    void StartRefreshTimer(int ms) override;
    void StopRefreshTimer() override;
    void InitControls();
    void FillKinds();
    EventFilter Filter() const;
    std::string CellText(int row, int column) const;

    const CEventLog& log_;
    CRefreshWhileShown refresh_{*this, kRefreshMs};
    std::vector<LoggedEvent> shown_;
    std::vector<std::string> kinds_;  // offered after "All kinds"
    std::uint64_t drawnGeneration_ = ~std::uint64_t{0};
    bool filterChanged_ = true;
};

}  // namespace stowline
