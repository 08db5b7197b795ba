#include "ui/segmented_control.h"

#include "ui/theme.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace velumbra {

SegmentedControl::SegmentedControl(QStringList segments, QWidget* parent)
    : QWidget(parent), segments_(std::move(segments)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void SegmentedControl::setCurrentIndex(int index) {
    if (index == current_)
        return;
    current_ = index;
    update();
}

QSize SegmentedControl::sizeHint() const {
    const QFontMetrics metrics(themeFont(FontToken::body));
    int width = 0;
    for (const QString& segment : segments_)
        width = std::max(width, metrics.horizontalAdvance(segment) + 24);
    return QSize(width * int(segments_.size()) + 4, 26);
}

QRect SegmentedControl::segmentRect(int index) const {
    if (segments_.isEmpty())
        return {};
    const QRectF inner = QRectF(rect()).adjusted(2, 2, -2, -2);
    const double width = inner.width() / double(segments_.size());
    return QRectF(inner.left() + width * index, inner.top(), width, inner.height()).toRect();
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.5);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), 7, 7);
    painter.fillPath(track, themeColor(ColorToken::surfaceTertiary));
    painter.setFont(themeFont(FontToken::body));
    for (int i = 0; i < segments_.size(); ++i) {
        const QRectF segment = segmentRect(i);
        if (i == current_) {
            QPainterPath selected;
            selected.addRoundedRect(segment, 5, 5);
            painter.fillPath(selected, themeColor(ColorToken::surface));
            painter.setPen(QPen(themeColor(ColorToken::border), 0.5));
            painter.drawPath(selected);
        } else if (i > 0 && i - 1 != current_) {
            painter.setPen(QPen(themeColor(ColorToken::divider), 1.0));
            painter.drawLine(QPointF(segment.left(), segment.top() + 5), QPointF(segment.left(), segment.bottom() - 5));
        }
        painter.setPen(themeColor(i == current_ ? ColorToken::textPrimary : ColorToken::textSecondary));
        painter.drawText(segment, Qt::AlignCenter, segments_[i]);
    }
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    for (int i = 0; i < segments_.size(); ++i)
        if (segmentRect(i).contains(event->position().toPoint())) {
            Q_EMIT segmentRequested(i);
            return;
        }
}

void applyFieldStyle(QLineEdit* field) {
    const auto apply = [field] {
        field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: none; border-radius: 6px;"
                                            " padding: 4px 8px; selection-background-color: %3; }"
                                            " QLineEdit:disabled { color: %4; }")
                                 .arg(themeColor(ColorToken::surfaceTertiary).name(QColor::HexArgb),
                                      themeColor(ColorToken::textPrimary).name(QColor::HexArgb),
                                      themeColor(ColorToken::accent, 0.35).name(QColor::HexArgb),
                                      themeColor(ColorToken::textTertiary).name(QColor::HexArgb)));
    };
    field->setFont(themeFont(FontToken::body));
    field->setFrame(false);
    apply();
    QObject::connect(&Theme::shared(), &Theme::appearanceChanged, field, apply);
}

}  // namespace velumbra
