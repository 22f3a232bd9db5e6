#pragma once
// The program's message boxes on Qt.
#include <QPointer>
#include <QString>
#include <QWidget>

#include "platform/message_box.h"
#include "window_rules/window_text.h"

class QMessageBox;

namespace stowline {

class QtMessageBoxes : public platform::IMessageBoxes {
  public:
    explicit QtMessageBoxes(QWidget* owner = nullptr) : owner_(owner) {}
    void SetOwner(QWidget* owner) { owner_ = owner; }

    // Modal, with a nested event loop (timers and sockets keep being served).
    void ShowMessage(const std::string& text,
                     platform::MessageIcon icon = platform::MessageIcon::None) override;
    bool AskYesNo(const std::string& text) override;
    // Non-modal; later failures while the box is open are folded into it.
    void ShowFileError(const std::string& path, const std::string& reason) override;

    // The recorder's error box while it is on screen, else nullptr.
    QMessageBox* FileErrorBox() const;

  private:
    // The owner's font (a box is a window of its own and would take the
    // toolkit's), or the main window's template font when there is no owner;
    // and a modal frame.
    void UseWindowFont(QMessageBox& box) const;

    QPointer<QWidget> owner_;
    QPointer<QMessageBox> fileErrorBox_;
    CFileErrorFold fileErrors_;
};

}  // namespace stowline
