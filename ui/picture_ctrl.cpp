#include "ui/picture_ctrl.h"

#include <QPainter>

#include "window_rules/colours.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMovie>
#include <QPixmap>

namespace stowline {

CPictureEx::CPictureEx(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

CPictureEx::~CPictureEx() {
    UnLoad();
}

bool CPictureEx::Load(const QString& path) {
    QFileInfo info(path);
    if (!info.isFile()) {
        return false;
    }
    // The LEDs are set again for every received block; re-reading the same
    // file each time would change nothing visible.
    if (path == path_ && (movie_ || !pixmap_.isNull())) {
        return true;
    }
    if (info.suffix().compare(QLatin1String("gif"), Qt::CaseInsensitive) == 0) {
        auto movie = std::make_unique<QMovie>(path);
        if (!movie->isValid() || !movie->jumpToFrame(0)) {
            return false;
        }
        UnLoad();
        movie_ = std::move(movie);
    } else {
        QPixmap pixmap;
        if (!pixmap.load(path)) {
            return false;
        }
        UnLoad();
        pixmap_ = pixmap;
    }
    path_ = path;
    return true;
}

void CPictureEx::Draw() {
    if (movie_) {
        if (movie() != movie_.get()) {
            setMovie(movie_.get());
        }
        if (movie_->frameCount() != 1 && movie_->state() != QMovie::Running) {
            movie_->start();
        }
    } else if (!pixmap_.isNull()) {
        setPixmap(pixmap_);
    }
}

bool CPictureEx::Turned() const {
    const QColor page = palette().color(QPalette::Window);
    return turnedOnDarkPage_ && (movie_ || !pixmap_.isNull()) &&
           IsDarkPage(Rgb{page.red(), page.green(), page.blue()});
}

QImage CPictureEx::ShownImage() const {
    const QImage drawn = movie_ ? movie_->currentImage() : pixmap_.toImage();
    if (!Turned() || drawn.isNull()) {
        return drawn;
    }
    const QColor page = palette().color(QPalette::Window);
    if (drawn.cacheKey() == turnedFrom_ && page.rgb() == turnedFor_ && !turned_.isNull()) {
        return turned_;
    }
    QImage out = drawn.convertToFormat(QImage::Format_ARGB32);
    const Rgb window{page.red(), page.green(), page.blue()};
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb px = line[x];
            const Rgb t = TurnedForDarkPage(Rgb{qRed(px), qGreen(px), qBlue(px)}, window);
            line[x] = qRgba(t.r, t.g, t.b, qAlpha(px));
        }
    }
    turned_ = out;
    turnedFrom_ = drawn.cacheKey();
    turnedFor_ = page.rgb();
    return turned_;
}

void CPictureEx::paintEvent(QPaintEvent* e) {
    if (!Turned()) {
        QLabel::paintEvent(e);
        return;
    }
    // Where QLabel puts it: centred in the frame, not scaled.
    const QImage image = ShownImage();
    const QRect r = contentsRect();
    QPainter p(this);
    p.drawImage(r.x() + (r.width() - image.width()) / 2, r.y() + (r.height() - image.height()) / 2,
                image);
}

void CPictureEx::UnLoad() {
    if (movie_) {
        movie_->stop();
    }
    clear();
    movie_.reset();
    pixmap_ = QPixmap();
    path_.clear();
}

bool CPictureEx::IsAnimated() const {
    return movie_ && movie_->frameCount() != 1;
}

}  // namespace stowline
