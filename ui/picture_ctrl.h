#pragma once
// The picture kit: a frame that shows a GIF (animated ones keep playing) or a
// JPEG/PNG picture loaded from a file.
#include <QImage>
#include <QLabel>
#include <QString>
#include <memory>

class QMovie;

namespace stowline {

class CPictureEx : public QLabel {
  public:
    explicit CPictureEx(QWidget* parent = nullptr);
    ~CPictureEx() override;

    // Loads the file; on success it replaces the picture held before, on
    // failure the previous picture stays. Loading the file already shown again
    // keeps it (and its animation) as it is.
    bool Load(const QString& path);
    // Shows the loaded picture; animations start playing.
    void Draw();
    void UnLoad();

    const QString& LoadedPath() const { return path_; }
    bool IsAnimated() const;

    // A picture drawn for a light page (the network picture, the logo):
    // shown turned round on a dark page (TurnedForDarkPage). The LEDs are
    // not: an LED that is off stays dark.
    void SetTurnedOnDarkPage(bool turned) { turnedOnDarkPage_ = turned; }
    // The image as this control draws it now (the current frame).
    QImage ShownImage() const;

  protected:
    void paintEvent(QPaintEvent* e) override;

  private:
    bool Turned() const;

    bool turnedOnDarkPage_ = false;
    // The last frame turned, and what it was turned from and for.
    mutable QImage turned_;
    mutable qint64 turnedFrom_ = 0;
    mutable QRgb turnedFor_ = 0;
    QString path_;
    std::unique_ptr<QMovie> movie_;
    QPixmap pixmap_;
};

}  // namespace stowline
