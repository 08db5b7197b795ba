/*
 * Keeps the help texts for lighting terms in one constant table and shows them in a popover opened
 * from a badge, a label with such a badge, a foldable section and a scrolling glossary. The lookup
 * functions turn a topic into text, and the widgets build their labels from it when they are
 * created. The badge and the section each keep a flag for the wanted state next to the widget on
 * screen; the flag changes first, because the closing and animation callbacks read it. The
 * glossary creates its cards in topic order as scrolling comes near them.
 */
#include "ui/dmx_help.h"

#include "ui/icons.h"
#include "ui/motion.h"
#include "ui/theme.h"
#include "ui/themed_label.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace velumbra {

namespace DMXHelp {
namespace {

// The views point at string literals, which live as long as the program, so the lookup functions
// can hand them out without copying.
struct TopicTexts {
    std::string_view rawValue;
    std::string_view title;
    std::string_view icon;
    std::string_view explanation;
    std::string_view analogy;  // empty: none
};

// The position in this table is the topic's numeric value, so a new or moved entry needs the same
// change in the DMXHelpTopic enum and in allCases. The literal 8 in both arrays has to change with
// the number of topics.
constexpr std::array<TopicTexts, 8> kTopics = {{
    {"dmxAddress", "DMX Address", "number.circle",
     "Like a phone number for your light. Each fixture needs a unique address so the app knows which light to "
     "control. Start at 1 and count up.",
     "Think: \"Light #1 lives at address 1\""},
    {"channel", "Channel", "slider.horizontal.3",
     "Like a fader on a mixing board. Each channel controls one thing (red, green, blue, brightness, etc.). Simple "
     "lights need 3-4 channels, fancy ones need 16+.",
     "Think: \"3 faders for Red, Green, Blue\""},
    {"profile", "Profile", "doc.text",
     "Like a driver that tells the app how to talk to your specific light. It maps what each channel does (red, "
     "green, blue, etc.).",
     "Think: \"Instructions for this exact light model\""},
    {"universe", "Universe", "globe",
     "A group of 512 channels. Most setups only need one universe. Think of it like a building floor - most people "
     "only use floor 1.",
     "Think: \"One building, 512 apartments\""},
    {"gammaCorrection", "Gamma Correction", "waveform.path",
     "Adjusts how the light responds to dimming. Makes fades look smoother to your eyes. Higher values = more "
     "natural-looking dimming.",
     ""},
    {"dimmerCurve", "Dimmer Curve", "chart.line.uptrend.xyaxis",
     "How brightness responds to the fader. Linear is standard. Square makes low values brighter. Theatrical matches "
     "traditional stage lighting.",
     ""},
    {"safetyBlanking", "Safety Blanking", "shield.checkered",
     "A laser safety feature that automatically cuts the beam at the edges of the scan area. Always keep this ON for "
     "safe operation.",
     "Think: \"Automatic beam shutoff at edges\""},
    {"channelRange", "Channel Range", "arrow.left.and.right",
     "The span of channels this fixture uses. If a light starts at address 10 and uses 4 channels, it occupies "
     "addresses 10-13.",
     "Think: \"Address 10 + 4 channels = 10, 11, 12, 13\""},
}};

// Indexes without a range check, so the argument has to be one of the declared topics.
const TopicTexts& texts(DMXHelpTopic topic) {
    return kTopics[std::size_t(topic)];
}

}  // namespace

// The order here is the order of the cards in the glossary, which takes topics from this array by
// index.
const std::array<DMXHelpTopic, 8>& allCases() {
    // Static, because the function returns a reference that has to outlive the call.
    static constexpr std::array<DMXHelpTopic, 8> cases = {
        DMXHelpTopic::dmxAddress,      DMXHelpTopic::channel,     DMXHelpTopic::profile,
        DMXHelpTopic::universe,        DMXHelpTopic::gammaCorrection, DMXHelpTopic::dimmerCurve,
        DMXHelpTopic::safetyBlanking,  DMXHelpTopic::channelRange};
    return cases;
}

std::string_view rawValue(DMXHelpTopic topic) {
    return texts(topic).rawValue;
}

// Compares the text with the raw value of each topic in turn. The match is exact and
// case-sensitive, so "channel" is found while "Channel" gives nullopt.
std::optional<DMXHelpTopic> fromRawValue(std::string_view text) {
    for (DMXHelpTopic topic : allCases())
        if (rawValue(topic) == text)
            return topic;
    return std::nullopt;
}

std::string_view title(DMXHelpTopic topic) {
    return texts(topic).title;
}
std::string_view icon(DMXHelpTopic topic) {
    return texts(topic).icon;
}
std::string_view explanation(DMXHelpTopic topic) {
    return texts(topic).explanation;
}
// Turns the table's empty text into nullopt, so callers can leave out the analogy row altogether.
// gammaCorrection and dimmerCurve take this path.
std::optional<std::string_view> analogy(DMXHelpTopic topic) {
    const std::string_view text = texts(topic).analogy;
    return text.empty() ? std::nullopt : std::optional(text);
}

}  // namespace DMXHelp

