/*
 * Shows one short notice at a time over a content widget and takes it away when its time is up.
 * setToast is the hub: it stores the record, creates or reuses the view, starts the slide and
 * schedules dismiss, which comes back to setToast with nothing. The view's presence drives both
 * its opacity and, through presenceChanged and placeView, its vertical position. The record's
 * identifier ties a timer to the toast that started it.
 */
#include "ui/toast.h"

#include "ui/icons.h"
#include "ui/motion.h"
#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

#include <cmath>

namespace velumbra {

namespace {

// sizeHint and paintEvent both lay the capsule out from these pixel values, so the space asked for
// and the space painted stay equal.
constexpr int kIconSize = 14;
constexpr int kSpacing = 8;
constexpr int kPaddingX = 16;
constexpr int kPaddingY = 12;
constexpr double kShadowBlur = 12.0;
constexpr double kShadowOffsetY = 4.0;

QPainterPath capsulePath(const QRectF& rect) {
    QPainterPath path;
    path.addRoundedRect(rect, rect.height() / 2.0, rect.height() / 2.0);
    return path;
}

}  // namespace

ToastView::ToastView(const QString& message, const QString& icon, Style style, QWidget* parent)
    : QWidget(parent), message_(message), icon_(icon), style_(style) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ToastView::set(const QString& message, const QString& icon, Style style) {
    message_ = message;
    icon_ = icon;
    style_ = style;
    updateGeometry();
    update();
}

ColorToken ToastView::colorToken(Style style) {
    switch (style) {
    case Style::success:
        return ColorToken::success;
    case Style::info:
        return ColorToken::accent;
    case Style::warning:
        return ColorToken::warning;
    case Style::error:
        return ColorToken::danger;
    }
    // Reached only by a value outside the enumerators. With no default case, the compiler can
    // still warn when a new style is left out of the switch.
    return ColorToken::accent;
}

QSize ToastView::sizeHint() const {
    const QFontMetrics metrics(themeFont(FontToken::captionStrong));
    // A text 100 pixels wide gives 16 + 14 + 8 + 100 + 16 = 154 for the capsule; the side margins
    // make the widget 154 + 12 + 12 = 178.
    const int width = kPaddingX + kIconSize + kSpacing + metrics.horizontalAdvance(message_) + kPaddingX;
    const int height = kPaddingY + std::max(kIconSize, metrics.height()) + kPaddingY;
    const QMargins m = shadowMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

QRectF ToastView::capsuleRect() const { return QRectF(rect().marginsRemoved(shadowMargins())); }

void ToastView::setPresence(double presence) {
    // Stored as given: paintEvent clamps it for the opacity, but placeView uses it raw, so a value
    // above 1 lifts the view past its resting place.
    presence_ = presence;
    Q_EMIT presenceChanged();
    update();
}

void ToastView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(std::clamp(presence_, 0.0, 1.0));
    const QColor styleColor = themeColor(colorToken(style_));
    const QRectF capsule = capsuleRect();

    // Shadow of the style colour at 30 %: stacked rings approximate the blur.
    const QRectF shadowRect = capsule.translated(0, kShadowOffsetY);
    constexpr int kSteps = 6;
    // Painted from the widest ring inwards, the wider the fainter: i = 6 grows by 6 pixels at
    // alpha 0.013, i = 1 by 1 pixel at 0.08. The six alphas add up to 0.28 where all rings
    // overlap.
    for (int i = kSteps; i >= 1; --i) {
        const double grow = kShadowBlur * double(i) / kSteps / 2.0;
        QColor c = styleColor;
        c.setAlphaF(float(0.3 / kSteps * 1.6 * (1.0 - double(i - 1) / kSteps)));
        painter.fillPath(capsulePath(shadowRect.adjusted(-grow, -grow, grow, grow)), c);
    }

    const QPainterPath path = capsulePath(capsule);
    painter.fillPath(path, themeColor(ColorToken::surfaceSecondary));
    painter.setPen(QPen(themeColor(colorToken(style_), 0.3), 1.0));
    // Half a pixel inwards, the 1-pixel pen stays within the filled capsule.
    painter.drawPath(capsulePath(capsule.adjusted(0.5, 0.5, -0.5, -0.5)));

    const double centerY = capsule.center().y();
    Icons::paint(painter, icon_, QRectF(capsule.left() + kPaddingX, centerY - kIconSize / 2.0, kIconSize, kIconSize),
                 styleColor);
    painter.setFont(themeFont(FontToken::captionStrong));
    painter.setPen(themeColor(ColorToken::textPrimary));
    const double textLeft = capsule.left() + kPaddingX + kIconSize + kSpacing;
    painter.drawText(QRectF(textLeft, capsule.top(), capsule.right() - textLeft, capsule.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, message_);
}

ToastData ToastData::make(const QString& message, const QString& icon, ToastView::Style style, double duration) {
    return ToastData{QUuid::createUuid(), message, icon, style, duration};
}

ToastContainer::ToastContainer(QWidget* content, QWidget* parent, std::shared_ptr<DelayedTaskScheduler> scheduler)
    : QWidget(parent), content_(content), scheduler_(std::move(scheduler)) {
    // Qt hides a widget when it is reparented, hence the show() that follows. The container owns
    // the content from here on, and it must not be null.
    content_->setParent(this);
    content_->show();
}

void ToastContainer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    content_->setGeometry(rect());
    placeView();
}

void ToastContainer::placeView() {
    // Walks the child views instead of using view_, because a leaving toast is no longer in view_
    // but still has to slide.
    for (ToastView* view : findChildren<ToastView*>(QString(), Qt::FindDirectChildrenOnly)) {
        const QSize size = view->sizeHint();
        const QMargins m = ToastView::shadowMargins();
        // In a container 300 high, a view 64 high rests at 300 - 24 + 16 - 64 = 228, so its
        // capsule ends at 276. Presence 0 then gives y = 308 and presence 0.5 gives 268.
        const int restingY = height() - kBottomPadding + m.bottom() - size.height();
        // Presence 0 sits just below the bottom edge.
        const double y = restingY + (1.0 - view->presence()) * (height() + m.top() - restingY);
        view->setGeometry((width() - size.width()) / 2, int(std::lround(y)), size.width(), size.height());
    }
}

void ToastContainer::setToast(std::optional<ToastData> toast) {
    const bool wasShown = toast_.has_value();
    // Has to be worked out before toast_ is overwritten. The same identifier stored again is not
    // new and starts no second timer.
    const bool isNew = toast && (!toast_ || toast_->id != toast->id);
    toast_ = std::move(toast);

    if (toast_) {
        if (!view_) {
            view_ = new ToastView(toast_->message, toast_->icon, toast_->style, this);
            connect(view_, &ToastView::presenceChanged, this, &ToastContainer::placeView);
            // A view is built with presence 1, so it is set to 0 before show(); otherwise it could
            // appear in place before sliding in.
            view_->setPresence(0.0);
            view_->show();
            view_->raise();
            Motion::animate(view_, "presence", 1.0, MotionPreset::smooth);
        } else {
            // A replacement takes the place of the toast shown, without a new entry.
            view_->set(toast_->message, toast_->icon, toast_->style);
            view_->raise();
        }
        placeView();
        if (isNew) {
            // Copied for the task, since toast_ may hold another record by the time it runs.
            const QUuid id = toast_->id;
            scheduler_->schedule(toast_->duration, this, [this, id] { dismiss(id); });
        }
    } else if (wasShown && view_) {
        ToastView* leaving = view_;
        // Cleared at once, so a toast stored during the slide out gets a view of its own instead
        // of one about to be deleted.
        view_ = nullptr;
        // Without an animation object no finished signal will come, so the view is then deleted
        // directly.
        if (QPropertyAnimation* animation = Motion::animate(leaving, "presence", 0.0, MotionPreset::smooth))
            connect(animation, &QAbstractAnimation::finished, leaving, &QObject::deleteLater);
        else
            leaving->deleteLater();
    }
    if (wasShown || toast_)
        Q_EMIT toastChanged();
}

void ToastContainer::dismiss(const QUuid& id) {
    // No timer is cancelled when its toast is replaced or cleared; this check turns its late call
    // into a no-op.
    if (toast_ && toast_->id == id)
        setToast(std::nullopt);
}

ToastContainer* ToastModifier::apply(QWidget* content, QWidget* parent,
                                     std::shared_ptr<DelayedTaskScheduler> scheduler) {
    return new ToastContainer(content, parent, std::move(scheduler));
}

}  // namespace velumbra
