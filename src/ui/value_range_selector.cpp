#include "ui/value_range_selector.h"

#include "ui/theme.h"

#include <QComboBox>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QResizeEvent>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace velumbra {

namespace {
constexpr double kFontSize = 11;
constexpr double kMinimumScale = 0.7;
constexpr int kPreferredMaxWidth = 96;
const QString kSeparator = QStringLiteral(" \u00B7 ");

// The number of lines `text` wraps into at `width`; `fits` is false when a word is wider.
int wrappedLines(const QString& text, const QFont& font, double width, bool* fits = nullptr) {
    QTextLayout layout(text, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    bool wordsFit = true;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (line.naturalTextWidth() > width + 0.5)
            wordsFit = false;
        ++lines;
    }
    layout.endLayout();
    if (fits != nullptr)
        *fits = wordsFit;
    return lines;
}

bool fitsInTwoLines(const QString& text, const QFont& font, double width) {
    bool fits = true;
    return wrappedLines(text, font, width, &fits) <= 2 && fits;
}
}  // namespace

// MARK: - Button

ValueRangeButton::ValueRangeButton(QString meaning, bool isSelected, QWidget* parent)
    : QAbstractButton(parent), meaning_(std::move(meaning)), isSelected_(isSelected) {
    setToolTip(meaning_);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCursor(Qt::PointingHandCursor);
}

void ValueRangeButton::setSelected(bool selected) {
    if (isSelected_ == selected)
        return;
    isSelected_ = selected;
    update();
}

QString ValueRangeButton::faceText() const {
    return ValueRangeSelector::faceText(meaning_);
}

QFont ValueRangeButton::faceFont(double size) const {
    QFont font = themeFont(FontToken::body);
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setWeight(isSelected_ ? QFont::Bold : QFont::Medium);
    return font;
}

double ValueRangeButton::fittedFontSize() const {
    return fittedFontSize(width());
}

double ValueRangeButton::fittedFontSize(int buttonWidth) const {
    // Fitted once per width and weight: layout asks for it on every pass and paint on every frame.
    if (buttonWidth == fitWidth_ && isSelected_ == fitSelected_)
        return fitSize_;
    const double width = std::max(1.0, double(buttonWidth) - 4);
    double fitted = kFontSize * kMinimumScale;
    for (double size = kFontSize; size >= kFontSize * kMinimumScale - 1e-9; size -= 0.5) {
        if (fitsInTwoLines(faceText(), faceFont(size), width)) {
            fitted = size;
            break;
        }
    }
    fitWidth_ = buttonWidth;
    fitSelected_ = isSelected_;
    fitSize_ = fitted;
    return fitted;
}

QSize ValueRangeButton::sizeHint() const {
    // A long face wraps and then ends in "…": it asks for no more than a short one, so that the
    // grid never widens the panel it sits in.
    const QFontMetrics metrics(faceFont(kFontSize));
    return {std::clamp(metrics.horizontalAdvance(faceText()) + 4, 10, kPreferredMaxWidth), metrics.height() + 8};
}

// A face that wraps takes two lines: the button grows to hold them instead of cutting them.
int ValueRangeButton::heightForWidth(int width) const {
    const QFont font = faceFont(fittedFontSize(width));
    const int lines = std::clamp(wrappedLines(faceText(), font, std::max(1.0, double(width) - 4)), 1, 2);
    return int(std::ceil(QFontMetricsF(font).lineSpacing() * lines)) + 8;
}

QSize ValueRangeButton::minimumSizeHint() const {
    return {10, QFontMetrics(faceFont(kFontSize)).height() + 8};
}

void ValueRangeButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    // Not every container asks for a height for the width: the minimum follows it as well.
    const int needed = heightForWidth(width());
    if (minimumHeight() != needed)
        setMinimumHeight(needed);
}

void ValueRangeButton::enterEvent(QEnterEvent*) {
    isHovered_ = true;
    update();
}

void ValueRangeButton::leaveEvent(QEvent*) {
    isHovered_ = false;
    update();
}

void ValueRangeButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    const QColor fill = isSelected_  ? themeColor(ColorToken::accent)
                        : isHovered_ ? themeColor(ColorToken::surfaceTertiary)
                                     : themeColor(ColorToken::surface);
    painter.fillPath(path, fill);
    painter.setPen(QPen(themeColor(isSelected_ ? ColorToken::accent : ColorToken::border), 1));
    painter.drawPath(path);

    const QFont font = faceFont(fittedFontSize());
    painter.setFont(font);
    painter.setPen(isSelected_ ? QColor(Qt::white) : themeColor(ColorToken::textSecondary));
    const QRectF textRect = QRectF(rect()).adjusted(2, 4, -2, -4);
    // Two lines at most; what still does not fit is cut at the end.
    const QFontMetricsF metrics(font);
    QString text = faceText();
    const QRectF needed = metrics.boundingRect(textRect, Qt::AlignCenter | Qt::TextWordWrap, text);
    if (needed.height() > metrics.lineSpacing() * 2 + 0.5)
        text = metrics.elidedText(text, Qt::ElideRight, textRect.width() * 2 - metrics.averageCharWidth());
    painter.drawText(textRect, Qt::AlignCenter | Qt::TextWordWrap, text);
}

// MARK: - Selector

ValueRangeSelector::ValueRangeSelector(std::vector<Range> ranges, std::uint8_t currentValue,
                                       std::function<void(std::uint8_t)> onSelect, int columns, QWidget* parent)
    : QWidget(parent), ranges_(std::move(ranges)), currentValue_(currentValue), onSelect_(std::move(onSelect)) {
    if (ranges_.size() > kMaxButtons) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        list_ = new QComboBox(this);
        // The list is as wide as the panel gives it, its texts cut with "…", never as wide as
        // its longest text.
        list_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        list_->setMinimumContentsLength(8);
        for (const auto& range : ranges_)
            list_->addItem(faceText(QString::fromStdString(range.meaning)));
        row->addWidget(list_, 1);
        setCurrentValue(currentValue_);
        connect(list_, &QComboBox::activated, this, [this](int index) {
            if (onSelect_ && index >= 0 && std::size_t(index) < ranges_.size())
                onSelect_(chosenValue(ranges_[std::size_t(index)]));
        });
        return;
    }
    const int columnCount = std::max(1, columns);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(4);
    for (int c = 0; c < columnCount; ++c)
        grid->setColumnStretch(c, 1);
    // One button per position: two equal ranges are two buttons.
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
        const Range& range = ranges_[i];
        auto* button = new ValueRangeButton(QString::fromStdString(range.meaning), contains(range, currentValue_), this);
        connect(button, &QAbstractButton::clicked, this, [this, i] {
            if (onSelect_)
                onSelect_(chosenValue(ranges_[i]));
        });
        grid->addWidget(button, int(i) / columnCount, int(i) % columnCount);
        buttons_.push_back(button);
    }
}

void ValueRangeSelector::setCurrentValue(std::uint8_t value) {
    currentValue_ = value;
    // One range per byte, the first that holds it, as every other reader of the table decides.
    int holding = -1;
    for (std::size_t i = 0; i < ranges_.size() && holding < 0; ++i)
        if (contains(ranges_[i], value))
            holding = int(i);
    if (list_) {
        const QSignalBlocker quiet(list_);
        list_->setCurrentIndex(holding);
        return;
    }
    for (std::size_t i = 0; i < ranges_.size(); ++i)
        buttons_[i]->setSelected(int(i) == holding);
}

bool ValueRangeSelector::contains(const Range& range, std::uint8_t value) {
    // Either way round: a document may write a range from its high end.
    const auto [low, high] = std::minmax(range.minValue, range.maxValue);
    return low <= value && value <= high;
}

std::uint8_t ValueRangeSelector::chosenValue(const Range& range) {
    return static_cast<std::uint8_t>((int(range.minValue) + int(range.maxValue)) / 2);
}

QString ValueRangeSelector::faceText(const QString& meaning) {
    const qsizetype at = meaning.indexOf(kSeparator);
    return at < 0 ? meaning : meaning.left(at);
}

}  // namespace velumbra