namespace {

// Passes the length along because a string_view need not end in a null character.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The label has no parent yet; it gets one when its layout belongs to a widget. Expanding sideways
// gives the text the full width before it wraps.
ThemedLabel* wrappingLabel(const QString& text, FontToken font, ColorToken color) {
    auto* label = new ThemedLabel(text, font, color);
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

ThemedLabel* italicLabel(const QString& text, FontToken font, ColorToken color) {
    auto* label = wrappingLabel(text, font, color);
    // Works on a copy of the label's font, so the size and family set by the token stay and just
    // the slant changes.
    QFont italic = label->font();
    italic.setItalic(true);
    label->setFont(italic);
    return label;
}

// "lightbulb.fill" and the analogy, 4 apart.
QHBoxLayout* analogyRow(std::string_view analogy) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(new SymbolView(QStringLiteral("lightbulb.fill"), 10, ColorToken::warning), 0, Qt::AlignVCenter);
    auto* text = italicLabel(qs(analogy), FontToken::caption, ColorToken::textTertiary);
    // The popover finds the label by this name when it fixes its height.
    text->setObjectName(QStringLiteral("analogy"));
    // No alignment on the wrapping text: an aligned item loses its height-for-width in the row.
    row->addWidget(text, 1);
    return row;
}

// A rounded fill of one colour at an opacity.
class TintedBox : public QWidget {
public:
    TintedBox(ColorToken color, double opacity, double radius) : color_(color), opacity_(opacity), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The colour is looked up at each paint and not stored, so a repaint picks up the current
        // theme.
        painter.setBrush(themeColor(color_, opacity_));
        painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
    }

private:
    ColorToken color_;
    double opacity_;
    double radius_;
};

