#include "cloud/auth/ui/account_avatar_view.h"

#include "cloud/auth/ui/account_rules.h"
#include "platform/remote_image_loader.h"
#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace velumbra {

AccountAvatarView::AccountAvatarView(int diameter, int letterPointSize, Outline outline, QWidget* parent)
    : QWidget(parent), diameter_(diameter), letterPointSize_(letterPointSize), outline_(outline) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void AccountAvatarView::setUser(const std::optional<User>& user) {
    letter_ = account_rules::avatarLetter(user);
    const std::optional<QUrl> url = user ? user->photoURL : std::nullopt;
    if (url != photoURL_) {
        photoURL_ = url;
        photo_ = QImage();
        const int fetch = ++fetch_;
        if (url) {
            RemoteImageLoader::shared().load(*url, this, [this, fetch](const QImage& image) {
                if (fetch != fetch_)
                    return;
                photo_ = image;
                update();
            });
        }
    }
    update();
}

bool AccountAvatarView::isOutlined() const { return outline_ == Outline::always || photoURL_.has_value(); }

void AccountAvatarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(0.5, 0.5, diameter_ - 1.0, diameter_ - 1.0);
    QPainterPath clip;
    clip.addEllipse(circle);
    if (!photo_.isNull()) {
        // Fill the circle with the aspect ratio kept; the excess is cropped.
        const QSize scaled = photo_.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target((width() - scaled.width()) / 2.0, (height() - scaled.height()) / 2.0, scaled.width(),
                            scaled.height());
        painter.save();
        painter.setClipPath(clip);
        painter.drawImage(target, photo_);
        painter.restore();
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeColor(ColorToken::accent, 0.2));
        painter.drawEllipse(circle);
        QFont font = painter.font();
        font.setPointSize(letterPointSize_);
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(themeColor(ColorToken::accent));
        painter.drawText(rect(), Qt::AlignCenter, letter_);
    }
    if (isOutlined()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(themeColor(ColorToken::border), 1.0));
        painter.drawEllipse(circle);
    }
}

}  // namespace velumbra
