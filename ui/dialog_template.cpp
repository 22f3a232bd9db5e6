#include "ui/dialog_template.h"

#include "window_rules/colours.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace stowline {

namespace {

// Windows' MulDiv: a * b / c rounded to the nearest integer, halves away from 0.
int MulDiv(int a, int b, int c) {
    long long p = static_cast<long long>(a) * b;
    long long r = (p >= 0 ? p + c / 2 : p - c / 2) / c;
    return static_cast<int>(r);
}

}  // namespace

QFont FontToFit(QFont font, const QString& text, int room) {
    for (qreal pt = font.pointSizeF();
         pt - 0.5 >= kMinFitPoints && QFontMetrics(font).horizontalAdvance(text) > room;) {
        pt -= 0.5;
        font.setPointSizeF(pt);
    }
    return font;
}

void FitIndicatorContrast(QWidget* root) {
    for (QCheckBox* box : root->findChildren<QCheckBox*>()) {
        QPalette pal = box->palette();
        // The page's own colours, not what an earlier call set.
        pal.setBrush(QPalette::Base, root->palette().brush(QPalette::Base));
        const QColor base = pal.color(QPalette::Base), page = pal.color(QPalette::Window);
        const Rgb fill = IndicatorFill(Rgb{base.red(), base.green(), base.blue()},
                                       Rgb{page.red(), page.green(), page.blue()});
        pal.setColor(QPalette::Base, QColor(fill.r, fill.g, fill.b));
        if (pal != box->palette()) {
            box->setPalette(pal);
        }
    }
}

QFont TemplateFont(const QString& family) {
    QFont font(family);
    font.setPointSize(9);
    if (!QFontDatabase::hasFamily(family)) {
        // Liberation Sans and Nimbus Sans share the classic Windows sans metrics;
        // else the system's sans-serif font.
        const QStringList fallbacks = {QStringLiteral("Liberation Sans"),
                                       QStringLiteral("Nimbus Sans"),
                                       QStringLiteral("DejaVu Sans")};
        font.setStyleHint(QFont::SansSerif);
        for (const QString& f : fallbacks) {
            if (QFontDatabase::hasFamily(f)) {
                font.setFamily(f);
                break;
            }
        }
    }
    return font;
}

void UseModalFrame(QWidget* window) {
    window->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
}

DialogUnits::DialogUnits(const QFont& font) {
    QFontMetrics fm(font);
    // GetDialogBaseUnits' average width: the 52 letters' width / 26, halved, rounded.
    int letters = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    baseX_ = (letters / 26 + 1) / 2;
    baseY_ = fm.height();
    if (baseX_ < 1)
        baseX_ = 1;
    if (baseY_ < 1)
        baseY_ = 1;
}

int DialogUnits::X(int du) const {
    return MulDiv(du, baseX_, 4);
}
int DialogUnits::Y(int du) const {
    return MulDiv(du, baseY_, 8);
}

QRect DialogUnits::Map(int x, int y, int w, int h) const {
    int left = X(x);
    int top = Y(y);
    return QRect(left, top, X(x + w) - left, Y(y + h) - top);
}

DialogTemplate::DialogTemplate(QWidget* parent, const QFont& font)
    : parent_(parent), units_(font) {}

QWidget* DialogTemplate::Item(int id) const {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
}

void DialogTemplate::Place(int id, QWidget* w, int x, int y, int wd, int ht) {
    w->setGeometry(units_.Map(x, y, wd, ht));
    if (id != 0) {
        items_[id] = w;
    }
}

QLabel* DialogTemplate::Label(int id, const QString& text, int x, int y, int w, int h, int style) {
    auto* label = new QLabel(text, parent_);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(((style & kRight) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
    label->setWordWrap(false);
    if (style & kSunken) {
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setLineWidth(1);
    }
    Place(id, label, x, y, w, h);
    int need = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        need = std::max(need, label->fontMetrics().horizontalAdvance(line));
    }
    FitWidth(label, need + label->width() - label->contentsRect().width(), style & kRight);
    return label;
}

QLineEdit* DialogTemplate::LineEdit(int id, int x, int y, int w, int h) {
    auto* edit = new QLineEdit(parent_);
    edit->setTextMargins(0, 0, 0, 0);
    Place(id, edit, x, y, w, h);
    return edit;
}

QPlainTextEdit* DialogTemplate::TraceEdit(int id, int x, int y, int w, int h) {
    auto* edit = new QPlainTextEdit(parent_);
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves on to the next control, as in every other control; a trace
    // box's text is never typed into by hand.
    edit->setTabChangesFocus(true);
    // The boxes only grow until the trace empties them; an undo history of
    // every appended line would grow without end.
    edit->setUndoRedoEnabled(false);
    // Tab stops every 32 dialog units, as in the Windows box.
    edit->setTabStopDistance(units_.X(32));
    Place(id, edit, x, y, w, h);
    return edit;
}

QPushButton* DialogTemplate::Button(int id, const QString& text, int x, int y, int w, int h) {
    auto* button = new QPushButton(text, parent_);
    button->setAutoDefault(false);
    Place(id, button, x, y, w, h);
    return button;
}

QCheckBox* DialogTemplate::CheckBox(int id, const QString& text, int x, int y, int w, int h) {
    auto* box = new QCheckBox(text, parent_);
    Place(id, box, x, y, w, h);
    FitWidth(box, box->sizeHint().width(), false);
    return box;
}

QComboBox* DialogTemplate::DropDown(int id, int x, int y, int w, int h) {
    auto* combo = new QComboBox(parent_);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setMaxVisibleItems(12);
    Place(id, combo, x, y, w, h);
    // The field keeps its font height, whatever the list height in the template.
    QRect r = combo->geometry();
    int hint = combo->sizeHint().height();
    if (r.height() < hint) {
        r.setHeight(hint);
        combo->setGeometry(r);
    }
    return combo;
}

QGroupBox* DialogTemplate::GroupBox(const QString& text, int x, int y, int w, int h) {
    auto* group = new QGroupBox(text, parent_);
    Place(0, group, x, y, w, h);
    groups_.push_back(group);
    return group;
}

QWidget* DialogTemplate::Frame(int id, int x, int y, int w, int h) {
    auto* frame = new QWidget(parent_);
    Place(id, frame, x, y, w, h);
    return frame;
}

void DialogTemplate::FitWidth(QWidget* w, int need, bool keepRightEdge) {
    // The stand-in font is not the template's: a text a few pixels wider than
    // its control would be clipped, so the control grows to hold it.
    QRect r = w->geometry();
    if (need <= r.width()) {
        return;
    }
    if (keepRightEdge) {
        r.setLeft(r.right() + 1 - need);
    } else {
        r.setWidth(need);
    }
    w->setGeometry(r);
}

void DialogTemplate::FinishGroupBoxes() {
    for (QGroupBox* g : groups_) {
        g->setAttribute(Qt::WA_TransparentForMouseEvents);
        g->setFocusPolicy(Qt::NoFocus);
        g->lower();
    }
}

}  // namespace stowline
