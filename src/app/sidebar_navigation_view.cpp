/*
 * Draws the narrow navigation rail and keeps it in step with the app state. Clicks on the
 * assistant, help and section buttons only change flags or the active section; how the buttons
 * look is set by refresh(), which signals from the state, selection, settings, sign-in and theme
 * lead to. It hides, dims or marks the section buttons by a fixed table, the fixture list and the
 * signed-in account. The button setters it calls ask for a repaint just when a value differs, so
 * frequent refreshes cost little.
 */
#include "app/sidebar_navigation_view.h"

#include "ui/view_factories.h"

#include "ui/icons.h"
#include "ui/motion.h"
#include "ui/theme.h"
#include "cloud/auth/auth_manager.h"
#include "platform/user_defaults.h"
#include "state/app_state.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace velumbra {

// The two flags in each row are alwaysHiddenFromRail and dimmedWithoutFixtures, in that order:
// Library has true, false and gets no place on the rail, Scenes has false, true. at() throws for a
// section without a row, and the constructor looks up each section, so a new one needs a row here.
const SidebarSectionInfo& sidebarSectionInfo(SidebarSection section) {
    static const std::map<SidebarSection, SidebarSectionInfo> table = {
        {SidebarSection::scenes, {QStringLiteral("Scenes"), QStringLiteral("theatermasks"), false, true}},
        {SidebarSection::cues, {QStringLiteral("Cues"), QStringLiteral("list.number"), false, true}},
        {SidebarSection::fixtures, {QStringLiteral("Fixtures"), QStringLiteral("lightbulb.2"), false, false}},
        {SidebarSection::fixtureLibrary, {QStringLiteral("Library"), QStringLiteral("plus.rectangle.on.folder"), true, false}},
        {SidebarSection::stageBuilder, {QStringLiteral("Stage"), QStringLiteral("square.stack.3d.up"), true, false}},
        {SidebarSection::virtualConsole, {QStringLiteral("Controllers"), QStringLiteral("slider.horizontal.3"), false, false}},
        {SidebarSection::timeline, {QStringLiteral("Timeline"), QStringLiteral("timeline.selection"), false, false}},
        {SidebarSection::midi, {QStringLiteral("MIDI"), QStringLiteral("pianokeys"), true, false}},
        {SidebarSection::semanticTest, {QStringLiteral("Test"), QStringLiteral("waveform.path.ecg"), false, false}},
    };
    return table.at(section);
}

// ---------------------------------------------------------------------------------------

SidebarIconButton::SidebarIconButton(QString icon, QString label, QWidget* parent)
    : QAbstractButton(parent), icon_(std::move(icon)), activeColor_(themeColor(ColorToken::accent)) {
    setAccessibleName(label);
    setFixedSize(48, 38);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // A click on the rail leaves the keyboard focus with the view that had it.
    setFocusPolicy(Qt::NoFocus);
}

void SidebarIconButton::setActive(bool active) {
    if (active_ != active) {
        active_ = active;
        update();
    }
}

void SidebarIconButton::setActiveColor(QColor color) {
    if (activeColor_ == color)
        return;
    activeColor_ = std::move(color);
    update();
}

// Dimming changes only the painting; a dimmed button still takes clicks.
void SidebarIconButton::setDimmed(bool dimmed) {
    if (dimmed_ != dimmed) {
        dimmed_ = dimmed;
        update();
    }
}

// The hover animation calls this through the hoverAmount property, so each of its steps repaints
// the button.
void SidebarIconButton::setHoverAmount(double amount) {
    hoverAmount_ = amount;
    update();
}

// One named animation is created when first needed and then used again. It starts from the current
// amount, not from 0 or 1: leaving at 0.6 fades from 0.6 to 0 in 140 ms, without a jump.
void SidebarIconButton::animateHover() {
    const double target = hovered_ ? 1.0 : 0.0;
    if (!Motion::animationsEnabled()) {
        setHoverAmount(target);
        return;
    }
    auto* animation = findChild<QPropertyAnimation*>(QStringLiteral("hoverAnimation"));
    if (!animation) {
        animation = new QPropertyAnimation(this, "hoverAmount", this);
        animation->setObjectName(QStringLiteral("hoverAnimation"));
        animation->setDuration(140);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
    }
    animation->stop();
    animation->setStartValue(hoverAmount_);
    animation->setEndValue(target);
    animation->start();
}

void SidebarIconButton::enterEvent(QEnterEvent*) {
    hovered_ = true;
    animateHover();
}

void SidebarIconButton::leaveEvent(QEvent*) {
    hovered_ = false;
    animateHover();
}

void SidebarIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(dimmed_ ? 0.4 : 1.0);
    if (active_) {
        QPainterPath bar;
        // Centred in the height of 38: (38 - 22) / 2 = 8, so the bar runs from 8 to 30 at the left
        // edge.
        bar.addRoundedRect(QRectF(0, (height() - 22) / 2.0, 3, 22), 2, 2);
        painter.fillPath(bar, activeColor_);
    }
    const QRectF square(5, 0, 38, 38);
    QColor fill = Qt::transparent;
    // Active wins over hover, so an active button keeps its tint under the mouse. For the others,
    // a hover amount of 0.5 gives an alpha of 0.08 * 0.5 = 0.04.
    if (active_) {
        fill = activeColor_;
        fill.setAlphaF(0.14f);
    } else if (hoverAmount_ > 0) {
        fill = themeColor(ColorToken::textSecondary, 0.08 * hoverAmount_);
    }
    if (fill.alpha() > 0) {
        QPainterPath background;
        background.addRoundedRect(square, 8, 8);
        painter.fillPath(background, fill);
    }
    const double size = active_ ? 17 : 16;
    // The square's centre is (24, 19), so the 16-point icon starts at (16, 11) and the active
    // 17-point one at (15.5, 10.5).
    const QRectF iconRect(square.center().x() - size / 2, square.center().y() - size / 2, size, size);
    Icons::paint(painter, icon_, iconRect, active_ ? activeColor_ : themeColor(ColorToken::textSecondary));
}

// ---------------------------------------------------------------------------------------

namespace {

// A one-point line in the border colour, 8 points in from both sides.
class RailDivider : public QWidget {
public:
    RailDivider(QWidget* parent, int bottomPadding) : QWidget(parent), bottomPadding_(bottomPadding) {
        // Space above, the line, then the padding: 17 high for a padding of 8, and 9 for 0.
        setFixedHeight(8 + 1 + bottomPadding);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(8, 8, width() - 16, 1), themeColor(ColorToken::border));
    }

private:
    int bottomPadding_;
};

QWidget* railDivider(QWidget* parent, int bottomPadding) {
    return new RailDivider(parent, bottomPadding);
}

}  // namespace

// state and defaults are kept by reference and must outlive the rail. Null auth or defaults fall
// back to the shared ones, and null factories to the shared registry.
SidebarNavigationView::SidebarNavigationView(AppState& state, std::shared_ptr<AuthManager> auth, UserDefaults* defaults,
                                             QWidget* parent, ViewFactories* factories)
    : QWidget(parent),
      state_(state),
      auth_(auth ? std::move(auth) : AuthManager::shared()),
      defaults_(defaults ? *defaults : UserDefaults::standard()) {
    setFixedWidth(railWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 10, 0, 0);
    layout->setSpacing(0);

    assistant_ = new SidebarIconButton(QStringLiteral("sparkles"), QStringLiteral("Assistant"), this);
    connect(assistant_, &QAbstractButton::clicked, this, [this] {
        state_.setFlag(AppState::Flag::showSceneAIChat, !state_.flag(AppState::Flag::showSceneAIChat));
    });
    layout->addWidget(assistant_);
    layout->addWidget(railDivider(this, 8));

    sectionBox_ = new QWidget(this);
    auto* sections = new QVBoxLayout(sectionBox_);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(4);
    // Buttons are made even for sections that are hidden now, so a change of account can show one
    // without rebuilding the layout.
    for (SidebarSection section : allSidebarSections()) {
        const auto& info = sidebarSectionInfo(section);
        auto* button = new SidebarIconButton(info.symbol, info.label, sectionBox_);
        connect(button, &QAbstractButton::clicked, this, [this, section] { state_.selectionManager().toggleSection(section); });
        sections->addWidget(button);
        sectionButtons_[section] = button;
    }
    layout->addWidget(sectionBox_);
    layout->addStretch(1);

    help_ = new SidebarIconButton(QStringLiteral("questionmark"), QStringLiteral("Help"), this);
    help_->setToolTip(QStringLiteral("Keyboard Shortcuts (Ctrl+H)"));
    connect(help_, &QAbstractButton::clicked, this, [this] {
        state_.setFlag(AppState::Flag::showKeyboardShortcuts, !state_.flag(AppState::Flag::showKeyboardShortcuts));
    });
    layout->addWidget(help_);
    layout->addWidget(railDivider(this, 0));
    // The account button's slot, filled by the account views when they are registered.
    auto* account = new QWidget(this);
    account->setObjectName(QStringLiteral("accountSlot"));
    // 54 high: a 38-point button plus the margins of 8 above and below it. The space stays the
    // same when no factory is registered or the factory returns null.
    account->setFixedSize(48, 38 + 16);
    layout->addWidget(account);
    const ViewFactories& registry = factories ? *factories : ViewFactories::shared();
    if (const AccountViewFactory* make = registry.accountButton()) {
        auto* slotLayout = new QVBoxLayout(account);
        slotLayout->setContentsMargins(0, 8, 0, 8);
        accountButton_ = (*make)(state_, auth_, account);
        if (accountButton_)
            slotLayout->addWidget(accountButton_, 0, Qt::AlignHCenter);
    }

    connect(&state_, &AppState::changed, this, &SidebarNavigationView::refresh);
    // The state changes many times a second while a show plays: only a change of what the rail
    // shows repaints it (each repaint is a flush of the window).
    connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] {
        refresh();
        // The background and the dividers read the theme as they paint and have no setter that
        // would notice the change, so the rail asks for a repaint itself.
        update();
    });
    connect(&state_.selectionManager(), &SelectionManager::changed, this, &SidebarNavigationView::refresh);
    // This key decides, together with the signed-in user, whether the Test section shows.
    connect(&defaults_, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == QLatin1String(developerAccountKey))
            refresh();
    });
    // Signing in or out can change the result of isDeveloperAccount().
    connect(auth_.get(), &AuthManager::authStateChanged, this, &SidebarNavigationView::refresh);
    // Sets the first look. It has to come after the buttons are made, as refresh() uses assistant_
    // and help_ directly.
    refresh();
}

