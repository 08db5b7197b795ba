/*
 * Builds the keyboard shortcut overlay, a rounded panel at the bottom of its area with a title row
 * and a sideways-scrolling strip of shortcut groups, and registers a factory for it. The
 * constructor turns the table from sections() into widgets: a column per section, a row per
 * shortcut and a KeyCap per key. The close button and Escape both end in the close_ callback; the
 * overlay does not hide or delete itself, so that is left to whoever supplies the callback. Escape
 * depends on keyboard focus, which showEvent takes; event() then claims the key and keyPressEvent
 * acts on it.
 */
#include "ui/help_menu_overlay.h"

#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/themed_label.h"
#include "ui/view_factories.h"

#include <QAbstractButton>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace velumbra {

namespace {

// setPixelSize replaces the size that came with the caption font, so caps stay at 10 pixels even
// if that token changes size.
QFont keyCapFont() {
    QFont font = BrandPalette::font(FontToken::caption);
    font.setPixelSize(10);
    font.setWeight(QFont::Medium);
    return font;
}

// The panel's translucent backing, clipped to its rounded shape.
class ShortcutPanel : public QWidget {
public:
    explicit ShortcutPanel(QWidget* parent) : QWidget(parent) {}

protected:
    // Fills only the rounded rectangle and leaves the corners outside it unpainted. The colour is
    // looked up at every paint rather than stored.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeColor(ColorToken::surface, 0.96));
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

class OverlayCloseButton : public QAbstractButton {
public:
    explicit OverlayCloseButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
        // A click on the button leaves keyboard focus where it is, so the overlay goes on
        // receiving Escape.
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeColor(ColorToken::surfaceTertiary));
        painter.drawEllipse(QRectF(rect()));
        // The 12-pixel symbol is centred by its offset: 8 + 12 + 8 = 28, the fixed button size.
        // Changing one number means changing the others.
        Icons::paint(painter, QStringLiteral("xmark"), QRectF(8, 8, 12, 12), themeColor(ColorToken::textSecondary));
    }
};

// Returns a row without a parent; the section's layout adopts it when it is added. The stretch
// between text and caps pushes the caps to the right edge, so they line up across the rows of a
// section.
QWidget* shortcutRow(const ShortcutRow& row) {
    auto* widget = new QWidget;
    widget->setObjectName(QStringLiteral("shortcutRow"));
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* description = new ThemedLabel(row.description, FontToken::caption, ColorToken::textPrimary);
    description->setObjectName(QStringLiteral("shortcutDescription"));
    layout->addWidget(description, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    auto* caps = new QHBoxLayout;
    caps->setSpacing(2);
    for (const QString& key : row.keys)
        caps->addWidget(new KeyCap(key), 0, Qt::AlignVCenter);
    layout->addLayout(caps);
    return widget;
}

QWidget* shortcutSection(const ShortcutSection& section) {
    auto* widget = new QWidget;
    widget->setObjectName(QStringLiteral("shortcutSection"));
    widget->setMinimumWidth(180);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // Upper case is applied to the label only; the table keeps its own spelling.
    auto* title = new ThemedLabel(section.title.toUpper(), FontToken::captionStrong, ColorToken::textTertiary);
    title->setObjectName(QStringLiteral("shortcutSectionTitle"));
    title->setContentsMargins(0, 0, 0, 2);
    layout->addWidget(title);
    for (const ShortcutRow& row : section.rows)
        layout->addWidget(shortcutRow(row));
    // Takes up spare height, so the rows stay packed under the title instead of spreading out.
    layout->addStretch(1);
    return widget;
}

}  // namespace

// The font is set on the widget because sizeHint() measures with it and the painter starts with
// it, so text and box agree. The fixed policy keeps layouts from stretching the cap.
KeyCap::KeyCap(const QString& label, QWidget* parent) : QWidget(parent), label_(label) {
    setFont(keyCapFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Adds 5 pixels on the left and right and 2 above and below. A label 20 wide in a font 12 high
// gives a cap of 30 x 16.
QSize KeyCap::sizeHint() const {
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(label_) + 10, metrics.height() + 4);
}

void KeyCap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is 0.5 wide and centred on the outline, so an inset of 0.25 puts the stroke's outer
    // edge exactly on the widget's edge and nothing is cut off.
    const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    painter.setPen(QPen(themeColor(ColorToken::border), 0.5));
    painter.setBrush(themeColor(ColorToken::surfaceTertiary));
    painter.drawRoundedRect(box, 4, 4);
    painter.setPen(themeColor(ColorToken::textSecondary));
    painter.drawText(rect(), Qt::AlignCenter, label_);
}

