/*
 * Builds the settings window as one scrolling column of cards and keeps it in step with the state
 * behind it. The constructor creates the widgets and connects them; user actions write to the
 * defaults, the key store or the MIDI manager, and refresh() reads the theme, sync and MIDI values
 * back into the widgets. Account, logging, chat diagnostics and error reporting cards come from
 * registered factories and may be absent. The window also fits its height and position to the
 * screen, on construction and again when it is shown or moved. The API key is loaded on show and
 * stored only when the user saves it.
 */
#include "app/settings_view.h"

#include "platform/build_number.h"

#include "assistant/chat/api_key_manager.h"
#include "cloud/auth/auth_manager.h"
#include "dmx/engine/dmx_state_storage.h"
#include "inputs/midi_manager.h"
#include "platform/build_number.h"
#include "platform/user_defaults.h"
#include "state/app_state.h"
#include "ui/button_style.h"
#include "ui/icons.h"
#include "ui/section_header.h"
#include "ui/segmented_control.h"
#include "ui/switch_toggle.h"
#include "ui/theme.h"
#include "ui/themed_label.h"
#include "ui/view_factories.h"

#include <algorithm>

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velumbra {

namespace {

// The order must match the segment labels System, Light, Dark, because the segment index is used
// directly as the index here: 2 stores "dark", and a stored "dark" selects segment 2.
const QStringList kSettingsThemeValues = {QStringLiteral("system"), QStringLiteral("light"), QStringLiteral("dark")};

// The colours are written into the style sheet as text, so the field does not follow a theme
// change by itself; this has to be called again when the appearance changes. HexArgb keeps the
// alpha of translucent colours.
void styleSettingsKeyField(QLineEdit* field) {
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                        " border-radius: 6px; padding: 8px; }")
                             .arg(themeColor(ColorToken::surfaceSecondary).name(QColor::HexArgb),
                                  themeColor(ColorToken::textPrimary).name(QColor::HexArgb),
                                  themeColor(ColorToken::border).name(QColor::HexArgb)));
}

// A switch beside its title and explanation, the whole row as wide as the card.
QHBoxLayout* settingsSwitchRow(SwitchToggle* toggle, const QString& title, const QString& detail, QWidget* owner) {
    auto* row = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(new ThemedLabel(title, FontToken::body, ColorToken::textPrimary, owner));
    auto* caption = new ThemedLabel(detail, FontToken::caption, ColorToken::textSecondary, owner);
    caption->setWordWrap(true);
    texts->addWidget(caption);
    // The texts take all the spare width and the switch keeps its own, which gives the wrapped
    // caption as much room as possible. The returned row has no parent yet, so the caller must add
    // it to a layout.
    row->addLayout(texts, 1);
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    return row;
}

// "Title ........ value" in one row.
ThemedLabel* addSettingsValueRow(QVBoxLayout* layout, const QString& title, ColorToken valueColor, QWidget* owner) {
    auto* row = new QHBoxLayout;
    row->addWidget(new ThemedLabel(title, FontToken::body, ColorToken::textSecondary, owner));
    row->addStretch();
    // Starts empty; the caller keeps the returned label and fills it in. The stretch before it
    // pushes the value to the right edge.
    auto* value = new ThemedLabel(QString(), FontToken::mono, valueColor, owner);
    row->addWidget(value);
    layout->addLayout(row);
    return value;
}

}  // namespace

// The title is stored as the button's own text, which sizeHint() and paintEvent() read back. The
// row expands sideways, so the whole width of the card can be clicked.
SettingsLinkRow::SettingsLinkRow(const QString& title, const QString& symbol, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
    setText(title);
    setFont(themeFont(FontToken::body));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The extra 24 pixels cover the 20 that paintEvent() keeps free for the icon, plus a little slack:
// a title 100 wide asks for 124. If the icon area grows, this has to grow with it.
QSize SettingsLinkRow::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 24, metrics.height() + 4};
}

