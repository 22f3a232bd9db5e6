#include "ui/tab_ctrl.h"

#include <QKeyEvent>
#include <QStyle>
#include <QStyleOption>
#include <QTableView>

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace stowline {

namespace {

constexpr int kRowTop = 2;    // the unselected tabs' top; the selected one rises to 0
constexpr int kTabPad = 6;    // text padding on each side of a tab
constexpr int kFirstTab = 2;  // left edge of tab 0

Rgb ToRgb(QColor c) {
    return {c.red(), c.green(), c.blue()};
}

QColor ToQColor(Rgb c) {
    return QColor(c.r, c.g, c.b);
}

}  // namespace

QColor Darken(QColor c, float f) {
    return ToQColor(Darken(ToRgb(c), f));
}

QColor Lighten(QColor c, float f) {
    return ToQColor(Lighten(ToRgb(c), f));
}

double ContrastRatio(QColor a, QColor b) {
    return ContrastRatio(ToRgb(a), ToRgb(b));
}

QColor WithContrast(QColor text, QColor background, double minRatio) {
    return ToQColor(WithContrast(ToRgb(text), ToRgb(background), minRatio));
}

CMyTabCtrl::CMyTabCtrl(ISetupPageHost& host, CTxRxMonitorDlg& protocol,
                       platform::IMessageBoxes& boxes)
    : page0_(std::make_unique<CStwSetupDlg>(host)),
      page1_(std::make_unique<CTxRxMonitorPage>(protocol, boxes)) {
    // A Tab stop (the arrow keys then switch pages), as the window's page
    // keys do from anywhere; a click gives the focus to the page, not here.
    setFocusPolicy(Qt::TabFocus);
}

CMyTabCtrl::~CMyTabCtrl() {
    page0_.reset();
    page1_.reset();
    page2_.reset();
}

void CMyTabCtrl::SetPage2(std::unique_ptr<CGatewaysPage> page) {
    page2_ = std::move(page);
    if (page2_) {
        page2_->setParent(this);
        page2_->hide();
    }
}

void CMyTabCtrl::SetPage3(std::unique_ptr<QWidget> page) {
    page3_ = std::move(page);
    if (page3_) {
        page3_->setParent(this);
        page3_->hide();
    }
}

QWidget* CMyTabCtrl::PageAt(int i) {
    switch (i) {
        case 0:
            return page0_.get();
        case 1:
            return page1_.get();
        case 2:
            return page2_.get();
        case 3:
            return page3_.get();
        default:
            return nullptr;
    }
}

int CMyTabCtrl::InsertItem(int index, const QString& text) {
    if (index < 0 || index > ItemCount()) {
        index = ItemCount();
    }
    tabs_.insert(tabs_.begin() + index, text);
    if (curSel_ < 0) {
        curSel_ = 0;
    } else if (index <= curSel_) {
        ++curSel_;
    }
    update();
    return index;
}

QString CMyTabCtrl::ItemText(int index) const {
    return index >= 0 && index < ItemCount() ? tabs_[static_cast<std::size_t>(index)] : QString();
}

void CMyTabCtrl::SetItemText(int index, const QString& text) {
    if (index >= 0 && index < ItemCount() && tabs_[static_cast<std::size_t>(index)] != text) {
        tabs_[static_cast<std::size_t>(index)] = text;
        update();
    }
}

int CMyTabCtrl::SetCurSel(int index) {
    int old = curSel_;
    if (index >= 0 && index < ItemCount()) {
        curSel_ = index;
        update();
    }
    return old;
}

int CMyTabCtrl::TabHeight() const {
    return QFontMetrics(font()).height() + 6;
}

CMyTabCtrl::WinRect CMyTabCtrl::ItemRect(int index) const {
    QFontMetrics fm(font());
    int x = kFirstTab;
    for (int i = 0; i < ItemCount(); ++i) {
        // Windows keeps a tab at least as wide as its height would suggest.
        int w = std::max(fm.horizontalAdvance(tabs_[static_cast<std::size_t>(i)]) + 2 * kTabPad,
                         TabHeight() + 10);
        if (i == index) {
            return WinRect{x, kRowTop, x + w, kRowTop + TabHeight()};
        }
        x += w;
    }
    return WinRect{};
}

int CMyTabCtrl::HitTest(QPoint p) const {
    for (int i = 0; i < ItemCount(); ++i) {
        WinRect r = ItemRect(i);
        if (i == curSel_) {
            r.left -= 2, r.right += 2, r.top -= 2;
        }
        if (p.x() >= r.left && p.x() < r.right && p.y() >= r.top && p.y() < r.bottom) {
            return i;
        }
    }
    return -1;
}

void CMyTabCtrl::CreatePages() {
    page0_->Create(this);
    page1_->Create(this);
}

QRect CMyTabCtrl::PageRect() const {
    WinRect c{0, 0, width(), height()};
    WinRect t = ItemRect(0);
    return QRect(t.left, t.bottom + 1, c.right - t.left - 1, c.bottom - t.bottom - 2);
}

void CMyTabCtrl::PlacePages() {
    const QRect r = PageRect();
    for (int i = 0; QWidget* page = PageAt(i); ++i) {
        page->setGeometry(r);
        page->raise();
        page->setVisible(i == currentPage);
    }
}

void CMyTabCtrl::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The pages grow and shrink with the control (the window was resized).
    const QRect r = PageRect();
    for (int i = 0; QWidget* page = PageAt(i); ++i) {
        if (page->parentWidget() == this) {
            page->setGeometry(r);
        }
    }
}

