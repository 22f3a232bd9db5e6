#pragma once
// The main window's tab control (1028): owns the "SaveOption" and "Debug"
// pages, places them under its tab row, switches them on a mouse click only and
// draws its tabs in shades of the button-face colour.
#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

#include "ui/gateways_page.h"
#include "ui/stw_setup_dlg.h"
#include "ui/txrx_monitor_page.h"
#include "window_rules/colours.h"

class QPainter;

namespace stowline {

// Windows colour arithmetic, in single precision, truncated.
QColor Darken(QColor c, float f);
QColor Lighten(QColor c, float f);

// Contrast ratio of two colours by their relative luminance (WCAG 2), 1 to 21.
double ContrastRatio(QColor a, QColor b);
// text itself when it has minRatio against background; else text moved toward
// black or white (whichever stands out more there) just far enough.
QColor WithContrast(QColor text, QColor background, double minRatio);

class CMyTabCtrl : public QWidget {
  public:
    // Rectangles as Windows keeps them: right and bottom are exclusive.
    struct WinRect {
        int left = 0, top = 0, right = 0, bottom = 0;
        int Width() const { return right - left; }
        int Height() const { return bottom - top; }
        QRect ToQRect() const { return QRect(left, top, right - left, bottom - top); }
    };

    CMyTabCtrl(ISetupPageHost& host, CTxRxMonitorDlg& protocol, platform::IMessageBoxes& boxes);
    ~CMyTabCtrl() override;

    int InsertItem(int index, const QString& text);
    int ItemCount() const { return static_cast<int>(tabs_.size()); }
    QString ItemText(int index) const;
    void SetItemText(int index, const QString& text);
    int GetCurSel() const { return curSel_; }
    int SetCurSel(int index);
    // Tab i's rectangle in client coordinates (the unselected size).
    WinRect ItemRect(int index) const;
    int HitTest(QPoint p) const;

    // Both page windows as children of the control (each page initialises).
    void CreatePages();
    void PlacePages();
    // Shows page index (as a click on its tab does) and gives it the focus.
    void SelectPage(int index);
    // The page step tabs on, round the row (the page keys).
    void SelectNextPage(int step);
    void SetOwnerDraw(bool on);

    virtual void DrawItem(QPainter& painter, int index, WinRect r);
    virtual QColor GetTabColor(bool selected) const;
    // The shades above, kept legible on the tab's fill under any palette.
    virtual QColor GetTabTextColor(bool selected) const;

    CStwSetupDlg& Page0() { return *page0_; }
    CTxRxMonitorPage& Page1() { return *page1_; }
    // The third page ("Gateways"), given by the main window; owned from then on.
    void SetPage2(std::unique_ptr<CGatewaysPage> page);
    CGatewaysPage* Page2() { return page2_.get(); }
    // The fourth page ("Events"), given by the main window; owned from then on.
    void SetPage3(std::unique_ptr<QWidget> page);
    QWidget* Page3() { return page3_.get(); }
    // The page with index i, nullptr when there is none.
    QWidget* PageAt(int i);
    int currentPage = 0;
    int ownerDraw = 0;

  protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    // Left and Right (Up and Down) switch pages while the tabs have the focus.
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    QRect PageRect() const;
    void EraseBackground(QPainter& p);
    QColor FaceColor() const;
    int TabHeight() const;

    std::vector<QString> tabs_;
    int curSel_ = -1;
    std::unique_ptr<CStwSetupDlg> page0_;
    std::unique_ptr<CTxRxMonitorPage> page1_;
    std::unique_ptr<CGatewaysPage> page2_;
    std::unique_ptr<QWidget> page3_;
};

}  // namespace stowline