// QAbstractButton draws nothing itself, so text, icon and pressed state are all painted here. The
// opacity is set before either is drawn, so both dim together while the button is down.
void SettingsLinkRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown())
        painter.setOpacity(0.6);
    painter.setFont(font());
    painter.setPen(themeColor(ColorToken::textPrimary));
    painter.drawText(rect().adjusted(0, 0, -20, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
    // The icon is 13 pixels square, flush right and vertically centred: in a row 20 high it starts
    // at y 3.5. The text ends 20 pixels from the right edge, which leaves a gap of 7 between them.
    Icons::paint(painter, symbol_, QRectF(width() - 13, (height() - 13) / 2.0, 13, 13), themeColor(ColorToken::textSecondary));
}

// Null auth or factories fall back to the shared instances, so tests can pass their own. Cards
// appear in the order they are added here, and refresh() may run only once the widgets it fills
// exist.
SettingsView::SettingsView(AppState& state, std::shared_ptr<AuthManager> auth, ViewFactories* factories, QWidget* parent)
    : QWidget(parent), state_(state), auth_(auth ? std::move(auth) : AuthManager::shared()) {
    setWindowTitle(QStringLiteral("Settings"));
    setFixedSize(kWidth, kHeight);
    fitOnScreen();
    const ViewFactories& registry = factories ? *factories : ViewFactories::shared();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The bar is permanently visible, so the width left for the cards does not change when
    // fitOnScreen() alters the height.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("settingsContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);
    // The scroll area takes ownership of content. The layout has to be installed before this call
    // for the scroll area to size the content properly.
    scroll_->setWidget(content);
    scroll_->viewport()->setAutoFillBackground(false);
    // Must follow setWidget(), which turns the background fill on. With it off here and on the
    // viewport, the surface colour painted by this window shows through.
    content->setAutoFillBackground(false);
    outer->addWidget(scroll_);

    column->addWidget(new ThemedLabel(QStringLiteral("Settings"), FontToken::title, ColorToken::textPrimary, content));

    // Adds a card supplied from elsewhere. With no factory for the kind, or a factory that returns
    // null, nothing enters the column and the others close up. The place of each call decides
    // where the card appears.
    const auto addSlot = [&](SettingsSectionKind kind) {
        if (const SettingsSectionFactory* make = registry.settingsSection(kind)) {
            if (QWidget* view = (*make)(state_, auth_, content)) {
                sections_[int(kind)] = view;
                column->addWidget(view);
            }
        }
    };
    addSlot(SettingsSectionKind::account);

    auto* appearance = new SettingsSection(QStringLiteral("Appearance"), content);
    auto* themeRow = new QHBoxLayout;
    themeRow->addWidget(new ThemedLabel(QStringLiteral("Theme"), FontToken::body, ColorToken::textPrimary, appearance));
    themeRow->addStretch();
    theme_ = new SegmentedControl({QStringLiteral("System"), QStringLiteral("Light"), QStringLiteral("Dark")}, appearance);
    themeRow->addWidget(theme_);
    appearance->contentLayout()->addLayout(themeRow);
    column->addWidget(appearance);
    // Only stores the choice and does not move the segment. The change notification below leads to
    // refresh(), which sets the control from the stored value, so a theme changed elsewhere takes
    // the same path.
    connect(theme_, &SegmentedControl::segmentRequested, this, [](int index) {
        if (index >= 0 && index < kSettingsThemeValues.size())
            UserDefaults::standard().setValue(QLatin1String(Theme::kAppThemeKey), kSettingsThemeValues[index]);
    });
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString& key) {
        // The signal reports other keys too, so unrelated changes to the defaults are filtered
        // out.
        if (key == QLatin1String(Theme::kAppThemeKey))
            refresh();
    });

    auto* key = new SettingsSection(QStringLiteral("OpenAI API"), content);
    auto* keyRow = new QHBoxLayout;
    keyRow->setSpacing(8);
    keyField_ = new QLineEdit(key);
    keyField_->setPlaceholderText(QStringLiteral("API Key"));
    keyField_->setAccessibleName(QStringLiteral("API Key"));
    keyField_->setEchoMode(QLineEdit::Password);
    keyField_->setFont(themeFont(FontToken::body));
    styleSettingsKeyField(keyField_);
    // The field is the connection's context object, so the restyling ends when the field is
    // destroyed.
    connect(&Theme::shared(), &Theme::appearanceChanged, keyField_, [this] { styleSettingsKeyField(keyField_); });
    keyRow->addWidget(keyField_, 1);
    showKey_ = new QPushButton(QStringLiteral("Show"), key);
    showKey_->setAutoDefault(false);
    VelumbraButtonStyle(VelumbraButtonStyle::Style::secondary).apply(showKey_);
    keyRow->addWidget(showKey_);
    key->contentLayout()->addLayout(keyRow);
    saveKey_ = new QPushButton(QStringLiteral("Save API Key"), key);
    saveKey_->setAutoDefault(false);
    VelumbraButtonStyle(VelumbraButtonStyle::Style::primary).apply(saveKey_);
    key->contentLayout()->addWidget(saveKey_, 0, Qt::AlignRight);
    keyNote_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::errorText, key);
    keyNote_->setWordWrap(true);
    keyNote_->hide();
    key->contentLayout()->addWidget(keyNote_);
    key->contentLayout()->addWidget(new ThemedLabel(QStringLiteral("Required for voice commands and AI features"),
                                                    FontToken::caption, ColorToken::textTertiary, key));
    column->addWidget(key);
    // The echo mode is itself the state, so no separate flag can drift from it. The button names
    // the next action: "Hide" while the key is readable, "Show" while it is masked.
    connect(showKey_, &QPushButton::clicked, this, [this] {
        const bool showing = keyField_->echoMode() == QLineEdit::Normal;
        keyField_->setEchoMode(showing ? QLineEdit::Password : QLineEdit::Normal);
        showKey_->setText(showing ? QStringLiteral("Show") : QStringLiteral("Hide"));
    });
    connect(saveKey_, &QPushButton::clicked, this, &SettingsView::saveKey);

    auto* sync = new SettingsSection(QStringLiteral("Sync"), content);
    syncStatus_ = addSettingsValueRow(sync->contentLayout(), QStringLiteral("Status"), ColorToken::textSecondary, sync);
    column->addWidget(sync);
    connect(&state_.syncManager(), &ShowSyncService::syncStatusChanged, this, &SettingsView::refresh);

    auto* midi = new SettingsSection(QStringLiteral("MIDI"), content);
    // The initial false is a placeholder; the refresh() that ends the constructor sets the real
    // listening state.
    midiSwitch_ = new SwitchToggle(false, midi);
    midi->contentLayout()->addLayout(settingsSwitchRow(
        midiSwitch_, QStringLiteral("Enable MIDI input"),
        QStringLiteral("Listen to USB MIDI controllers (e.g. AKAI MPD218). Per-show mappings are configured in the MIDI "
                       "sidebar panel (Ctrl+Shift+M)."),
        midi));
    midiDevices_ = addSettingsValueRow(midi->contentLayout(), QStringLiteral("Connected devices"), ColorToken::textPrimary, midi);
    column->addWidget(midi);
    MIDIManager& manager = state_.midiManager();
    // The switch shows what the manager reports, not what was asked for: if start() does not lead
    // to listening, refresh() leaves it off. A later change arrives through isListeningChanged.
    connect(midiSwitch_, &SwitchToggle::switchRequested, this, [this](bool on) {
        if (on)
            state_.midiManager().start();
        else
            state_.midiManager().stop();
        refresh();
    });
    connect(&manager, &MIDIManager::isListeningChanged, this, &SettingsView::refresh);
    connect(&manager, &MIDIManager::connectedDevicesChanged, this, &SettingsView::refresh);

    auto* startup = new SettingsSection(QStringLiteral("Startup"), content);
    // Read once; written only when the user changes it.
    autoRestore_ = new SwitchToggle(DMXStateStorage::autoRestoreEnabled(state_.defaults()), startup);
    startup->contentLayout()->addLayout(settingsSwitchRow(
        autoRestore_, QStringLiteral("Restore lighting state on launch"),
        QStringLiteral("When enabled, the app will restore the previous lighting state when launched. Cloud sync takes "
                       "priority when a show is selected."),
        startup));
    column->addWidget(startup);
    connect(autoRestore_, &SwitchToggle::switchRequested, this, [this](bool on) {
        DMXStateStorage::setAutoRestoreEnabled(state_.defaults(), on);
        // Set directly, because refresh() does not touch this switch.
        autoRestore_->setOn(on);
    });

    addSlot(SettingsSectionKind::logging);
    addSlot(SettingsSectionKind::chatDiagnostics);
    addSlot(SettingsSectionKind::errorReporting);

    auto* about = new SettingsSection(QStringLiteral("About"), content);
    auto* aboutColumn = new QVBoxLayout;
    aboutColumn->setSpacing(8);
    version_ = addSettingsValueRow(aboutColumn, QStringLiteral("Version"), ColorToken::textPrimary, about);
    // The version is fixed for the life of the process, so it is set once here and left out of
    // refresh().
    version_->setText(versionText(QStringLiteral(VELUMBRA_VERSION), buildNumber()));
    aboutColumn->addWidget(new Divider(about));
    support_ = new SettingsLinkRow(QStringLiteral("Contact Support"), QStringLiteral("envelope"), about);
    aboutColumn->addWidget(support_);
    aboutColumn->addWidget(new Divider(about));
    privacy_ = new SettingsLinkRow(QStringLiteral("Privacy Policy"), QStringLiteral("arrow.up.right"), about);
    aboutColumn->addWidget(privacy_);
    aboutColumn->addWidget(new Divider(about));
    terms_ = new SettingsLinkRow(QStringLiteral("Terms of Service"), QStringLiteral("arrow.up.right"), about);
    aboutColumn->addWidget(terms_);
    about->contentLayout()->addLayout(aboutColumn);
    column->addWidget(about);
    connect(support_, &QAbstractButton::clicked, this, [] { QDesktopServices::openUrl(BrandPalette::supportEmailURL()); });
    connect(privacy_, &QAbstractButton::clicked, this, [] { QDesktopServices::openUrl(BrandPalette::privacyPolicyURL()); });
    connect(terms_, &QAbstractButton::clicked, this, [] { QDesktopServices::openUrl(BrandPalette::termsOfServiceURL()); });
    column->addStretch();

    // paintEvent() takes its colour from the theme, so a theme change needs a repaint.
    // qOverload<>() picks the update() without arguments from its overloads.
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
    refresh();
}