void CMyTabCtrl::SelectPage(int index) {
    QWidget* next = PageAt(index);
    if (next == nullptr || index >= ItemCount()) {
        return;
    }
    SetCurSel(index);
    if (index == currentPage) {
        return;
    }
    // The page shown so far is hidden first (the Gateways page stops refreshing).
    if (QWidget* shown = PageAt(currentPage)) {
        shown->hide();
    }
    currentPage = index;
    next->show();
    // The Gateways page's first stop is its filter; shown, its table takes
    // the focus (the page itself takes none, as it is no Tab stop).
    if (next == page2_.get()) {
        page2_->View()->setFocus(Qt::OtherFocusReason);
    } else {
        next->setFocus();
    }
}

void CMyTabCtrl::SelectNextPage(int step) {
    const int n = ItemCount();
    if (n > 0) {
        SelectPage(((currentPage + step) % n + n) % n);
    }
}

void CMyTabCtrl::SetOwnerDraw(bool on) {
    ownerDraw = on ? 1 : 0;
    update();
}

QColor CMyTabCtrl::FaceColor() const {
    return palette().color(QPalette::Button);
}

QColor CMyTabCtrl::GetTabColor(bool selected) const {
    return ToQColor(TabColour(ToRgb(FaceColor()), selected));
}

QColor CMyTabCtrl::GetTabTextColor(bool selected) const {
    // The half-dark face colour is grey on a light palette but near-invisible
    // on a dark one, and a palette's window text need not suit the fill.
    return ToQColor(
        TabTextColour(ToRgb(FaceColor()), ToRgb(palette().color(QPalette::WindowText)), selected));
}

void CMyTabCtrl::DrawItem(QPainter& p, int index, WinRect r) {
    bool selected = index == curSel_;
    if (selected) {
        r.bottom -= 1;
    } else {
        r.bottom += 2;
    }
    p.fillRect(r.ToQRect(), GetTabColor(selected));
    r.left += 3;
    r.top += 3 + (selected ? 1 : 0);
    QString text = ItemText(index).left(98);
    r.right -= 3;
    QFontMetrics fm(font());
    QString shown = fm.elidedText(text, Qt::ElideRight, std::max(0, r.Width()));
    p.setPen(GetTabTextColor(selected));
    p.setBackgroundMode(Qt::TransparentMode);
    p.drawText(r.ToQRect(), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, shown);
}

void CMyTabCtrl::EraseBackground(QPainter& p) {
    // On Windows the button face is also the dialog's background, so these
    // strips vanish into the window; a Qt palette may tell the two apart
    // (Breeze: 49,54,59 and 42,46,50), and the strips take the window's.
    const QColor face = palette().color(QPalette::Window);
    p.fillRect(rect(), face);
    WinRect u{};
    for (int i = 0; i < ItemCount(); ++i) {
        WinRect r = ItemRect(i);
        if (i == 0) {
            u = r;
        } else {
            u.left = std::min(u.left, r.left), u.top = std::min(u.top, r.top);
            u.right = std::max(u.right, r.right), u.bottom = std::max(u.bottom, r.bottom);
        }
    }
    int h = u.Height();
    u.left -= 2, u.right += 2, u.top -= 3, u.bottom += 3;
    WinRect c{0, 0, width(), height()};
    p.fillRect(WinRect{c.left, c.top, c.right, u.top + 3}.ToQRect(), face);
    p.fillRect(WinRect{c.left, c.top, 2, c.top + h + 2}.ToQRect(), face);
    p.fillRect(WinRect{c.left + u.Width() - 2, c.top, c.right, c.top + h + 2}.ToQRect(), face);
}

