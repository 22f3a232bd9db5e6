#pragma once
// The program's message boxes on Qt.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QMessageBox>
#include "platform/message_box.h"

#include "window_rules/notices.h"

namespace stowline {

class QtMessageBoxes : public platform::IMessageBoxes {
  public:
    explicit QtMessageBoxes(QWidget* owner = nullptr) : owner_(owner) {}
    void SetOwner(QWidget* owner) { owner_ = owner; }

    // Modal, with a nested event loop (timers and sockets keep being served).
    void ShowMessage(const std::string& text,
                     platform::MessageIcon icon = platform::MessageIcon::None) override;
    bool AskYesNo(const std::string& text) override;
    // Non-modal, once per episode; later failures are counted in it.
    void ShowFileError(const std::string& path, const std::string& reason) override;
    void FileErrorsAcknowledged() override { fileErrors_.EndEpisode(); }
    // Non-modal, one at a time.
    void ShowNotice(const std::string& text) override;

    // The recorder's error box while it is on screen, else nullptr; the same
    // for the notice.
    QMessageBox* FileErrorBox() const;
    QMessageBox* NoticeBox() const { return noticeBox_.data(); }

  private:
    // The owner's font (a box is a window of its own and would take the
    // toolkit's), or the main window's template font when there is no owner;
    // and a modal frame.
    void UseWindowFont(QMessageBox& box) const;

    QPointer<QWidget> owner_;
    // A box of one OK button that does not stop the window, deleted on close.
    QMessageBox* OpenModeless(QMessageBox::Icon icon, const QString& text);

    QPointer<QMessageBox> fileErrorBox_;
    QPointer<QMessageBox> noticeBox_;
    CFileErrorEpisode fileErrors_;
};

}  // namespace stowline
