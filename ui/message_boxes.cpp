#include "ui/message_boxes.h"

#include <QMessageBox>

namespace stowline {

namespace {

QMessageBox::Icon ToQt(platform::MessageIcon icon) {
    switch (icon) {
        case platform::MessageIcon::Information:
            return QMessageBox::Information;
        case platform::MessageIcon::Warning:
            return QMessageBox::Warning;
        case platform::MessageIcon::Critical:
            return QMessageBox::Critical;
        case platform::MessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

QMessageBox* QtMessageBoxes::FileErrorBox() const {
    return fileErrorBox_.data();
}

void QtMessageBoxes::ShowMessage(const std::string& text, platform::MessageIcon icon) {
    QMessageBox box(ToQt(icon), QStringLiteral("Stowline"), QString::fromStdString(text),
                    QMessageBox::Ok, owner_.data());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString QtMessageBoxes::FileErrorText(const QString& first, int more, const QString& last) {
    QString text = first;
    if (more > 0) {
        text += QStringLiteral("\n\n… and %1 more failure%2; last: %3")
                    .arg(more)
                    .arg(more == 1 ? QString() : QStringLiteral("s"))
                    .arg(last);
    }
    return text;
}

void QtMessageBoxes::ShowFileError(const std::string& path, const std::string& reason) {
    QString failure =
        QString::fromStdString(path) + QStringLiteral(": ") + QString::fromStdString(reason);
    if (fileErrorBox_ && fileErrorBox_->isVisible()) {
        ++moreFailures_;
        fileErrorBox_->setText(FileErrorText(firstFailure_, moreFailures_, failure));
        return;
    }
    firstFailure_ = failure;
    moreFailures_ = 0;
    auto* box =
        new QMessageBox(QMessageBox::Critical, QStringLiteral("Stowline"),
                        FileErrorText(failure, 0, QString()), QMessageBox::Ok, owner_.data());
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    fileErrorBox_ = box;
    box->show();
}

}  // namespace stowline
