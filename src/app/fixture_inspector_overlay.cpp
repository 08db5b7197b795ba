/*
 * Builds and paints the panel for the selected fixtures: a header with title, manual button and
 * close button above an inspector widget. The inspector comes from a registered factory or,
 * without one, is a colour wheel with per-fixture sections beneath it. Wheel moves become an RGB
 * colour that is written to the selected fixtures through a context of the wheel's own. The
 * selection held by AppState ties the parts together: the close button changes it and the wheel
 * inspector listens to it. The frame itself listens only for theme changes, so refresh() has to be
 * called after the selection changes.
 */
#include "app/fixture_inspector_overlay.h"

#include "ui/icons.h"
#include "ui/plain_button.h"
#include "ui/theme.h"
#include "ui/view_factories.h"
#include "dmx/engine/apply_color_to_fixtures.h"
#include "dmx/engine/dmx_application_context.h"
#include "fixtures/library/fixture_manager.h"
#include "model/ui/color_wheel_view.h"
#include "state/app_state.h"
#include "state/selection_manager.h"

#include <QAbstractButton>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velumbra {

namespace {

// The round close button: "xmark" on the control fill.
class CloseButton : public QAbstractButton {
public:
    explicit CloseButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(28, 28);
        setToolTip(QStringLiteral("Close Inspector"));
        setAccessibleName(QStringLiteral("Close Inspector"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    // Theme colours are looked up on each paint, so a repaint is enough to follow an appearance
    // change. The 12-pixel symbol is centred in the 28-pixel button: 8 + 12 + 8.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath circle;
        circle.addEllipse(QRectF(rect()));
        painter.fillPath(circle, themeColor(ColorToken::surfaceTertiary));
        Icons::paint(painter, QStringLiteral("xmark"), QRectF(8, 8, 12, 12), themeColor(ColorToken::textSecondary));
    }
};

// The colour of the selected fixtures and, for a single fixture, the sections other views
// register (its place on the stage), until the full inspector registers itself.
// The wheel's writes: the state's own context, but pausing no program (the wheel colours over
// it). Each waiting write keeps it, so a colour chosen while a relaunch's look comes back acts
// though the inspector has closed by then.
class WheelWrites final : public DMXApplicationContext, public std::enable_shared_from_this<WheelWrites> {
public:
    explicit WheelWrites(AppState& state) : state_(state) {}
    std::shared_ptr<const FixtureProfile> profileFor(const PatchedFixture& fixture) const override {
        return state_.fixtureManager().effectiveProfile(fixture);
    }
    void pauseScenePlaybackIfControlling(const PatchedFixture&) override {}
    DMXStateManager* dmxStateManager() const override { return &state_.dmxStateManager(); }
    void actOnStage(std::function<void()> act) override {
        // shared_from_this() needs this object to be owned by a shared_ptr already, otherwise it
        // throws. The AppState is held only by reference, so it must outlive each waiting write.
        state_.dmxApplicationContext().actOnStage([keep = shared_from_this(), act = std::move(act)] { act(); });
    }

private:
    AppState& state_;
};

// The wheel only writes: nothing here sets it from the colour the fixtures have now.
class ColorWheelInspector : public QWidget {
public:
    ColorWheelInspector(AppState& state, const ViewFactories& factories, QWidget* parent)
        : QWidget(parent), state_(state), factories_(factories) {
        auto* scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(scroll);
        auto* body = new QWidget(scroll);
        body->setAutoFillBackground(false);
        scroll->viewport()->setAutoFillBackground(false);
        auto* layout = new QVBoxLayout(body);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->setSpacing(16);
        wheel_ = new ColorWheelView(200.0, 24.0, body);
        layout->addWidget(wheel_, 0, Qt::AlignHCenter);
        sections_ = new QVBoxLayout;
        sections_->setContentsMargins(0, 0, 0, 0);
        sections_->setSpacing(16);
        layout->addLayout(sections_);
        // Takes up the spare height, so the wheel and sections stay at the top.
        layout->addStretch(1);
        scroll->setWidget(body);
        connect(wheel_, &ColorWheelView::hueChanged, this, [this] { apply(); });
        connect(wheel_, &ColorWheelView::saturationChanged, this, [this] { apply(); });
        connect(&state_.selectionManager(), &SelectionManager::changed, this, [this] { rebuildSections(); });
        // The signal reports only later changes, so a selection that already exists is read once
        // here.
        rebuildSections();
    }

private:
    // Swaps the sections under the wheel when the single selected fixture changes. None or several
    // selected both count as no single fixture, so going from two to three fixtures changes
    // nothing, while going from one to two removes the sections.
    void rebuildSections() {
        const auto selected = state_.selectionManager().selectedFixtureIds();
        std::optional<std::string> single;
        if (selected.size() == 1)
            single = *selected.begin();
        // Keeps the existing section widgets, and whatever state they hold, when the signal comes
        // without a change of the single fixture.
        if (single == shownFixture_)
            return;
        shownFixture_ = single;
        // deleteLater() waits for the event loop, so a section whose own handler changed the
        // selection is not destroyed while still running. The pointer is null if the section has
        // already been destroyed elsewhere.
        for (auto& section : shownSections_)
            if (section)
                section->deleteLater();
        shownSections_.clear();
        if (!single)
            return;
        // Sections appear in the order of the factory list. A factory may return null to offer
        // nothing for this fixture.
        for (const auto& factory : factories_.fixtureSections())
            if (QWidget* section = factory(state_, *single, this)) {
                sections_->addWidget(section);
                shownSections_.emplace_back(section);
            }
    }