SettingsView::~SettingsView() = default;

// A missing part and an empty one are treated alike and become "?". Version 1.2 with build 34
// gives "1.2 (34)", with no build "1.2 (?)", and with neither "? (?)".
QString SettingsView::versionText(const std::optional<QString>& version, const std::optional<QString>& build) {
    const QString shortVersion = version && !version->isEmpty() ? *version : QStringLiteral("?");
    const QString buildText = build && !build->isEmpty() ? *build : QStringLiteral("?");
    return shortVersion + QStringLiteral(" (") + buildText + QStringLiteral(")");
}

// Takes the kind as an int, as refresh() passes it. Every kind except synced reads "Not synced",
// so a newly added kind falls there too.
QString SettingsView::syncStatusText(int syncStatusKind) {
    return syncStatusKind == int(SyncStatus::Kind::synced) ? QStringLiteral("Connected") : QStringLiteral("Not synced");
}

// An empty build string becomes no value, which versionText() then shows as "?".
std::optional<QString> SettingsView::buildNumber() {
    const QString build = QString::fromUtf8(kVelumbraBuild);
    return build.isEmpty() ? std::nullopt : std::optional(build);
}

QWidget* SettingsView::section(SettingsSectionKind kind) const { return sections_[int(kind)]; }

// Asks whether the note would be visible inside this window, not whether it is on screen, so the
// answer is right even before the window is shown.
QString SettingsView::keyNote() const { return keyNote_->isVisibleTo(this) ? keyNote_->text() : QString(); }

