/*
 * Paints the tool's rows and dots and keeps each slider row's handle, printed value and listener
 * in step. A row's look depends on its own selected flag, which callers set; a click alone does
 * not change it. Callers fill a row through its layout and then call passClicksThrough, since
 * children added later would take the mouse themselves. A slider drag arrives through a signal at
 * setValueFromUser, which updates the display before it calls the listener.
 */
#include "show/programs/ui/semantic_test_widgets.h"

#include "ui/brand_palette.h"
#include "ui/continuous_slider.h"

#include <QHBoxLayout>
#include <QPainter>

#include <fmt/printf.h>

namespace velumbra {

SemanticTestRow::SemanticTestRow(QWidget* parent) : QAbstractButton(parent), layout_(new QHBoxLayout(this)) {
    // Selection is kept apart from the button's checked state, so a click only emits the signal
    // and the owner decides what becomes selected.
    setCheckable(false);
    setCursor(Qt::PointingHandCursor);
    layout_->setContentsMargins(12, 8, 12, 8);
    layout_->setSpacing(6);
}

void SemanticTestRow::setSelected(bool selected) {
    // An unchanged state asks for no repaint, so callers can refresh every row freely.
    if (selected_ == selected)
        return;
    selected_ = selected;
    update();
}

void SemanticTestRow::passClicksThrough() {
    // findChildren searches recursively, so widgets nested inside a child are covered as well.
    for (QWidget* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize SemanticTestRow::sizeHint() const { return layout_->sizeHint(); }
QSize SemanticTestRow::minimumSizeHint() const { return layout_->minimumSize(); }

void SemanticTestRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The unselected fill is fully transparent and leaves the parent's background visible.
    p.fillRect(rect(), selected_ ? themeColor(ColorToken::accent, 0.1) : QColor(Qt::transparent));
}

ColorDot::ColorDot(const QColor& color, int diameter, QWidget* parent)
    : QWidget(parent), color_(color), diameter_(diameter) {
    setFixedSize(diameter, diameter);
}

void ColorDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(QRectF(rect()));
}

QFont semanticTestFont(int size, QFont::Weight weight, bool mono) {
    QFont font = BrandPalette::font(mono ? FontToken::mono : FontToken::body);
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}

ThemedLabel* semanticTestLabel(const QString& text, int size, ColorToken color, QWidget* parent, QFont::Weight weight,
                               bool mono) {
    auto* label = new ThemedLabel(text, mono ? FontToken::mono : FontToken::body, color, parent);
    label->setFont(semanticTestFont(size, weight, mono));
    return label;
}

QString formatSliderValue(const std::string& format, double value) {
    return QString::fromStdString(fmt::sprintf(format, value));
}

SemanticTestSlider::SemanticTestSlider(const QString& label, double value, double lower, double upper,
                                       std::string format, std::function<void(double)> onChange, QWidget* parent)
    : QWidget(parent), format_(std::move(format)), onChange_(std::move(onChange)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* name = semanticTestLabel(label, 10, ColorToken::textSecondary, this, QFont::Medium);
    name->setFixedWidth(14);
    name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    slider_ = new ContinuousSlider(value, lower, upper, std::nullopt, themeColor(ColorToken::accent), std::nullopt, this);
    // Reads the member `format_`, because the parameter `format` has already been moved from.
    value_ = semanticTestLabel(formatSliderValue(format_, value), 10, ColorToken::textPrimary, this, QFont::Normal, true);
    value_->setFixedWidth(40);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(name);
    row->addWidget(slider_, 1);
    row->addWidget(value_);
    // Connected last, since the slot writes to `value_`, which must exist by then.
    connect(slider_, &ContinuousSlider::valueChanged, this, &SemanticTestSlider::setValueFromUser);
}

QString SemanticTestSlider::valueText() const { return value_->text(); }

void SemanticTestSlider::setValueFromUser(double value) {
    slider_->setValue(value);
    value_->setText(formatSliderValue(format_, value));
    // An empty std::function would throw when called, so a slider without a listener is allowed.
    if (onChange_)
        onChange_(value);
}

}  // namespace velumbra