// The clickable header line of a foldable section: icon, title and a chevron that turns with the
// section's progress. It holds a reference to the owner's progress number, so that number has to
// stay alive as long as the button can paint, and the owner has to call update() when it changes.
class SectionHeaderButton : public QAbstractButton {
public:
    SectionHeaderButton(QString title, const double& turn) : title_(std::move(title)), turn_(turn) {
        setFont(BrandPalette::font(FontToken::caption));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Uses the member, because the parameter was moved from in the initialiser list.
        setText(title_);
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // Icon 12, gap 4, text, gap 4, chevron 10 and 2 spare pixels: a text 100 wide gives 132.
        // These numbers have to agree with the positions in paintEvent.
        return QSize(12 + 4 + metrics.horizontalAdvance(title_) + 4 + 10 + 2, std::max(metrics.height(), 12) + 2);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = themeColor(ColorToken::accent);
        const double mid = height() / 2.0;
        Icons::paint(painter, QStringLiteral("questionmark.circle"), QRectF(0, mid - 6, 12, 12), accent);
        const int textWidth = fontMetrics().horizontalAdvance(title_);
        painter.setPen(accent);
        painter.drawText(QRectF(16, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, title_);
        painter.save();
        // Moves the origin to the chevron's centre so that it turns in place. With a text 100 wide
        // the centre is at x = 125 and the chevron covers 120 to 130.
        painter.translate(16 + textWidth + 4 + 5, mid);
        // A turn of 0 points right and a turn of 1 points down, since positive angles run
        // clockwise on screen.
        painter.rotate(90.0 * turn_);
        Icons::paint(painter, QStringLiteral("chevron.right"), QRectF(-5, -5, 10, 10), accent);
        painter.restore();
    }

private:
    QString title_;
    const double& turn_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Popover

DMXHelpPopover::DMXHelpPopover(DMXHelpTopic topic, QWidget* parent) : QWidget(parent), topic_(topic) {
    setFixedWidth(280);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(new SymbolView(qs(DMXHelp::icon(topic)), 16, ColorToken::accent), 0, Qt::AlignVCenter);
    auto* title = new ThemedLabel(qs(DMXHelp::title(topic)), FontToken::headline, ColorToken::textPrimary);
    title->setObjectName(QStringLiteral("title"));
    heading->addWidget(title, 1, Qt::AlignVCenter);
    column->addLayout(heading);
    auto* explanation = wrappingLabel(qs(DMXHelp::explanation(topic)), FontToken::body, ColorToken::textSecondary);
    explanation->setObjectName(QStringLiteral("explanation"));
    column->addWidget(explanation);
    // A topic without an analogy gets no tinted box, and the height step further down checks for
    // that.
    if (auto analogy = DMXHelp::analogy(topic)) {
        analogyBox_ = new TintedBox(ColorToken::warning, 0.1, 6);
        analogyBox_->setObjectName(QStringLiteral("analogyBox"));
        auto* row = analogyRow(*analogy);
        // Replaces the zero margins set by analogyRow, as the row now sits inside a tinted box.
        // The width calculation below subtracts these 8 pixels on both sides.
        row->setContentsMargins(8, 8, 8, 8);
        analogyBox_->setLayout(row);
        column->addWidget(analogyBox_);
    }
    // Wrapped texts keep their full height at the fixed width.
    constexpr int inner = 280 - 2 * 12;
    explanation->setMinimumHeight(explanation->heightForWidth(inner));
    if (analogyBox_) {
        auto* analogy = analogyBox_->findChild<QLabel*>(QStringLiteral("analogy"));
        // The text's width is what remains of 256 after two margins of 8, the 10-pixel symbol and
        // the gap of 4, which is 226. A change to the margins or to analogyRow has to be repeated
        // here, or the height is measured for the wrong width.
        analogy->setMinimumHeight(analogy->heightForWidth(inner - 2 * 8 - 10 - 4));
    }
}

QSize DMXHelpPopover::sizeHint() const {
    // The explanation wraps at the fixed width and is never cut: the height follows it.
    return QSize(280, std::max(layout()->minimumSize().height(), layout()->heightForWidth(280)));
}

void DMXHelpPopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), themeColor(ColorToken::surfaceSecondary));
}

// ---------------------------------------------------------------------------------------
// Badge

DMXHelpBadge::DMXHelpBadge(DMXHelpTopic topic, BadgeStyle style, QWidget* parent)
    : QAbstractButton(parent), topic_(topic), style_(style) {
    setFont(BrandPalette::font(FontToken::caption));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(qs(DMXHelp::title(topic)));
    // The inline style stays without text, since it paints just the icon and has a fixed size
    // hint.
    if (style_ == BadgeStyle::standalone)
        setText(tr("Help"));
    connect(this, &QAbstractButton::clicked, this, [this] { setShowingHelp(!showingHelp_); });
}

DMXHelpBadge::~DMXHelpBadge() {
    // The popup is a child of the badge and would be deleted by the base class anyway. Deleting it
    // here makes its destroyed handler run while the badge's own members, which the handler
    // writes, still exist.
    if (popover_)
        delete popover_;
}

QSize DMXHelpBadge::sizeHint() const {
    if (style_ == BadgeStyle::inline_)
        return QSize(14, 14);
    const QFontMetrics metrics(font());
    // Margin 4, icon 12, gap 2, text and margin 4: a text 30 wide gives 52. paintEvent starts the
    // text at 18 and takes width() - 22, which is those 30 pixels again.
    return QSize(4 + 12 + 2 + metrics.horizontalAdvance(text()) + 4, std::max(12, metrics.height()) + 4);
}

void DMXHelpBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = themeColor(ColorToken::textTertiary);
    const double mid = height() / 2.0;
    if (style_ == BadgeStyle::inline_) {
        Icons::paint(painter, QStringLiteral("questionmark.circle"), QRectF(1, mid - 6, 12, 12), color);
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(themeColor(ColorToken::surfaceTertiary));
    // A radius of half the height makes the ends fully round.
    painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    Icons::paint(painter, QStringLiteral("questionmark.circle"), QRectF(4, mid - 6, 12, 12), color);
    painter.setPen(color);
    painter.drawText(QRectF(18, 0, width() - 22, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

void DMXHelpBadge::setShowingHelp(bool showing) {
    // Repeated calls with the same state do nothing, so a second popup cannot open over the first.
    if (showing == showingHelp_)
        return;
    showingHelp_ = showing;
    if (!showing) {
        if (popover_) {
            QWidget* closing = popover_;
            // Cleared before closing, so the badge no longer refers to a popup that is about to
            // go. Deletion on close happens later, from the event loop, and a new popup may be
            // open by then.
            popover_ = nullptr;
            closing->close();
        }
        return;
    }
    auto* popup = new QWidget(this, Qt::Popup);
    popup->setObjectName(QStringLiteral("dmxHelpPopover"));
    // Closing also deletes the popup, and that is what triggers the destroyed handler below,
    // whoever closed it.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    // A press on this badge that closes the popup is not replayed, so it does not reopen it.
    popup->setAttribute(Qt::WA_NoMouseReplay);
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new DMXHelpPopover(topic_, popup));
    // The popup needs its final size before move, which uses its width to centre it.
    popup->adjustSize();
    // Closed by the platform (a click outside, Escape): the flag follows.
    connect(popup, &QObject::destroyed, this, [this, popup] {
        // A late signal from an earlier popup must not reset the state of a newer one, so the flag
        // changes only if this popup is the current one or there is none. The pointer is just
        // compared here, as the object is already being destroyed.
        if (popover_ == popup || !popover_) {
            popover_ = nullptr;
            showingHelp_ = false;
        }
    });
    popover_ = popup;
    // Centred below the badge with a gap of 4. For a 14-pixel inline badge and a popup 280 wide, x
    // is 7 - 140 = -133 from the badge's left edge and y is 18.
    popup->move(mapToGlobal(QPoint(width() / 2 - popup->width() / 2, height() + 4)));
    popup->show();
}

// ---------------------------------------------------------------------------------------
// Label with help

LabelWithHelp::LabelWithHelp(const QString& text, DMXHelpTopic topic, const QFont& font, const QColor& color,
                             QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    label_ = new QLabel(text, this);
    label_->setFont(font);
    // Changes one role in a copy of the palette, so the label keeps its other colours. The text
    // colour is set once here and is not looked up again when painting.
    QPalette p = label_->palette();
    p.setColor(QPalette::WindowText, color);
    label_->setPalette(p);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    badge_ = new DMXHelpBadge(topic, DMXHelpBadge::BadgeStyle::inline_, this);
    row->addWidget(badge_, 0, Qt::AlignVCenter);
    // The stretch takes up spare width, so the badge stays right beside the text.
    row->addStretch(1);
}

// ---------------------------------------------------------------------------------------
// Section

DMXHelpSection::DMXHelpSection(DMXHelpTopic topic, std::optional<QString> title, bool expanded, QWidget* parent)
    : QWidget(parent), topic_(topic), title_(std::move(title)), expanded_(expanded), expansion_(expanded ? 1 : 0) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(4);
    // Calls the member function because the parameter title hides it and has been moved from.
    // expansion_ is passed by reference, so the chevron follows the animation without being told
    // each new value.
    header_ = new SectionHeaderButton(this->title(), expansion_);
    header_->setObjectName(QStringLiteral("dmxHelpSectionHeader"));
    header_->setParent(this);
    connect(header_, &QAbstractButton::clicked, this, &DMXHelpSection::toggle);
    column_->addWidget(header_);
    // Comes last because buildBody needs both column_ and, through setExpansion, header_.
    // expansion_ already starts at 1 in this case, so the body appears open without animating.
    if (expanded_)
        buildBody();
}

QString DMXHelpSection::title() const {
    // The default applies when no title was given; an empty title is used as it stands.
    return title_ ? *title_ : QStringLiteral("Why does this matter?");
}

void DMXHelpSection::toggle() {
    // Set before the animation starts, because setExpansion reads it to tell a section that is
    // opening at 0 from one that has finished folding.
    expanded_ = !expanded_;
    // Opening again while the section is still folding reuses the body that is there; a fully
    // folded one is built anew.
    if (expanded_ && !body_)
        buildBody();
    Motion::animate(this, "expansion", expanded_ ? 1.0 : 0.0, MotionPreset::snappy);
}

void DMXHelpSection::buildBody() {
    body_ = new TintedBox(ColorToken::surfaceSecondary, 1.0, 6);
    body_->setObjectName(QStringLiteral("dmxHelpSectionBody"));
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);
    auto* explanation = wrappingLabel(qs(DMXHelp::explanation(topic_)), FontToken::caption, ColorToken::textSecondary);
    explanation->setObjectName(QStringLiteral("explanation"));
    column->addWidget(explanation);
    if (auto analogy = DMXHelp::analogy(topic_))
        column->addLayout(analogyRow(*analogy));
    // The body takes ownership of the effect, which setExpansion uses for fading.
    body_->setGraphicsEffect(new QGraphicsOpacityEffect(body_));
    column_->addWidget(body_);
    // Applies the current progress to the new body at once. When opening from 0 this limits its
    // height to 0, so it does not show at full size before the first animation step.
    setExpansion(expansion_);
}