// Empty text hides the label so that it takes no room in the card; any other text shows it. Only
// the colour separates an error from a plain notice.
void SettingsView::setKeyNote(const QString& text, bool isError) {
    keyNote_->setText(text);
    keyNote_->setColorToken(isError ? ColorToken::errorText : ColorToken::textSecondary);
    keyNote_->setVisible(!text.isEmpty());
}

// Shrinks or restores the height to suit the screen, then moves a visible window back inside the
// available area. It can run repeatedly: once size and position fit, it changes nothing. With no
// screen, or no valid area for it, the window is left as it is.
void SettingsView::fitOnScreen() {
    QScreen* on = screen();
    if (!on || !on->availableGeometry().isValid())
        return;
    const QRect area = on->availableGeometry();
    const QRect frame = frameGeometry();
    // A hidden window may not have its frame yet, so the measured title height can be 0;
    // kTitleReserve then holds the space. Once visible, the measured value counts.
    const int title = std::max(frame.height() - height(), isVisible() ? 0 : kTitleReserve);
    // With 700 pixels available and a title of 30, the content may be 670 high, bounded by
    // kMinHeight and kHeight. On a very low screen kMinHeight wins and the window can still reach
    // past the edge.
    const int tall = std::clamp(area.height() - title, kMinHeight, kHeight);
    if (height() != tall)
        setFixedSize(kWidth, tall);
    if (!isVisible())
        return;
    // Read again because the resize above may have changed the frame.
    const QRect now = frameGeometry();
    // QRect::right() is the last column inside, hence the + 1: an area from 0 to 999 and a window
    // 600 wide allow x up to 400. The inner max keeps the upper bound from falling below the lower
    // one, which std::clamp requires, so a window too wide for the area lines up with its left
    // edge.
    const int x = std::clamp(now.left(), area.left(), std::max(area.left(), area.right() + 1 - now.width()));
    const int y = std::clamp(now.top(), area.top(), std::max(area.top(), area.bottom() + 1 - now.height()));
    // Moving only on a real difference ends the loop through moveEvent(), which calls this method
    // again. Both frameGeometry() and move() count the frame, so the two positions can be
    // compared.
    if (QPoint(x, y) != now.topLeft())
        move(x, y);
}