SidebarNavigationView::~SidebarNavigationView() = default;

// True when the signed-in user's e-mail equals the stored one exactly, letter case included. An
// unset or empty setting ends early, so it can't match a user with an empty e-mail.
bool SidebarNavigationView::isDeveloperAccount() const {
    const auto developer = defaults_.string(QLatin1String(developerAccountKey));
    if (!developer || developer->isEmpty())
        return false;
    const auto user = auth_->currentUser();
    return user && user->email && QString::fromStdString(*user->email) == *developer;
}

std::vector<SidebarSection> SidebarNavigationView::visibleSections() const {
    std::vector<SidebarSection> visible;
    const bool developer = isDeveloperAccount();
    for (SidebarSection section : allSidebarSections()) {
        if (sidebarSectionInfo(section).alwaysHiddenFromRail)
            continue;
        if (section == SidebarSection::semanticTest && !developer)
            continue;
        visible.push_back(section);
    }
    return visible;
}

// Null for a hidden section too. isHidden() looks at the button's own flag, so a section on the
// rail is found even before the window is on screen.
SidebarIconButton* SidebarNavigationView::sectionButton(SidebarSection section) const {
    auto it = sectionButtons_.find(section);
    return it != sectionButtons_.end() && !it->second->isHidden() ? it->second : nullptr;
}

void SidebarNavigationView::refresh() {
    const bool chatShown = state_.flag(AppState::Flag::showSceneAIChat);
    assistant_->setActive(chatShown);
    // The button stores its active colour, so it is passed again on each refresh to let a theme
    // change through.
    assistant_->setActiveColor(themeColor(ColorToken::accent));
    assistant_->setToolTip(chatShown ? QStringLiteral("Hide Assistant") : QStringLiteral("Open Assistant"));
    help_->setActive(state_.flag(AppState::Flag::showKeyboardShortcuts));
    help_->setActiveColor(themeColor(ColorToken::textSecondary));

    const auto visible = visibleSections();
    const bool noFixtures = state_.fixtures().empty();
    const auto& active = state_.selectionManager().activeSection();
    for (auto& [section, button] : sectionButtons_) {
        const bool shown = std::find(visible.begin(), visible.end(), section) != visible.end();
        button->setVisible(shown);
        const auto& info = sidebarSectionInfo(section);
        const bool dimmed = noFixtures && info.dimmedWithoutFixtures;
        button->setDimmed(dimmed);
        button->setActive(active == section);
        button->setActiveColor(themeColor(ColorToken::accent));
        // Only Scenes and Cues have the dimming flag in the table, so the second text is about
        // cues. Another dimmed section would need its own text here.
        if (dimmed)
            button->setToolTip(QStringLiteral("Add fixtures first to ") +
                               (section == SidebarSection::scenes ? QStringLiteral("create scenes")
                                                                  : QStringLiteral("create cues")));
        else
            button->setToolTip(info.label);
    }
}

// Idle buttons paint no background of their own, so this fill shows around their icons.
void SidebarNavigationView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), themeColor(ColorToken::background));
}

}  // namespace velumbra