// Called for each animation step through the expansion property, and directly by buildBody. It
// updates the chevron first and then the body, if there is one.
void DMXHelpSection::setExpansion(double value) {
    expansion_ = value;
    header_->update();
    if (!body_)
        return;
    // Both conditions matter: at the start of opening the value is 0 as well, but expanded_ is
    // already true and the body has to stay.
    if (value <= 0 && !expanded_) {
        // Folded: the body no longer exists.
        body_->deleteLater();
        // deleteLater leaves the object alive until control returns to the event loop, so the
        // pointer is cleared now and the next toggle builds a fresh body.
        body_ = nullptr;
        return;
    }
    // The body slides down from the header while it fades in.
    const int full = body_->sizeHint().height();
    // While moving, the height is a share of the natural one: 80 pixels at 0.25 gives 20. At 1 the
    // limit goes away, so the body can grow when its text wraps onto more lines.
    body_->setMaximumHeight(value >= 1 ? QWIDGETSIZE_MAX : int(full * value));
    if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(body_->graphicsEffect())) {
        fade->setOpacity(value);
        // Only while it moves: at rest the body draws directly.
        fade->setEnabled(value < 1);
    }
}

// ---------------------------------------------------------------------------------------
// Glossary

namespace {

// A round, tinted backdrop for a card's symbol. The 16-pixel symbol starts at 10 because (36 - 16)
// / 2 = 10, so the numbers have to change together.
class IconDisc : public QWidget {
public:
    explicit IconDisc(QString symbol) : symbol_(std::move(symbol)) { setFixedSize(36, 36); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeColor(ColorToken::accent, 0.15));
        painter.drawEllipse(QRectF(rect()));
        Icons::paint(painter, symbol_, QRectF(10, 10, 16, 16), themeColor(ColorToken::accent));
    }

private:
    QString symbol_;
};

// A round button with a cross, drawn by hand. The 14-pixel cross starts at 7 to sit in the middle
// of the 28-pixel circle; what a click does is left to the owner's connection.
class GlossaryCloseButton : public QAbstractButton {
public:
    explicit GlossaryCloseButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeColor(ColorToken::surfaceSecondary));
        painter.drawEllipse(QRectF(rect()));
        Icons::paint(painter, QStringLiteral("xmark"), QRectF(7, 7, 14, 14), themeColor(ColorToken::textSecondary));
    }
};

}  // namespace

