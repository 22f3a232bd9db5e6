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

void CPictureEx::paintEvent(QPaintEvent* e) {
    const QColor page = palette().color(QPalette::Window);
    if ((movie_ || !pixmap_.isNull()) && IsDarkPage(Rgb{page.red(), page.green(), page.blue()})) {
        QPainter p(this);
        p.fillRect(contentsRect(),
                   QColor(kPictureBackdrop.r, kPictureBackdrop.g, kPictureBackdrop.b));
    }
    QLabel::paintEvent(e);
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
