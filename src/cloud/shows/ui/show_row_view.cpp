/*
 * Lays out and paints a clickable row for one show, together with two small widgets it is built
 * from: a capsule naming a collaborator role and a filled circle carrying a symbol. The row is
 * assembled once, in its constructor, from the show it is given; after that hover and press are
 * what change in it, and another show or selection needs a new row. Colours the widgets paint
 * themselves are looked up during painting, so a theme change takes no more than a repaint. A
 * click is a left press followed by a left release inside the row, and it runs the callback given
 * at construction.
 */
#include "cloud/shows/ui/show_row_view.h"

#include "cloud/shows/ui/show_list_rules.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/themed_label.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace velumbra {

namespace {

constexpr double showRowCornerRadius = 8.0;

// A symbol and a caption in the tertiary text colour ("calendar" + "Created …").
QWidget* symbolCaption(const QString& symbol, const QString& text, QLabel** label, QWidget* parent) {
    // The holder owns both widgets, so deleting it frees them. The label is handed out through
    // `label` so that the caller can read its text later.
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(new SymbolView(symbol, 11, ColorToken::textTertiary, holder));
    *label = new ThemedLabel(text, FontToken::caption, ColorToken::textTertiary, holder);
    row->addWidget(*label);
    return holder;
}

}  // namespace

RoleBadge::RoleBadge(CollaboratorRole role, QWidget* parent) : QWidget(parent), role_(role) {
    setFont(themeFont(FontToken::caption));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The colours are looked up in paintEvent, so a repaint is enough to follow the theme. With
    // `this` as the context the connection ends with the badge.
    connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] { update(); });
}

QString RoleBadge::text() const { return showlist::roleTitle(role_); }

QColor RoleBadge::textColor() const {
    switch (role_) {
    case CollaboratorRole::owner:
        return themeColor(ColorToken::accent);
    case CollaboratorRole::editor:
        return themeColor(ColorToken::success);
    case CollaboratorRole::viewer:
        return themeColor(ColorToken::textSecondary);
    }
    // Reached for a value outside the three roles, which gets an invalid QColor.
    return {};
}

QColor RoleBadge::background() const {
    switch (role_) {
    case CollaboratorRole::owner:
        // Owner and editor use their text colour's token at 0.15 for the fill; the viewer's
        // capsule takes a plain surface colour instead.
        return themeColor(ColorToken::accent, 0.15);
    case CollaboratorRole::editor:
        return themeColor(ColorToken::success, 0.15);
    case CollaboratorRole::viewer:
        return themeColor(ColorToken::surfaceTertiary);
    }
    return {};
}

QSize RoleBadge::sizeHint() const {
    const QFontMetrics metrics(font());
    // Leaves 8 pixels on either side of the text and 2 above and below: a title 40 wide and 14
    // high asks for 56 by 18. paintEvent rounds by half the height, here 9, which makes the ends
    // semicircles.
    return QSize(metrics.horizontalAdvance(text()) + 16, metrics.height() + 4);
}

void RoleBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(background());
    painter.drawRoundedRect(area, area.height() / 2.0, area.height() / 2.0);
    painter.setPen(textColor());
    painter.setFont(font());
    painter.drawText(area, Qt::AlignCenter, text());
}

CircleSymbolView::CircleSymbolView(const QString& symbol, int diameter, int symbolSize, QWidget* parent)
    : QWidget(parent), symbol_(symbol), diameter_(diameter), symbolSize_(symbolSize) {
    setFixedSize(diameter, diameter);
    connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] { update(); });
}

// Takes functions rather than colours, so that each paint asks for the value of the current theme.
// Either one may be empty; paintEvent then uses a default QColor.
void CircleSymbolView::setColors(std::function<QColor()> fill, std::function<QColor()> symbol) {
    fill_ = std::move(fill);
    symbolColor_ = std::move(symbol);
    update();
}

void CircleSymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_ ? fill_() : QColor());
    painter.drawEllipse(QRectF(rect()));
    // Centres the symbol's square: a diameter of 44 and a symbol of 18 give an offset of 13, so it
    // covers 13 to 31 both ways. Dividing by 2.0 keeps the half pixel of an odd difference.
    const QRectF symbolRect((diameter_ - symbolSize_) / 2.0, (diameter_ - symbolSize_) / 2.0, symbolSize_, symbolSize_);
    Icons::paint(painter, symbol_, symbolRect, symbolColor_ ? symbolColor_() : QColor());
}