GlossaryEntry::GlossaryEntry(DMXHelpTopic topic, QWidget* parent) : QWidget(parent), topic_(topic) {
    // The topic's raw value serves as the object name, so a card can be found by its topic.
    setObjectName(QString::fromLatin1(DMXHelp::rawValue(topic).data(), qsizetype(DMXHelp::rawValue(topic).size())));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    // Aligned to the top, so the disc stays beside the title however many lines the text wraps to.
    row->addWidget(new IconDisc(qs(DMXHelp::icon(topic))), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* title = new ThemedLabel(qs(DMXHelp::title(topic)), FontToken::headline, ColorToken::textPrimary);
    title->setObjectName(QStringLiteral("title"));
    column->addWidget(title);
    auto* explanation = wrappingLabel(qs(DMXHelp::explanation(topic)), FontToken::body, ColorToken::textSecondary);
    explanation->setObjectName(QStringLiteral("explanation"));
    column->addWidget(explanation);
    if (auto analogy = DMXHelp::analogy(topic)) {
        analogy_ = italicLabel(qs(*analogy), FontToken::caption, ColorToken::textTertiary);
        analogy_->setObjectName(QStringLiteral("analogy"));
        // Adds 2 pixels to the column's spacing of 4, which sets the analogy slightly apart from
        // the explanation.
        analogy_->setContentsMargins(0, 2, 0, 0);
        column->addWidget(analogy_);
    }
    row->addLayout(column, 1);
}

void GlossaryEntry::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(themeColor(ColorToken::surfaceSecondary));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

DMXGlossarySheet::DMXGlossarySheet(std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), dismiss_(std::move(dismiss)) {
    setObjectName(QStringLiteral("dmxGlossarySheet"));
    setFixedSize(420, 500);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(new ThemedLabel(tr("DMX Glossary"), FontToken::title, ColorToken::textPrimary));
    titles->addWidget(new ThemedLabel(tr("Quick reference for DMX terms"), FontToken::caption, ColorToken::textTertiary));
    header->addLayout(titles);
    header->addStretch(1);
    closeButton_ = new GlossaryCloseButton(this);
    closeButton_->setObjectName(QStringLiteral("glossaryClose"));
    connect(closeButton_, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a sheet created without a callback ignores the
        // click. The sheet does not close itself here; that is up to the callback.
        if (dismiss_)
            dismiss_();
    });
    header->addWidget(closeButton_);
    column->addLayout(header);
    column->addWidget(new Divider(this));

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Lets the list follow the viewport's width, which the wrapping texts need, while its height
    // can exceed the viewport.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is always shown keeps the viewport from getting narrower once enough cards exist,
    // which would wrap the texts again and change the card heights.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    cards_ = new QVBoxLayout(list);
    cards_->setContentsMargins(16, 16, 16, 16);
    cards_->setSpacing(12);
    // The stretch stays the last item and pushes the cards to the top; buildVisibleEntries inserts
    // in front of it.
    cards_->addStretch(1);
    scroll_->setWidget(list);
    // The sheet's surface shows through (setWidget turns the fill on).
    list->setAutoFillBackground(false);
    column->addWidget(scroll_, 1);
    // Scrolling can reveal space for more cards, and so can a change of the range when the list or
    // the viewport is resized. Both lead to the same method, which does nothing if enough cards
    // exist.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { buildVisibleEntries(); });
    connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { buildVisibleEntries(); });
}

std::vector<GlossaryEntry*> DMXGlossarySheet::entries() const {
    return entries_;
}

// Adds cards until they reach past the visible part or the topics run out; existing cards are
// never removed. It may be entered again through rangeChanged when the list grows, which is
// harmless as entries_ is up to date by then and the topic count ends the loop.
void DMXGlossarySheet::buildVisibleEntries() {
    const auto& topics = DMXHelp::allCases();
    QWidget* list = scroll_->widget();
    // The 32 is the list's left and right margin of 16. The lower limit of 1 covers a viewport
    // that has not been laid out yet.
    const int width = std::max(1, scroll_->viewport()->width() - 32);
    // The bottom of what is on screen, plus one card's worth ahead.
    const int wanted = scroll_->verticalScrollBar()->value() + scroll_->viewport()->height() + 120;
    // Starts at the top margin and adds each card's height plus the spacing of 12. With a
    // 430-pixel viewport at the top, wanted is 550; cards 100 high reach 464 after four and 576
    // after five, so five are built.
    int bottom = 16;
    for (GlossaryEntry* entry : entries_)
        bottom += entry->heightForWidth(width) > 0 ? entry->heightForWidth(width) + 12 : entry->sizeHint().height() + 12;
    bool added = false;
    while (entries_.size() < topics.size() && bottom < wanted) {
        auto* entry = new GlossaryEntry(topics[entries_.size()], list);
        // The last item is the stretch, so this index puts the card after the earlier cards and
        // before the stretch.
        cards_->insertWidget(cards_->count() - 1, entry);
        entries_.push_back(entry);
        const int h = entry->heightForWidth(width);
        // heightForWidth gives -1 for a widget whose height does not depend on its width; the size
        // hint stands in then.
        bottom += (h > 0 ? h : entry->sizeHint().height()) + 12;
        added = true;
    }
    // Resizes the list just once after the loop, and not at all if nothing was added.
    if (added)
        list->adjustSize();
}

void DMXGlossarySheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Fills the first screen even if no scroll bar signal has arrived. It runs on every show, and
    // later calls find the cards already there.
    buildVisibleEntries();
}

void DMXGlossarySheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), themeColor(ColorToken::surface));
}

}  // namespace velumbra