    // Turns the wheel position into a colour at full HSV value, so only hue and saturation vary:
    // hue 0 with saturation 1 gives 255, 0, 0, and saturation 0 gives white whatever the hue.
    // QColor expects both between 0 and 1.
    void apply() {
        const QColor color = QColor::fromHsvF(float(wheel_->hue()), float(wheel_->saturation()), 1.0f);
        std::vector<PatchedFixture*> fixtures;
        for (const auto& fixture : state_.selectedFixtures())
            fixtures.push_back(fixture.get());
        applyColorToFixtures(fixtures,
                             RGBColor{std::uint8_t(color.red()), std::uint8_t(color.green()), std::uint8_t(color.blue())},
                             *writes_, 1.0f);
    }

    AppState& state_;
    // Must stay declared after state_, which its initialiser uses: members are initialised in
    // declaration order.
    std::shared_ptr<WheelWrites> writes_ = std::make_shared<WheelWrites>(state_);
    const ViewFactories& factories_;
    ColorWheelView* wheel_ = nullptr;
    QVBoxLayout* sections_ = nullptr;
    // The fixture whose sections are showing; empty when none or several are selected.
    std::optional<std::string> shownFixture_;
    std::vector<QPointer<QWidget>> shownSections_;
};

}  // namespace

FixtureInspectorOverlay::FixtureInspectorOverlay(AppState& state, ViewFactories& factories, QWidget* parent)
    : QWidget(parent), state_(state), factories_(factories) {
    setFixedWidth(panelWidth);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, int(0.28 * 255)));
    shadow->setBlurRadius(28);  // twice the radius: Qt blurs by diameter
    shadow->setOffset(6, 0);
    setGraphicsEffect(shadow);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 1, 0);  // the trailing edge line
    layout->setSpacing(0);

    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("inspectorHeader"));
    auto* headerLayout = new QHBoxLayout(header_);
    headerLayout->setContentsMargins(12, 8, 12, 8);
    title_ = new QLabel(header_);
    QFont font = title_->font();
    font.setPixelSize(14);
    font.setWeight(QFont::DemiBold);
    title_->setFont(font);
    headerLayout->addWidget(title_);
    headerLayout->addStretch(1);
    auto* manual = new PlainButton(QString(), QStringLiteral("doc.text"), ColorToken::textTertiary, FontToken::body, header_);
    manual->setSymbolSize(14);
    manual->setToolTip(QStringLiteral("View Manual"));
    manual->setAccessibleName(QStringLiteral("View Manual"));
    manual_ = manual;
    // Checks the selection, viewer and profile again at click time, because any of them may have
    // changed since refresh() last set the button's visibility.
    connect(manual_, &QAbstractButton::clicked, this, [this] {
        const auto* factory = factories_.manualViewer();
        const auto fixtures = state_.selectedFixtures();
        if (fixtures.size() != 1 || !factory)
            return;
        if (const auto profile = state_.fixtureManager().profile(*fixtures.front()); profile && profile->pdfStoragePath)
            (*factory)(*profile, window());
    });
    headerLayout->addWidget(manual_);
    close_ = new CloseButton(header_);
    // Closing goes through the selection rather than hiding the panel here.
    connect(close_, &QAbstractButton::clicked, this, [this] { state_.selectionManager().selectFixture(std::nullopt, false); });
    headerLayout->addWidget(close_);
    layout->addWidget(header_);

    auto* divider = new QWidget(this);
    divider->setObjectName(QStringLiteral("inspectorDivider"));
    divider->setFixedHeight(1);
    layout->addWidget(divider);

    // The choice is made once, at construction: an inspector registered later does not replace the
    // one in this panel.
    if (const auto* factory = factories.fixtureInspector())
        inspector_ = (*factory)(state_, this);
    else
        inspector_ = new ColorWheelInspector(state_, factories, this);
    // A registered factory may return null; the stretch then keeps the header at the top.
    if (inspector_)
        layout->addWidget(inspector_, 1);
    else
        layout->addStretch(1);
    connect(&Theme::shared(), &Theme::appearanceChanged, this, &FixtureInspectorOverlay::refresh);
    refresh();
}