void SettingsView::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The window system adds the frame (and may place the window) after it shows.
    if (isVisible())
        fitOnScreen();
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fitOnScreen();
    // The field shows the key in force each time the window shows (the environment's first).
    keyField_->setText(QString::fromStdString(APIKeyManager::openAIKey().value_or(std::string())));
    // Also replaces a message left by an earlier save. Session-only storage is a notice rather
    // than an error, hence the neutral colour.
    setKeyNote(APIKeyManager::keysStoredSecurely()
                   ? QString()
                   : QStringLiteral("No keyring is running: the key is kept for this session only."),
               false);
    refresh();
}

void SettingsView::saveKey() {
    // Saved exactly as typed, also when empty.
    if (!APIKeyManager::saveOpenAIKey(keyField_->text().toStdString())) {
        // The typed text stays in the field, so the user can try again without entering it a
        // second time.
        setKeyNote(QStringLiteral("The API key could not be saved."), true);
        return;
    }
    // Success clears an earlier failure message, unless the key lasts only for this session, which
    // the user still has to be told.
    setKeyNote(APIKeyManager::keysStoredSecurely()
                   ? QString()
                   : QStringLiteral("No keyring is running: the key is kept for this session only."),
               false);
}

// Pulls the current values from their sources and stores nothing, so any signal may call it, in
// any order and more than once. The key field and the restore switch are left alone, so a sync or
// MIDI event cannot wipe a key being typed.
void SettingsView::refresh() {
    // With nothing stored the theme counts as "system", index 0. A stored value outside the list
    // gives -1, which is passed on to the control.
    const int themeIndex = int(kSettingsThemeValues.indexOf(
        UserDefaults::standard().string(QLatin1String(Theme::kAppThemeKey)).value_or(QStringLiteral("system"))));
    theme_->setCurrentIndex(themeIndex);
    const bool synced = state_.syncManager().syncStatus().kind == SyncStatus::Kind::synced;
    syncStatus_->setText(syncStatusText(int(state_.syncManager().syncStatus().kind)));
    syncStatus_->setColorToken(synced ? ColorToken::accent : ColorToken::textSecondary);
    const MIDIManager& midi = state_.midiManager();
    midiSwitch_->setOn(midi.isListening());
    midiDevices_->setText(QString::number(midi.connectedDevices().size()));
}

// Fills the whole window with the surface colour; the scroll area and its content leave their own
// background unfilled and rely on this.
void SettingsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), themeColor(ColorToken::surface));
}

}  // namespace velumbra
