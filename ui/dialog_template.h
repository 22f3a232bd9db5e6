#pragma once
// Dialogs built from templates: controls at their template rectangles, given in
// dialog units and converted by the Windows rule (one horizontal unit = average
// character width / 4, one vertical unit = font height / 8), reached by id.
#include <QFont>
#include <QRect>
#include <QString>
#include <map>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace stowline {

// The template fonts ("Microsoft Sans Serif", "MS Shell Dlg") at 9 pt; when the
// family is missing the system's sans-serif font stands in.
QFont TemplateFont(const QString& family);

class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font);
    int BaseX() const { return baseX_; }
    int BaseY() const { return baseY_; }
    int X(int du) const;
    int Y(int du) const;
    // Each edge converted on its own, as MapDialogRect does.
    QRect Map(int x, int y, int w, int h) const;

  private:
    int baseX_;
    int baseY_;
};

// A modal frame (the about box, message boxes): title bar and close button,
// no minimise or maximise button, which window managers show otherwise.
void UseModalFrame(QWidget* window);

// The font, made smaller in half points (down to kMinFitPoints) until text
// fits in room pixels.
inline constexpr double kMinFitPoints = 5.0;
QFont FontToFit(QFont font, const QString& text, int room);

// Check box indicators under root stand out from their page (a dark palette's
// base was 1.2:1 against its window); call again when the palette changes.
void FitIndicatorContrast(QWidget* root);

// Builds a template's controls on a parent widget and keeps the id lookup.
class DialogTemplate {
  public:
    DialogTemplate(QWidget* parent, const QFont& font);

    const DialogUnits& Units() const { return units_; }
    QWidget* Item(int id) const;
    template <class T>
    T* Get(int id) const {
        return static_cast<T*>(Item(id));
    }

    enum LabelStyle { kLeft = 0, kRight = 1, kSunken = 2 };
    // id 0 = a control without id (not in the lookup).
    QLabel* Label(int id, const QString& text, int x, int y, int w, int h, int style = kLeft);
    QLineEdit* LineEdit(int id, int x, int y, int w, int h);
    QPlainTextEdit* TraceEdit(int id, int x, int y, int w, int h);
    QPushButton* Button(int id, const QString& text, int x, int y, int w, int h);
    QCheckBox* CheckBox(int id, const QString& text, int x, int y, int w, int h);
    QComboBox* DropDown(int id, int x, int y, int w, int h);
    QGroupBox* GroupBox(const QString& text, int x, int y, int w, int h);
    QWidget* Frame(int id, int x, int y, int w, int h);
    void Place(int id, QWidget* w, int x, int y, int wd, int ht);

    // Group boxes go to the back and let clicks through to what they frame.
    void FinishGroupBoxes();

    // Widens a control whose text needs more room than the template gives.
    static void FitWidth(QWidget* w, int need, bool keepRightEdge);

  private:
    QWidget* parent_;
    DialogUnits units_;
    std::map<int, QWidget*> items_;
    std::vector<QGroupBox*> groups_;
};

}  // namespace stowline