// `userId` serves to find the role and `now` to word the edit time; neither is kept, so both texts
// stay as they were when the row was built.
ShowRowView::ShowRowView(FirestoreShow show, bool isSelected, std::function<void()> onSelect,
                         std::optional<std::string> userId, double now, QWidget* parent)
    : QWidget(parent), show_(std::move(show)), isSelected_(isSelected), onSelect_(std::move(onSelect)) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QString::fromStdString(show_.name));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);

    auto* icon = new CircleSymbolView(QStringLiteral("theatermasks.fill"), 44, 18, this);
    // A local copy lets the colour functions capture the value instead of the row.
    const bool selected = isSelected_;
    icon->setColors([selected] { return themeColor(selected ? ColorToken::accent : ColorToken::surfaceSecondary); },
                    [selected] { return selected ? QColor(Qt::white) : themeColor(ColorToken::textSecondary); });
    row->addWidget(icon);

    auto* column = new QVBoxLayout();
    column->setSpacing(4);
    auto* name = new ThemedLabel(QString::fromStdString(show_.name), FontToken::headline, ColorToken::textPrimary, this);
    name->setObjectName(QStringLiteral("showName"));
    column->addWidget(name);

    auto* roleLine = new QHBoxLayout();
    roleLine->setSpacing(8);
    // Without a role `badge_` stays null and the member count moves to the start of the line.
    if (const auto role = showlist::roleOf(show_, userId)) {
        badge_ = new RoleBadge(*role, this);
        roleLine->addWidget(badge_);
    }
    members_ = new ThemedLabel(showlist::memberCountText(show_.collaborators.size()), FontToken::caption,
                               ColorToken::textTertiary, this);
    roleLine->addWidget(members_);
    roleLine->addStretch(1);
    column->addLayout(roleLine);

    auto* dates = new QHBoxLayout();
    dates->setSpacing(12);
    dates->addWidget(symbolCaption(QStringLiteral("calendar"), showlist::createdText(show_), &created_, this));
    dates->addWidget(symbolCaption(QStringLiteral("pencil"), showlist::editedText(show_, now), &edited_, this));
    dates->addStretch(1);
    column->addLayout(dates);
    // The stretch gives the text column the spare width, which pushes a checkmark to the trailing
    // edge.
    row->addLayout(column, 1);

    if (isSelected_) {
        check_ = new SymbolView(QStringLiteral("checkmark.circle.fill"), 20, ColorToken::success, this);
        row->addWidget(check_);
    }
    connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] { update(); });
}

QColor ShowRowView::fillColor() const {
    // Selection wins over hover, so a selected row looks the same under the pointer.
    if (isSelected_)
        return themeColor(ColorToken::accent, 0.1);
    if (isHovered_)
        return themeColor(ColorToken::surfaceTertiary);
    return themeColor(ColorToken::surfaceSecondary);
}

QColor ShowRowView::borderColor() const {
    return isSelected_ ? themeColor(ColorToken::accent, 0.5) : themeColor(ColorToken::border);
}

QString ShowRowView::memberText() const { return members_->text(); }
QString ShowRowView::createdText() const { return created_->text(); }
QString ShowRowView::editedText() const { return edited_->text(); }

void ShowRowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen 1 wide is centred on its path, so half of it would fall outside the widget and be
    // clipped. A row of 300 by 60 is therefore outlined from 0.5 to 299.5 and from 0.5 to 59.5.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(borderColor(), 1.0));
    painter.setBrush(fillColor());
    painter.drawRoundedRect(area, showRowCornerRadius, showRowCornerRadius);
}

void ShowRowView::enterEvent(QEnterEvent* event) {
    isHovered_ = true;
    update();
    QWidget::enterEvent(event);
}

void ShowRowView::leaveEvent(QEvent* event) {
    isHovered_ = false;
    update();
    QWidget::leaveEvent(event);
}

// Accepting the press makes Qt send the matching release here even when the pointer has left the
// row. Pressing another button meanwhile clears `pressed_`, and the left release then no longer
// counts as a click.
void ShowRowView::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void ShowRowView::mouseReleaseEvent(QMouseEvent* event) {
    const bool clicked = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    // The press is cleared and the event accepted before the callback, which comes last so that no
    // member is used after it, whatever it does with the row.
    pressed_ = false;
    event->accept();
    if (clicked && onSelect_)
        onSelect_();
}

}  // namespace velumbra
