/*
 * Lays out, paints and hit-tests a row of segments, and styles line edits to match. Painting and
 * clicking both take their geometry from segmentRect, so what is drawn is also what responds. A
 * click emits segmentRequested and leaves the current index alone; the selection moves when
 * setCurrentIndex is called. Colours are looked up on each paint, while the line edit's style
 * sheet has to be rebuilt when the appearance changes.
 */
#include "ui/segmented_control.h"

#include "ui/theme.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <vector>

namespace velumbra {

namespace {
constexpr int kSegmentPadding = 16;  // room beside a label inside its segment
}  // namespace

SegmentedControl::SegmentedControl(QStringList segments, QWidget* parent)
    : QWidget(parent), segments_(std::move(segments)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

// Emits nothing, so an owner can call it from its segmentRequested handler without a loop. The
// index is not range-checked: one outside the list leaves no segment drawn as selected.
void SegmentedControl::setCurrentIndex(int index) {
    if (index == current_)
        return;
    current_ = index;
    update();
}

QSize SegmentedControl::sizeHint() const {
    const QFontMetrics metrics(themeFont(FontToken::body));
    int width = 0;
    // The preferred size gives each segment the widest label plus 24. With three segments and a
    // widest label of 60 that is 84 x 3 + 4 = 256 pixels.
    for (const QString& segment : segments_)
        width = std::max(width, metrics.horizontalAdvance(segment) + 24);
    return QSize(width * int(segments_.size()) + 4, 26);
}

QSize SegmentedControl::minimumSizeHint() const {
    const QFontMetrics metrics(themeFont(FontToken::body));
    // The 4 is the 2-pixel inset that segmentRect takes off at either side. With the same padding
    // per label as there, the labels' natural widths fit at this size, apart from rounding.
    int width = 4;
    for (const QString& segment : segments_)
        width += metrics.horizontalAdvance(segment) + kSegmentPadding;
    return QSize(width, 26);
}

QRect SegmentedControl::segmentRect(int index) const {
    // An empty list or an index out of range gives a null rectangle, which contains no point; the
    // check also keeps the division by count below away from zero.
    if (segments_.isEmpty() || index < 0 || index >= segments_.size())
        return {};
    const QRectF inner = QRectF(rect()).adjusted(2, 2, -2, -2);
    // Equal segments while every label fits one; otherwise each label's share, so a long label
    // ("Inverse Square") is not cut where shorter ones have room to spare.
    const QFontMetricsF metrics(themeFont(FontToken::body));
    std::vector<double> natural;
    double widest = 0, total = 0;
    for (const QString& segment : segments_) {
        natural.push_back(metrics.horizontalAdvance(segment) + kSegmentPadding);
        widest = std::max(widest, natural.back());
        total += natural.back();
    }
    const double count = double(segments_.size());
    std::vector<double> widths(natural.size(), inner.width() / count);
    // Take natural widths 40, 50 and 110. At an inner width of 240 the equal share is 80, too
    // little for 110, so the spare 40 is split and each segment gets 13.3 more: 53.3, 63.3 and
    // 123.3. At 100 the spare is negative and each is scaled by 100 / 200, giving 20, 25 and 55.
    if (widest > inner.width() / count) {
        const double spare = inner.width() - total;
        for (std::size_t i = 0; i < natural.size(); ++i)
            widths[i] = spare >= 0 ? natural[i] + spare / count : natural[i] * inner.width() / total;
    }
    double left = inner.left();
    for (int i = 0; i < index; ++i)
        left += widths[std::size_t(i)];
    return QRectF(left, inner.top(), widths[std::size_t(index)], inner.height()).toRect();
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
            // A divider stands at a segment's left edge, and is left out where either neighbour is
            // the selected one, whose border already marks that edge.
            painter.setPen(QPen(themeColor(ColorToken::divider), 1.0));
            painter.drawLine(QPointF(segment.left(), segment.top() + 5), QPointF(segment.left(), segment.bottom() - 5));
        }
        painter.setPen(themeColor(i == current_ ? ColorToken::textPrimary : ColorToken::textSecondary));
        painter.setFont(fittedFont(themeFont(FontToken::body), segments_[i], segment.width() - 4));
        painter.drawText(segment, Qt::AlignCenter, segments_[i]);
    }
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // A release on the 2-pixel rim or outside the widget matches no segment and emits nothing.
    // Clicking the current segment still emits, so the receiver must cope with a repeat.
    for (int i = 0; i < segments_.size(); ++i)
        if (segmentRect(i).contains(event->position().toPoint())) {
            Q_EMIT segmentRequested(i);
            return;
        }
}

void applyFieldStyle(QLineEdit* field) {
    // The sheet holds the colours as fixed text, so they are read afresh at each call. HexArgb
    // keeps the alpha, without which the 0.35 selection tint would turn opaque.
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
    // Passing the field as context ends the connection when the field is destroyed; the lambda
    // holds a bare pointer to it.
    QObject::connect(&Theme::shared(), &Theme::appearanceChanged, field, apply);
}

}  // namespace velumbra