void CMyTabCtrl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    EraseBackground(p);
    QColor light = palette().color(QPalette::Light);
    QColor shadow = palette().color(QPalette::Dark);
    QColor darkShadow = palette().color(QPalette::Shadow);
    int bodyTop = kRowTop + TabHeight();
    // The body: a raised frame below the tab row.
    QRect body(0, bodyTop, width(), height() - bodyTop);
    p.setPen(light);
    p.drawLine(body.left(), body.top(), body.right() - 1, body.top());
    p.drawLine(body.left(), body.top(), body.left(), body.bottom() - 1);
    p.setPen(darkShadow);
    p.drawLine(body.left(), body.bottom(), body.right(), body.bottom());
    p.drawLine(body.right(), body.top(), body.right(), body.bottom());
    p.setPen(shadow);
    p.drawLine(body.left() + 1, body.bottom() - 1, body.right() - 1, body.bottom() - 1);
    p.drawLine(body.right() - 1, body.top() + 1, body.right() - 1, body.bottom() - 1);

    // Unselected tabs first, the raised selected tab over them.
    std::vector<int> order;
    for (int i = 0; i < ItemCount(); ++i) {
        if (i != curSel_)
            order.push_back(i);
    }
    if (curSel_ >= 0 && curSel_ < ItemCount())
        order.push_back(curSel_);
    for (int i : order) {
        bool selected = i == curSel_;
        WinRect f = ItemRect(i);
        if (selected) {
            f.left -= 2, f.right += 2, f.top -= 2, f.bottom += 1;
        }
        // Frame: light left and top with cut corners, shadowed right side.
        p.setPen(light);
        p.drawLine(f.left, f.bottom - 1, f.left, f.top + 2);
        p.drawLine(f.left + 1, f.top + 1, f.left + 1, f.top + 1);
        p.drawLine(f.left + 2, f.top, f.right - 3, f.top);
        p.setPen(darkShadow);
        p.drawLine(f.right - 2, f.top + 1, f.right - 2, f.top + 1);
        p.drawLine(f.right - 1, f.top + 2, f.right - 1, f.bottom - 1);
        p.setPen(shadow);
        p.drawLine(f.right - 2, f.top + 2, f.right - 2, f.bottom - 1);
        // The face inside the frame: owner drawn once switched on.
        WinRect item{f.left + 1, f.top + 1, f.right - 2, f.bottom - (selected ? 0 : 2)};
        if (ownerDraw) {
            DrawItem(p, i, item);
            if (selected) {
                // The selected tab opens into the body: no body line under it.
                p.fillRect(QRect(f.left + 1, bodyTop, f.Width() - 3, 1), GetTabColor(true));
            }
        } else {
            p.setPen(palette().color(QPalette::ButtonText));
            p.drawText(item.ToQRect(), Qt::AlignCenter | Qt::TextSingleLine, ItemText(i));
        }
        if (selected && hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = item.ToQRect().adjusted(2, 2, -2, -2);
            focus.backgroundColor = GetTabColor(true);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
        }
    }
}

void CMyTabCtrl::keyPressEvent(QKeyEvent* e) {
    int step = 0;
    if (e->modifiers() == Qt::NoModifier || e->modifiers() == Qt::KeypadModifier) {
        step = e->key() == Qt::Key_Left || e->key() == Qt::Key_Up      ? -1
               : e->key() == Qt::Key_Right || e->key() == Qt::Key_Down ? 1
                                                                       : 0;
    }
    if (step == 0) {
        QWidget::keyPressEvent(e);
        return;
    }
    SelectNextPage(step);
    setFocus(Qt::TabFocusReason);  // the page shown took it
}

void CMyTabCtrl::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    update();
}

void CMyTabCtrl::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    update();
}

void CMyTabCtrl::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    // Default handling: the tab under the pointer becomes the selected one.
    int hit = HitTest(e->position().toPoint());
    if (hit >= 0 && hit != curSel_) {
        SetCurSel(hit);
    }
    SelectPage(curSel_);
}

}  // namespace stowline