// Hiding the bars does not disable them: the horizontal bar still holds the range and position
// that wheelEvent moves. The resizable setting lets the content grow to fill a wider viewport.
SidewaysScrollArea::SidewaysScrollArea(QWidget* parent) : QScrollArea(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
}

// Lets an ordinary vertical wheel scroll sideways; a horizontal delta wins when there is one. A
// notch of -120 at position 100 moves to 100 + 60 = 160, and setValue clamps at both ends. When
// everything fits, the maximum is 0 and the event is left unaccepted, so a parent can use it.
void SidewaysScrollArea::wheelEvent(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    const int step = delta.x() != 0 ? delta.x() : delta.y();
    QScrollBar* bar = horizontalScrollBar();
    bar->setValue(bar->value() - step / 2);
    event->setAccepted(bar->maximum() > 0);
}

// The table is display text: editing a row changes what the panel shows, not what a key does. It
// is built on the first call and shared by reference afterwards. Sections appear from left to
// right in this order, and keys in the order listed.
const std::vector<ShortcutSection>& HelpMenuOverlay::sections() {
    // Key caps name this platform's keys: Ctrl for the command key, Alt for the option key.
    static const std::vector<ShortcutSection> table = {
        {QStringLiteral("Navigation"),
         {{QStringLiteral("Scenes panel"), {QStringLiteral("Ctrl"), QStringLiteral("Shift"), QStringLiteral("S")}},
          {QStringLiteral("Cues panel"), {QStringLiteral("Ctrl"), QStringLiteral("Shift"), QStringLiteral("Q")}},
          {QStringLiteral("Fixtures panel"), {QStringLiteral("Ctrl"), QStringLiteral("Shift"), QStringLiteral("F")}},
          {QStringLiteral("Library panel"), {QStringLiteral("Ctrl"), QStringLiteral("Shift"), QStringLiteral("L")}},
          {QStringLiteral("Stage Builder"), {QStringLiteral("Ctrl"), QStringLiteral("Shift"), QStringLiteral("G")}},
          {QStringLiteral("Virtual Console"), {QStringLiteral("Ctrl"), QStringLiteral("Shift"), QStringLiteral("V")}},
          {QStringLiteral("2D / 3D view"), {QStringLiteral("Ctrl"), QStringLiteral("2 / 3")}},
          {QStringLiteral("Help menu"), {QStringLiteral("Ctrl"), QStringLiteral("H")}}}},
        {QStringLiteral("Camera"),
         {{QStringLiteral("Move"), {QStringLiteral("W"), QStringLiteral("A"), QStringLiteral("S"), QStringLiteral("D")}},
          {QStringLiteral("Move up / down"), {QStringLiteral("Q"), QStringLiteral("E")}},
          {QStringLiteral("Orbit"), {QStringLiteral("Arrow Keys")}},
          {QStringLiteral("Zoom"), {QStringLiteral("+"), QStringLiteral("-")}},
          {QStringLiteral("3x speed"), {QStringLiteral("Shift")}},
          {QStringLiteral("Orbit mouse"), {QStringLiteral("Space"), QStringLiteral("Drag")}},
          {QStringLiteral("Pan mouse"), {QStringLiteral("Shift"), QStringLiteral("Scroll")}}}},
        {QStringLiteral("Camera Presets"),
         {{QStringLiteral("Audience"), {QStringLiteral("1")}},
          {QStringLiteral("Top-down"), {QStringLiteral("2")}},
          {QStringLiteral("Stage left"), {QStringLiteral("3")}},
          {QStringLiteral("Stage right"), {QStringLiteral("4")}},
          {QStringLiteral("Backstage"), {QStringLiteral("5")}}}},
        {QStringLiteral("Fixture (mouse)"),
         {{QStringLiteral("Move on stage"), {QStringLiteral("Drag")}},
          {QStringLiteral("Adjust height"), {QStringLiteral("Alt"), QStringLiteral("Drag")}},
          {QStringLiteral("Rotate"), {QStringLiteral("R"), QStringLiteral("Drag")}}}},
        {QStringLiteral("Fixture (keyboard)"),
         {{QStringLiteral("Nudge position"), {QStringLiteral("Alt"), QStringLiteral("Arrows")}},
          {QStringLiteral("Height"), {QStringLiteral("Alt"), QStringLiteral("Shift"), QStringLiteral("Up/Down")}},
          {QStringLiteral("Tilt"), {QStringLiteral("Alt"), QStringLiteral("Ctrl"), QStringLiteral("Up/Down")}},
          {QStringLiteral("Rotate"), {QStringLiteral("Alt"), QStringLiteral("Ctrl"), QStringLiteral("Left/Right")}}}},
    };
    return table;
}