// Zero takes the plural form too: 0 gives "0 Fixtures", 3 gives "3 Fixtures".
QString FixtureInspectorOverlay::titleFor(std::size_t selectedCount) {
    return selectedCount == 1 ? QStringLiteral("Fixture Inspector") : QStringLiteral("%1 Fixtures").arg(selectedCount);
}

QString FixtureInspectorOverlay::title() const {
    return title_->text();
}

void FixtureInspectorOverlay::refresh() {
    const auto selected = state_.selectionManager().selectedFixtureIds();
    title_->setText(titleFor(selected.size()));
    // A registered inspector carries its own manual button in its header.
    bool hasManual = false;
    // The manual button needs exactly one selected fixture, a registered viewer, no registered
    // inspector, and a profile with a stored PDF path. If any of these is missing, hasManual stays
    // false.
    if (const auto fixtures = state_.selectedFixtures();
        fixtures.size() == 1 && factories_.manualViewer() && !factories_.fixtureInspector())
        if (const auto profile = state_.fixtureManager().profile(*fixtures.front()))
            hasManual = profile->pdfStoragePath.has_value();
    manual_->setVisible(hasManual);
    // QLabel draws its text in the WindowText colour, which is set again here because refresh()
    // also runs on a theme change.
    QPalette palette = title_->palette();
    palette.setColor(QPalette::WindowText, themeColor(ColorToken::textPrimary));
    title_->setPalette(palette);
    update();
}

// Later fills cover earlier ones: the surface, then the header band, then the two lines.
void FixtureInspectorOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), themeColor(ColorToken::surface));
    painter.fillRect(header_->geometry(), themeColor(ColorToken::surfaceSecondary));
    // QRect::bottom() is the last row inside the header, so + 1 is the row of the divider widget.
    // The width of 359 stops short of the trailing line.
    painter.fillRect(QRect(0, header_->geometry().bottom() + 1, panelWidth - 1, 1), themeColor(ColorToken::divider));
    // Column 359 is the one the layout's right margin of 1 keeps free of child widgets, which
    // would otherwise paint over this line.
    painter.fillRect(QRect(panelWidth - 1, 0, 1, height()), themeColor(ColorToken::divider));
}

}  // namespace velumbra
