#pragma once
// The picture kit: a frame that shows a GIF (animated ones keep playing) or a
// JPEG/PNG picture loaded from a file.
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

  protected:
    // Under a dark page the picture's black parts stand on a light backdrop.
    void paintEvent(QPaintEvent* e) override;

  private:
    QString path_;
    std::unique_ptr<QMovie> movie_;
    QPixmap pixmap_;
};

}  // namespace stowline