HelpMenuOverlay::HelpMenuOverlay(std::function<void()> close, QWidget* parent)
    : QWidget(parent), close_(std::move(close)) {
    setObjectName(QStringLiteral("keyboardShortcutsOverlay"));
    setFocusPolicy(Qt::StrongFocus);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(sideInset, 0, sideInset, bottomInset);
    outer->setSpacing(0);
    // Takes all spare height above the panel, which keeps it at the bottom.
    outer->addStretch(1);

    panel_ = new ShortcutPanel(this);
    panel_->setObjectName(QStringLiteral("keyboardShortcutsPanel"));
    auto* shadow = new QGraphicsDropShadowEffect(panel_);
    shadow->setColor(QColor(0, 0, 0, 77));
    shadow->setBlurRadius(20);
    // The negative offset casts the shadow upwards, since the panel sits at the bottom. An alpha
    // of 77 out of 255 is about 30 percent.
    shadow->setOffset(0, -5);
    panel_->setGraphicsEffect(shadow);
    outer->addWidget(panel_);

    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 10, 20, 10);
    auto* title = new ThemedLabel(tr("Keyboard Shortcuts"), FontToken::headline, ColorToken::textPrimary);
    title->setObjectName(QStringLiteral("keyboardShortcutsTitle"));
    header->addWidget(title);
    header->addStretch(1);
    closeButton_ = new OverlayCloseButton(panel_);
    closeButton_->setObjectName(QStringLiteral("keyboardShortcutsClose"));
    closeButton_->setToolTip(tr("Close"));
    connect(closeButton_, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function throws, so an overlay built without a callback ignores
        // the click.
        if (close_)
            close_();
    });
    header->addWidget(closeButton_);
    column->addLayout(header);
    column->addWidget(new Divider(panel_));

    scroll_ = new SidewaysScrollArea(panel_);
    scroll_->setObjectName(QStringLiteral("keyboardShortcutsSections"));
    auto* strip = new QWidget;
    strip->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(20, 14, 20, 14);
    row->setSpacing(28);
    for (const ShortcutSection& section : sections())
        row->addWidget(shortcutSection(section), 0, Qt::AlignTop);
    // When the viewport is wider than the sections, this absorbs the difference and keeps the
    // columns together on the left.
    row->addStretch(1);
    scroll_->setWidget(strip);
    // The panel's backing shows through (setWidget turns the fill on).
    strip->setAutoFillBackground(false);
    // Must come after the sections are added, because the hint is taken from them: the tallest
    // section plus 14 + 14 of margin. The area does not scroll vertically by wheel, so a smaller
    // height would cut off the last rows.
    scroll_->setFixedHeight(strip->sizeHint().height());
    column->addWidget(scroll_);
}

bool HelpMenuOverlay::event(QEvent* event) {
    // Escape reaches keyPressEvent even where a window shortcut binds it.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        event->accept();
        return true;
    }
    // Other keys are not claimed, so window shortcuts still work while the overlay has focus.
    return QWidget::event(event);
}

void HelpMenuOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (close_)
            close_();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Takes focus at every show, not just the first, because key events go to the focused widget and
// Escape would otherwise miss the overlay.
void HelpMenuOverlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}

}  // namespace velumbra

VELUMBRA_REGISTER_VIEWS([](velumbra::ViewFactories& f) {
    f.registerOverlay(velumbra::OverlayKind::keyboardShortcuts,
                      [](velumbra::AppState&, std::function<void()> close, QWidget* parent) -> QWidget* {
                          // Hands the callback over to the overlay and gives ownership of the
                          // widget to the parent.
                          return new velumbra::HelpMenuOverlay(std::move(close), parent);
                      });
});
