/*
 * Builds and paints the preset tile and the dimension field. The tile draws itself completely:
 * sizeHint and paintEvent share the same fonts, gaps and padding, so a change to the vertical
 * layout in one must be made in the other. The field wraps a line edit between a label and a unit
 * and passes on its text changes without reading the text as a number.
 */
#include "stage/layout/ui/stage_settings_controls.h"

#include "ui/icons.h"
#include "ui/theme.h"
#include "stage/layout/ui/stage_panel_widgets.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace velumbra {
namespace {

constexpr int kSymbolSize = 16;
constexpr int kGap = 4;
constexpr int kPadding = 10;

QFont nameFont() {
    QFont font = StagePanelStyle::caption();
    font.setWeight(QFont::Medium);
    return font;
}

QFont dimensionsFont() {
    QFont font = StagePanelStyle::caption();
    font.setPixelSize(10);
    return font;
}

}  // namespace

PresetButton::PresetButton(const QString& name, const QString& dimensions, const QString& icon, bool isSelected,
                           std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), name_(name), dimensions_(dimensions), icon_(icon), selected_(isSelected) {
    setText(name);
    setCursor(Qt::PointingHandCursor);
    // Without a focus policy a click on the tile leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Calling an empty std::function throws, so a tile without an action gets no connection.
    if (action)
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

// A repaint is enough here because sizeHint does not depend on the selection.
void PresetButton::setSelected(bool selected) {
    if (selected_ == selected)
        return;
    selected_ = selected;
    update();
}

QSize PresetButton::sizeHint() const {
    const QFontMetrics name(nameFont());
    const QFontMetrics dims(dimensionsFont());
    const int width = std::max(name.horizontalAdvance(name_), dims.horizontalAdvance(dimensions_));
    // With line heights of 14 and 12 this gives 16 + 14 + 12 + 8 + 20 = 70, which matches
    // paintEvent: symbol at 10, name at 30, size text at 48 to 60, then 10 of padding.
    return QSize(width + 2 * kPadding, kSymbolSize + name.height() + dims.height() + 2 * kGap + 2 * kPadding);
}

void PresetButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before the first fill so that it dims the whole tile while pressed.
    if (isDown())
        painter.setOpacity(0.7);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, selected_ ? themeColor(ColorToken::accent, 0.15) : themeColor(ColorToken::textTertiary, 0.5 * 0.3));
    // The 1.5-point border is always there, clear when not selected, so the size never changes.
    const double inset = 0.75;
    QPainterPath border;
    border.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 8 - inset, 8 - inset);
    painter.setPen(QPen(selected_ ? themeColor(ColorToken::accent) : QColor(Qt::transparent), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(border);

    const QFontMetrics name(nameFont());
    const QFontMetrics dims(dimensionsFont());
    int y = kPadding;
    Icons::paint(painter, icon_, QRectF((width() - kSymbolSize) / 2.0, y, kSymbolSize, kSymbolSize),
                 themeColor(ColorToken::textPrimary));
    y += kSymbolSize + kGap;
    painter.setFont(nameFont());
    painter.setPen(themeColor(ColorToken::textPrimary));
    painter.drawText(QRect(0, y, width(), name.height()), Qt::AlignHCenter | Qt::AlignVCenter, name_);
    y += name.height() + kGap;
    painter.setFont(dimensionsFont());
    painter.setPen(themeColor(ColorToken::textSecondary));
    painter.drawText(QRect(0, y, width(), dims.height()), Qt::AlignHCenter | Qt::AlignVCenter, dimensions_);
}

DimensionField::DimensionField(const QString& label, const QString& unit, QWidget* parent)
    : QWidget(parent), edit_(new QLineEdit(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(StagePanelStyle::text(label, StagePanelStyle::caption(), ColorToken::textTertiary, this));
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    edit_->setPlaceholderText(QStringLiteral("0.0"));
    edit_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(edit_, 1);
    row->addWidget(StagePanelStyle::text(unit, StagePanelStyle::body(), ColorToken::textSecondary, this));
    column->addLayout(row);
    // Relays textChanged rather than textEdited, so setText is reported too, provided the text
    // really differs.
    connect(edit_, &QLineEdit::textChanged, this, &DimensionField::textChanged);
}

QString DimensionField::text() const { return edit_->text(); }

void DimensionField::setText(const QString& text) { edit_->setText(text); }

}  // namespace velumbra
