/*
 * Gives buttons a branded look by tagging them and drawing them through one shared proxy style.
 * apply() stores the variant as a dynamic property on the button, installs the style and adds a
 * child object that animates the press. On each paint the style reads the variant, the pressed
 * state, the current appearance and the animated scale back from their sources, so it holds no
 * state per button. Buttons without the property are drawn and sized by the base style.
 */
#include "ui/button_style.h"

#include "ui/motion.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOptionButton>

namespace velumbra {

namespace {

constexpr const char* kStyleProperty = "velumbraButtonStyle";
// The name by which apply() and currentScale() find the animator among the button's children.
constexpr const char* kAnimatorName = "velumbraButtonPress";

// Follows the button's pressed state and animates the drawn scale.
class ButtonPressAnimator : public QObject {
    Q_OBJECT
    Q_PROPERTY(double scale READ scale WRITE setScale)
public:
    // The button is the parent as well as the target, so the animator is deleted with it and
    // button_ owns nothing.
    explicit ButtonPressAnimator(QAbstractButton* button) : QObject(button), button_(button) {
        setObjectName(QLatin1String(kAnimatorName));
        connect(button, &QAbstractButton::pressed, this, [this] { follow(); });
        connect(button, &QAbstractButton::released, this, [this] { follow(); });
    }
    double scale() const { return scale_; }
    // Reached through the `scale` property that follow() names. The style reads the scale only
    // while painting, so each new value has to request a repaint.
    void setScale(double value) {
        scale_ = value;
        button_->update();
    }

private:
    // Reads the button's state instead of taking an argument, so one function serves both signals.
    void follow() {
        Motion::animate(this, "scale", button_->isDown() ? VelumbraButtonStyle::kPressedScale : 1.0,
                        MotionPreset::snappy);
    }
    QAbstractButton* button_;
    double scale_ = 1.0;
};

QPainterPath roundedPath(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

class ButtonProxyStyle : public QProxyStyle {
public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* button = qobject_cast<const QAbstractButton*>(widget);
        VelumbraButtonStyle::Style variant;
        // The style falls back to the base for other elements and for untagged buttons. `variant`
        // is set only when styleOf() returns true, so nothing may read it before this test.
        if (element != CE_PushButton || !button || !VelumbraButtonStyle::styleOf(button, &variant)) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        const bool pressed = button->isDown() || (option->state & State_Sunken);
        const auto colors = VelumbraButtonStyle::colors(variant, pressed, Theme::shared().appearance());
        const double scale = VelumbraButtonStyle::currentScale(button);

        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // A disabled button must read as one: the whole look is faded.
        if (!(option->state & State_Enabled) || !button->isEnabled())
            painter->setOpacity(painter->opacity() * VelumbraButtonStyle::kDisabledOpacity);
        const QRectF rect = QRectF(option->rect);
        // Scales about the centre, not the top-left corner. In a rect 100 wide, a scale of 0.9
        // moves the left edge from 0 to 5 and the right edge from 100 to 95. Only the drawing
        // shrinks; the widget keeps its geometry.
        painter->translate(rect.center());
        painter->scale(scale, scale);
        painter->translate(-rect.center());

        const QPainterPath shape = roundedPath(rect, VelumbraButtonStyle::kCornerRadius);
        if (colors.fill.alpha() > 0)
            painter->fillPath(shape, colors.fill);
        if (colors.border.alpha() > 0) {
            painter->setPen(QPen(colors.border, 1.0));
            // A pen one unit wide is centred on its path, so the half-unit inset keeps the whole
            // line inside the rect.
            painter->drawPath(roundedPath(rect.adjusted(0.5, 0.5, -0.5, -0.5), VelumbraButtonStyle::kCornerRadius));
        }

        // Label: icon then text, centred, both in the foreground colour.
        const auto* buttonOption = qstyleoption_cast<const QStyleOptionButton*>(option);
        const QString text = buttonOption ? buttonOption->text : button->text();
        const QIcon icon = buttonOption ? buttonOption->icon : button->icon();
        const QSize iconSize = buttonOption ? buttonOption->iconSize : button->iconSize();
        const QFontMetrics metrics(button->font());
        const int textWidth = text.isEmpty() ? 0 : metrics.horizontalAdvance(text);
        // The gap exists only between an icon and a text, so either one alone is centred exactly.
        const int spacing = (!icon.isNull() && !text.isEmpty()) ? 6 : 0;
        const int iconWidth = icon.isNull() ? 0 : iconSize.width();
        const double contentWidth = iconWidth + spacing + textWidth;
        // With a 16-wide icon, the gap of 6 and a 40-wide text, the content is 62 wide. Around a
        // centre of 50 it starts at 19 and the text at 41.
        double x = rect.center().x() - contentWidth / 2.0;
        if (!icon.isNull()) {
            // Requests the pixmap at the screen's pixel density; it is drawn back into a rect in
            // logical units, which keeps it sharp.
            const qreal dpr = painter->device()->devicePixelRatioF();
            QPixmap pixmap = icon.pixmap(iconSize, dpr);
            if (!pixmap.isNull()) {
                QPainter tint(&pixmap);
                // SourceIn keeps the icon's alpha and replaces its colours, so an icon of several
                // colours becomes a single-colour shape. The enclosing block ends this painter
                // before the pixmap is drawn.
                tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
                tint.fillRect(pixmap.rect(), colors.foreground);
            }
            const QRectF iconRect(x, rect.center().y() - iconSize.height() / 2.0, iconSize.width(), iconSize.height());
            painter->drawPixmap(iconRect, pixmap, QRectF(pixmap.rect()));
            x += iconWidth + spacing;
        }
        if (!text.isEmpty()) {
            painter->setFont(button->font());
            painter->setPen(colors.foreground);
            painter->drawText(QRectF(x, rect.top(), textWidth + 1, rect.height()),
                              Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic, text);
        }
        painter->restore();
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                           const QWidget* widget) const override {
        const auto* button = qobject_cast<const QAbstractButton*>(widget);
        VelumbraButtonStyle::Style variant;
        if (type == CT_PushButton && button && VelumbraButtonStyle::styleOf(button, &variant))
            return contentsSize + QSize(2 * VelumbraButtonStyle::kHorizontalPadding,
                                        2 * VelumbraButtonStyle::kVerticalPadding);
        return QProxyStyle::sizeFromContents(type, option, contentsSize, widget);
    }
};

// QWidget::setStyle() does not take ownership, so the application object owns the style and must
// exist before the first call. The QPointer turns null when that application is destroyed, and a
// later one gets a new style.
QStyle* sharedProxyStyle() {
    static QPointer<ButtonProxyStyle> style;
    if (!style) {
        style = new ButtonProxyStyle();
        style->setParent(qApp);
    }
    return style;
}

}  // namespace

VelumbraButtonStyle::Colors VelumbraButtonStyle::colors(Style style, bool pressed, Appearance appearance) {
    // Sets alpha outright instead of multiplying it, which is equivalent here because palette
    // colours are opaque. An opacity of 0.8 gives alpha 204.
    auto c = [appearance](ColorToken token, double opacity = 1.0) {
        QColor color = BrandPalette::color(token, appearance);
        color.setAlphaF(float(opacity));
        return color;
    };
    const QColor white(Qt::white);
    const QColor clear(Qt::transparent);
    switch (style) {
    case Style::primary:
        return {c(ColorToken::accent, pressed ? 0.8 : 1.0), white, c(ColorToken::accent, 0.5)};
    case Style::secondary:
        return {c(ColorToken::surfaceSecondary, pressed ? 0.8 : 1.0), c(ColorToken::textPrimary),
                c(ColorToken::border)};
    case Style::danger:
        return {c(ColorToken::danger, pressed ? 0.8 : 1.0), white, c(ColorToken::danger, 0.5)};
    case Style::ghost:
        // Fully transparent fill and border make drawControl skip both, leaving only the label
        // until the button is pressed.
        return {pressed ? c(ColorToken::surfaceTertiary) : clear, c(ColorToken::textPrimary), clear};
    }
    // Reached when the value matches no case, which is possible because styleOf() casts a stored
    // integer.
    return {};
}

// May be called again to change the variant. The property is set before the style, because the
// style treats an untagged button as foreign.
void VelumbraButtonStyle::apply(QAbstractButton* button) const {
    button->setProperty(kStyleProperty, int(style_));
    button->setFont(BrandPalette::font(FontToken::headline));
    button->setStyle(sharedProxyStyle());
    // Comes after setStyle(), since polishing by a style can turn hover tracking on. This look has
    // no hover state to repaint.
    button->setAttribute(Qt::WA_Hover, false);
    // A second animator would react to the same signals, while currentScale() reads only one.
    if (!button->findChild<ButtonPressAnimator*>(QLatin1String(kAnimatorName), Qt::FindDirectChildrenOnly))
        new ButtonPressAnimator(button);
    button->updateGeometry();
    button->update();
}

// Covers push buttons at any depth that exist now. Later ones are not styled, and variants set
// earlier are overwritten.
void VelumbraButtonStyle::applyToButtons(QWidget* container) const {
    for (QPushButton* button : container->findChildren<QPushButton*>())
        apply(button);
}

// Returns false and leaves `style` untouched for an untagged button. A null `style` just asks
// whether the button is tagged.
bool VelumbraButtonStyle::styleOf(const QAbstractButton* button, Style* style) {
    const QVariant value = button->property(kStyleProperty);
    if (!value.isValid())
        return false;
    if (style)
        *style = Style(value.toInt());
    return true;
}

double VelumbraButtonStyle::currentScale(const QAbstractButton* button) {
    const auto* animator =
        button->findChild<ButtonPressAnimator*>(QLatin1String(kAnimatorName), Qt::FindDirectChildrenOnly);
    return animator ? animator->scale() : 1.0;
}

// The row is created without a parent, so the caller must add it to a layout; the buttons belong
// to `owner`.
SheetButtons makeSheetButtons(QWidget* owner, const QString& confirmTitle) {
    SheetButtons buttons;
    buttons.row = new QHBoxLayout;
    buttons.row->setSpacing(12);
    buttons.cancel = new QPushButton(QStringLiteral("Cancel"), owner);
    buttons.confirm = new QPushButton(confirmTitle, owner);
    VelumbraButtonStyle(VelumbraButtonStyle::Style::secondary).apply(buttons.cancel);
    VelumbraButtonStyle(VelumbraButtonStyle::Style::primary).apply(buttons.confirm);
    // In a dialog, an auto-default button takes over the Enter key when focused. Turning that off
    // keeps Enter on the confirm button.
    buttons.cancel->setAutoDefault(false);
    buttons.confirm->setDefault(true);
    buttons.row->addWidget(buttons.cancel);
    buttons.row->addStretch(1);
    buttons.row->addWidget(buttons.confirm);
    return buttons;
}

}  // namespace velumbra

#include "button_style.moc"
