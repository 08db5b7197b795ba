/*
 * Builds and drives the panel that tries out one fixture profile: the user picks preset scenarios,
 * sets custom values or generates a step sequence, and the result is written to a virtual fixture.
 * The frame on top and the content under the tabs are torn down and built anew, not patched. Input
 * lands in selectedScenarioNames_, custom_ or sequence_; presets and custom values go through
 * runTest, which resolves them, fills result_ and writes the fixture. Playback circles through
 * applyStep, scheduleNext and advancePlayback, with a non-zero playbackTimer_ marking it as
 * running. The fixture itself lives in the shared SemanticTestState, whose changed signal comes
 * back to testStateChanged.
 */
#include "show/programs/ui/semantic_test_detail_view.h"

#include "fixtures/library/fixture_manager.h"
#include "model/named_colors.h"
#include "stage/layout/layout_coordinator.h"
#include "state/app_state_stage.h"
#include "show/programs/ui/semantic_test_widgets.h"
#include "state/app_state.h"
#include "state/navigation.h"
#include "state/selection_manager.h"
#include "state/semantic_test_state.h"
#include "ui/brand_palette.h"
#include "ui/icons.h"
#include "ui/plain_button.h"
#include "ui/segmented_control.h"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>

namespace velumbra {

namespace {

// Reads the bytes as UTF-8, which is what QString::fromStdString expects, so profile and mode
// names with accents survive the trip into labels.
QString detailText(const std::string& text) { return QString::fromStdString(text); }

// A plain background band. The colour token is kept and looked up in paintEvent, so a repaint
// takes whatever themeColor returns at that moment instead of a colour fixed at construction.
class DetailStrip : public QWidget {
public:
    DetailStrip(ColorToken fill, QWidget* parent) : QWidget(parent), fill_(fill) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), themeColor(fill_)); }

private:
    ColorToken fill_;
};

// The header's round close button.
class DetailCloseButton : public QAbstractButton {
public:
    // No Q_OBJECT is needed in these local buttons: they add no signals or slots, and callers
    // connect to the clicked signal inherited from QAbstractButton.
    explicit DetailCloseButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QObject::tr("Close"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(themeColor(ColorToken::surfaceTertiary));
        p.drawEllipse(QRectF(rect()));
        // The glyph is centred by hand: 8 px of margin, 12 px of symbol and 8 px of margin add up
        // to the fixed 28 px. A change to the button's size has to change this rectangle too.
        Icons::paint(p, QStringLiteral("xmark"), QRectF(8, 8, 12, 12), themeColor(ColorToken::textSecondary));
    }
};

// The accent-filled button of the custom and sequence tabs.
class DetailFilledButton : public QAbstractButton {
public:
    DetailFilledButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        setFont(semanticTestFont(12, QFont::DemiBold));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Leaves 12 px left and right of the text and 8 px above and below. The height counts as fixed
    // because of the size policy, while the width is free to grow with the row.
    QSize sizeHint() const override { return QSize(fontMetrics().horizontalAdvance(text()) + 24, fontMetrics().height() + 16); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(themeColor(ColorToken::accent));
        p.drawRoundedRect(QRectF(rect()), 6, 6);
        p.setPen(Qt::white);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

// Creates a child widget with a vertical layout and hands back both: the widget as the return
// value, the layout through the `column` reference. The widget owns the layout, so callers use the
// pointer just while filling it.
QWidget* detailColumn(QWidget* parent, QVBoxLayout*& column, int spacing, QMargins margins) {
    auto* host = new QWidget(parent);
    column = new QVBoxLayout(host);
    column->setContentsMargins(margins);
    column->setSpacing(spacing);
    return host;
}

// Fills a combo whose entries show a title and carry a separate value as item data, so handlers
// read itemData and never parse the visible text. Callers connect to activated, which Qt emits for
// a user's choice and not for setCurrentIndex.
QComboBox* detailPicker(const std::vector<std::pair<QString, std::string>>& items, const std::string& current, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setFont(semanticTestFont(11));
    for (const auto& [title, value] : items)
        combo->addItem(title, detailText(value));
    // findData gives -1 for a value that is not among the items, and setCurrentIndex(-1) then
    // leaves the combo with nothing selected instead of falling back to the first entry.
    const int index = combo->findData(detailText(current));
    combo->setCurrentIndex(index);
    return combo;
}

// Pairs for detailPicker in which the shown title and the stored value are the same word,
// untranslated.
std::vector<std::pair<QString, std::string>> detailVerbatimItems(const std::vector<std::string>& words) {
    std::vector<std::pair<QString, std::string>> items;
    for (const auto& word : words)
        items.emplace_back(detailText(word), word);
    return items;
}

QColor detailDotColor(const RGBColor& c) { return QColor(c.r, c.g, c.b); }

}  // namespace

// Lays out three parts from top to bottom: the frame host, the tab row and the scrolled content.
// The tab row sits outside the other two, so the segmented control survives rebuildFrame and
// refreshContent, and setSelectedTab can find it by its object name.
SemanticTestDetailView::SemanticTestDetailView(AppState& state, std::string profileId, SemanticTestState& testState,
                                               QWidget* parent)
    : QWidget(parent), state_(state), testState_(testState), profileId_(std::move(profileId)) {
    setObjectName(QStringLiteral("semanticTestDetail"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    frameHost_ = new QWidget(this);
    frame_ = new QVBoxLayout(frameHost_);
    frame_->setContentsMargins(0, 0, 0, 0);
    frame_->setSpacing(0);
    column->addWidget(frameHost_);

    auto* tabsRow = new QWidget(this);
    auto* tabsLayout = new QHBoxLayout(tabsRow);
    tabsLayout->setContentsMargins(12, 8, 12, 8);
    auto* tabs = new SegmentedControl({tr("Presets"), tr("Custom"), tr("Sequences")}, tabsRow);
    tabs->setObjectName(QStringLiteral("semanticTestTabs"));
    tabsLayout->addWidget(tabs, 1);
    connect(tabs, &SegmentedControl::segmentRequested, this, [this, tabs](int index) {
        tabs->setCurrentIndex(index);
        setSelectedTab(index);
    });
    column->addWidget(tabsRow);
    column->addWidget(new Divider(this));

    auto* scroll = new QScrollArea(this);
    // The content takes the viewport's width, and there is no horizontal bar to reach anything
    // wider, so rows have to fit the panel. Keeping the vertical bar on at all times stops the
    // width from jumping when a rebuild changes the content's height.
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->viewport()->setAutoFillBackground(false);
    auto* scrolled = new QWidget(scroll);
    content_ = new QVBoxLayout(scrolled);
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(0);
    scroll->setWidget(scrolled);
    column->addWidget(scroll, 1);

    // A change of the test state rebuilds the frame alone, whereas changed profiles rebuild both
    // halves, since presets, custom sections and offered sequences are derived from the profile.
    // With `this` as receiver or context, Qt drops both connections when the view goes.
    connect(&testState_, &SemanticTestState::changed, this, &SemanticTestDetailView::testStateChanged);
    connect(&state_.fixtureManager(), &FixtureManager::profilesChanged, this, [this] {
        rebuildFrame();
        refreshContent();
    });
    // The first build comes last in the constructor because rebuildFrame and refreshContent need
    // frame_ and content_ to exist.
    rebuildFrame();
    refreshContent();
}

// Playback must not outlive the panel: the step task is cancelled here (its context is this
// view too, so it could not run afterwards anyway).
SemanticTestDetailView::~SemanticTestDetailView() { stopPlayback(); }

void SemanticTestDetailView::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), themeColor(ColorToken::surface)); }

// Looks the profile up by id on each call, so an edited or removed profile is noticed. The pointer
// leads into the manager's own collection: use it at once and don't keep it across a profile
// change. Null means the id is unknown.
const FixtureProfile* SemanticTestDetailView::baseProfile() const {
    const auto& profiles = state_.fixtureManager().profiles();
    const auto found = profiles.find(profileId_);
    return found == profiles.end() ? nullptr : &found->second;
}

// The profile as the test sees it, with the mode selected in the test state applied. It is a fresh
// value, so callers may hold it while the manager's data changes. Empty when the id is unknown, a
// case each caller has to handle.
std::optional<FixtureProfile> SemanticTestDetailView::profile() const {
    const FixtureProfile* base = baseProfile();
    if (!base)
        return std::nullopt;
    return base->applyingMode(testState_.selectedModeId());
}

void SemanticTestDetailView::testStateChanged() {
    // A new virtual fixture (another profile chosen, or the test ended) ends playback.
    if (playbackTimer_ && testState_.virtualFixture().get() != playbackFixture_)
        stopPlayback();
    // The queued call looks at everything again, because between posting and running a new test
    // may have begun or another panel may have been opened. Without the check on the open panel's
    // type, close would shut whatever has taken this view's place. As `this` is the context
    // object, Qt discards the call if the view is destroyed first.
    if (!testState_.virtualFixture()) {
        // The test ended (the bridge's deactivate, say): its panel goes with it. Later, since
        // closing the panel destroys this view.
        QMetaObject::invokeMethod(
            this,
            [this] {
                const auto& open = state_.selectionManager().activeLevelTwo();
                if (!testState_.virtualFixture() && open &&
                    std::holds_alternative<LevelTwoContent::SemanticTestDetail>(open->value))
                    close();
            },
            Qt::QueuedConnection);
    }
    // The frame shows position and mode from the test state, so it follows each change signal. The
    // tab content is left alone here, which keeps an open picker or a slider being dragged in
    // place.
    rebuildFrame();
}

// ---- frame

QString SemanticTestDetailView::titleText() const {
    const FixtureProfile* base = baseProfile();
    return base ? detailText(base->name) : tr("Unknown");
}

// Takes the channel count from the profile with its mode applied, so the number follows the mode:
// a mode with 16 channels gives "16ch " and then the manufacturer. Empty for an unknown profile.
QString SemanticTestDetailView::subtitleText() const {
    const auto p = profile();
    if (!p)
        return {};
    return detailText(fmt::format("{}ch {}", static_cast<long long>(p->channelCount), p->manufacturer));
}

// Label and on/off state for the six chips, in display order. Five flags come from the derived
// capabilities; zoom is found by searching the channels for one of type zoom.
std::vector<std::pair<QString, bool>> SemanticTestDetailView::capabilityChips() const {
    const auto p = profile();
    if (!p)
        return {};
    const FixtureCapabilities c = p->capabilities();
    const auto& channels = p->channels();
    const bool zoom = std::any_of(channels.begin(), channels.end(), [](const auto& ch) { return ch.type == ChannelType::zoom; });
    return {{tr("Motion"), c.hasMotion},
            {tr("Color"), c.colorMode != FixtureCapabilities::ColorMode::none},
            {tr("Dimmer"), c.hasDimmer},
            {tr("Strobe"), c.hasStrobe},
            {tr("Laser"), c.hasLaserPatterns},
            {tr("Zoom"), zoom}};
}

QString SemanticTestDetailView::positionText() const {
    const FixturePosition& p = testState_.localPosition();
    return detailText(fmt::format("x: {:.2f}  y: {:.2f}  h: {:.1f}m  {}", p.x, p.y, p.height, p.isOverhead ? "overhead" : "floor"));
}

// Empties the frame and builds it again from the current profile and test state. Each entry of
// frame_ is a widget, so removing the item's widget takes its inner layouts and labels along.
void SemanticTestDetailView::rebuildFrame() {
    while (QLayoutItem* item = frame_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Deletion is deferred because the rebuild can be triggered from a signal of a widget
            // inside this frame, such as the mode picker, which must live until its handler
            // returns. Hiding it right away keeps old and new rows from being visible together
            // until then.
            w->hide();
            w->deleteLater();
        }
        // takeAt passes ownership of the layout item to the caller, and deleting the item does not
        // delete its widget; hence the two separate steps.
        delete item;
    }
    // Both forms are needed: the base profile holds the list of modes to choose from, while the
    // chips and the subtitle describe the profile with the chosen mode applied.
    const FixtureProfile* base = baseProfile();
    const auto p = profile();

    auto* header = new DetailStrip(ColorToken::surfaceSecondary, frameHost_);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 8, 12, 8);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new ThemedLabel(titleText(), FontToken::headline, ColorToken::textPrimary, header);
    title->setObjectName(QStringLiteral("title"));
    titles->addWidget(title);
    if (p) {
        auto* subtitle = semanticTestLabel(subtitleText(), 10, ColorToken::textSecondary, header);
        subtitle->setObjectName(QStringLiteral("subtitle"));
        titles->addWidget(subtitle);
    }
    headerRow->addLayout(titles, 1);
    auto* closeButton = new DetailCloseButton(header);
    closeButton->setObjectName(QStringLiteral("semanticTestClose"));
    connect(closeButton, &QAbstractButton::clicked, this, &SemanticTestDetailView::close);
    headerRow->addWidget(closeButton);
    frame_->addWidget(header);
    frame_->addWidget(new Divider(frameHost_));

    // A picker with a single entry would offer no choice, so the row appears from two modes
    // upwards. A profile without a mode list skips it as well.
    if (base && base->modes && base->modes->size() > 1) {
        auto* modeRow = new QWidget(frameHost_);
        auto* row = new QHBoxLayout(modeRow);
        row->setContentsMargins(12, 6, 12, 6);
        row->addWidget(semanticTestLabel(tr("Mode"), 11, ColorToken::textSecondary, modeRow));
        std::vector<std::pair<QString, std::string>> items;
        for (const auto& mode : *base->modes)
            items.emplace_back(detailText(fmt::format("{} ({}ch)", mode.name, static_cast<long long>(mode.channelCount))), mode.id);
        // With no mode selected the fallback is an empty id, which matches no ordinary entry and
        // leaves the picker blank. Entries read like "Extended (16ch)" and carry the mode's id as
        // data.
        auto* modes = detailPicker(items, testState_.selectedModeId().value_or(std::string()), modeRow);
        modes->setObjectName(QStringLiteral("semanticTestMode"));
        // The id is copied out of the combo before selectMode runs, since that call may lead to a
        // frame rebuild that retires this very combo.
        connect(modes, &QComboBox::activated, this,
                [this, modes](int index) { selectMode(modes->itemData(index).toString().toStdString()); });
        row->addWidget(modes, 1);
        frame_->addWidget(modeRow);
        frame_->addWidget(new Divider(frameHost_));
    }

    if (p) {
        auto* strip = new QWidget(frameHost_);
        auto* row = new QHBoxLayout(strip);
        row->setContentsMargins(12, 5, 12, 5);
        row->setSpacing(8);
        for (const auto& [label, on] : capabilityChips()) {
            auto* chip = semanticTestLabel(label, 9, on ? ColorToken::accent : ColorToken::textTertiary, strip, QFont::Medium);
            chip->setObjectName(on ? QStringLiteral("chipOn") : QStringLiteral("chipOff"));
            // An absent capability stays visible but faded to 40 percent, so the chips keep their
            // places from profile to profile. The effect is created per chip because a
            // QGraphicsEffect can serve one widget at a time, and setGraphicsEffect gives its
            // ownership to the chip.
            if (!on) {
                auto* faded = new QGraphicsOpacityEffect(chip);
                faded->setOpacity(0.4);
                chip->setGraphicsEffect(faded);
            }
            row->addWidget(chip);
        }
        row->addStretch();
        frame_->addWidget(strip);
        frame_->addWidget(new Divider(frameHost_));
    }

    auto* readout = new DetailStrip(ColorToken::surface, frameHost_);
    auto* readoutRow = new QHBoxLayout(readout);
    readoutRow->setContentsMargins(12, 6, 12, 6);
    readoutRow->setSpacing(12);
    const FixturePosition& position = testState_.localPosition();
    // The last entry has no symbol: a null name makes the loop below add the text alone.
    // Coordinates have two decimals, the height one.
    const std::pair<const char*, std::string> parts[] = {
        {"arrow.left.and.right", fmt::format("x: {:.2f}", position.x)},
        {"arrow.up.and.down", fmt::format("y: {:.2f}", position.y)},
        {"arrow.up", fmt::format("h: {:.1f}m", position.height)},
        {nullptr, position.isOverhead ? "overhead" : "floor"}};
    for (const auto& [symbol, text] : parts) {
        auto* part = new QHBoxLayout;
        part->setSpacing(3);
        if (symbol)
            part->addWidget(new SymbolView(QString::fromLatin1(symbol), 10, ColorToken::textSecondary, readout));
        part->addWidget(semanticTestLabel(detailText(text), 10, ColorToken::textSecondary, readout, QFont::Normal, true));
        readoutRow->addLayout(part);
    }
    readoutRow->addStretch();
    frame_->addWidget(readout);
    frame_->addWidget(new Divider(frameHost_));
}

// Clears the selection's level-two content, which is how the panel goes away. The view does not
// delete itself, but it may be gone once this has taken effect, so callers should do nothing with
// it afterwards.
void SemanticTestDetailView::close() { state_.selectionManager().setActiveLevelTwo(std::nullopt); }

// Stores the mode in the test state, copies it to the virtual fixture if there is one and then
// pushes the fixture to the visualization, in that order, so the push already carries the new
// mode. The result and the chosen scenarios go because they were worked out for the previous
// mode's channels.
void SemanticTestDetailView::selectMode(const std::string& modeId) {
    testState_.setSelectedModeId(modeId);
    if (const auto& fixture = testState_.virtualFixture())
        fixture->setSelectedModeId(modeId);
    testState_.pushVirtualFixtureToVisualization(state_);
    result_.reset();
    selectedScenarioNames_.clear();
    refreshContent();
}

// Switches tabs for clicks and for callers from outside alike; the control's index is set here as
// well so that it agrees with selectedTab_ when the call did not come from a click.
void SemanticTestDetailView::setSelectedTab(int tab) {
    selectedTab_ = tab;
    if (auto* tabs = findChild<SegmentedControl*>(QStringLiteral("semanticTestTabs")))
        tabs->setCurrentIndex(tab);
    refreshContent();
}

// Rebuilds the content of the current tab from the stored state. Selections and inputs live in
// members, not in the widgets, so they outlast the rebuild. Handlers of widgets inside the content
// call this, which is why the old ones are hidden now and deleted later.
void SemanticTestDetailView::refreshContent() {
    while (QLayoutItem* item = content_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // These are plain pointers into the widgets just retired, so they are cleared before a tab is
    // built. The builder refills those of its own tab; the rest stay empty or null, which is how
    // stepRowButton and scenarioRow report a row that is not on show.
    scenarioRows_.clear();
    stepRows_.clear();
    applyButton_ = playButton_ = generateButton_ = addColorButton_ = runCustomButton_ = nullptr;
    resultLines_.clear();
    QWidget* host = content_->parentWidget();
    if (selectedTab_ == 0)
        content_->addWidget(buildPresetsTab(host));
    else if (selectedTab_ == 1)
        content_->addWidget(buildCustomTab(host));
    else
        content_->addWidget(buildSequencesTab(host));
    // Presets and custom runs share one result, shown below either tab. It is kept while the
    // sequences tab is open and reappears on the way back.
    if (selectedTab_ != 2 && result_)
        content_->addWidget(buildResultSection(*result_, host));
    content_->addStretch();
}

// ---- presets

std::vector<SemanticTestScenario> SemanticTestDetailView::catalogue() const {
    // Derived anew from the profile with its mode applied, so a change of mode can change which
    // scenarios are offered. An unknown profile yields an empty list, and the presets tab then
    // shows its notice.
    const auto p = profile();
    return p ? SemanticTestScenario::catalogue(*p) : std::vector<SemanticTestScenario>();
}

// Lists the scenarios under a heading per category, marking the chosen ones. Nothing is cached:
// the list and the marks are worked out again at each rebuild from the catalogue and
// selectedScenarioNames_.
QWidget* SemanticTestDetailView::buildPresetsTab(QWidget* parent) {
    QVBoxLayout* column = nullptr;
    QWidget* host = detailColumn(parent, column, 0, QMargins(0, 0, 0, 8));
    const auto scenarios = catalogue();
    if (scenarios.empty()) {
        auto* empty = semanticTestLabel(tr("No applicable presets for this fixture"), 12, ColorToken::textSecondary, host);
        empty->setContentsMargins(12, 12, 12, 12);
        column->addWidget(empty);
        return host;
    }
    const auto groups = SemanticTestScenario::groupedByCategory(scenarios);
    // Walks the full category list instead of the grouped map, so the headings follow the order of
    // allScenarioCategories; a category without scenarios gets no heading.
    for (ScenarioCategory category : allScenarioCategories()) {
        const auto group = groups.find(category);
        if (group == groups.end())
            continue;
        auto* heading = semanticTestLabel(detailText(std::string(rawValue(category))), 10, ColorToken::textSecondary, host,
                                          QFont::DemiBold);
        heading->setContentsMargins(12, 10, 12, 4);
        column->addWidget(heading);
        for (const SemanticTestScenario& s : group->second) {
            // The selection maps a category to one scenario name, so at most one name can be
            // chosen in each category, while choices in different categories stand side by side.
            const auto chosen = selectedScenarioNames_.find(category);
            const bool selected = chosen != selectedScenarioNames_.end() && chosen->second == s.name;
            auto* row = new SemanticTestRow(host);
            row->content()->setContentsMargins(12, 6, 12, 6);
            row->setObjectName(detailText(s.name));
            row->content()->addWidget(semanticTestLabel(detailText(s.name), 12, ColorToken::textPrimary, row), 1);
            row->content()->addWidget(new SymbolView(selected ? QStringLiteral("checkmark") : QStringLiteral("play.fill"), 9,
                                                     selected ? ColorToken::accent : ColorToken::textSecondary, row));
            row->setSelected(selected);
            // Comes after the labels and the symbol have been added, as in the other two row
            // lists, so the row's children are in place when it runs.
            row->passClicksThrough();
            // The scenario is captured by value: the grouped list is local to this method and gone
            // by the time the row is clicked.
            connect(row, &QAbstractButton::clicked, this, [this, s] { toggleScenario(s); });
            column->addWidget(row);
            scenarioRows_[s.name] = row;
        }
    }
    return host;
}

// Null for a name that is not listed, and for any name while another tab is open, since
// refreshContent empties the map.
SemanticTestRow* SemanticTestDetailView::scenarioRow(const std::string& name) const {
    const auto found = scenarioRows_.find(name);
    return found == scenarioRows_.end() ? nullptr : found->second;
}

void SemanticTestDetailView::toggleScenario(const SemanticTestScenario& scenario) {
    // The qualification is required: inside the class the plain name would find this method and
    // not the free function that edits the selection map. Each toggle then runs the whole
    // remaining selection again, not just the scenario clicked.
    velumbra::toggleScenario(selectedScenarioNames_, scenario);
    runSelectedScenarios();
}

void SemanticTestDetailView::runSelectedScenarios() {
    // The chosen scenarios are merged into one set of slot values and one label, so several
    // categories go out as a single run. Names are looked up against the current catalogue.
    const MergedScenarios merged = mergeSelectedScenarios(catalogue(), selectedScenarioNames_);
    if (!merged.names.empty()) {
        runTest(merged.values, merged.label());
        return;
    }
    // With nothing chosen there is no run to show. The stored values are replaced with empty ones
    // before the defaults are applied again, and the refresh removes the result section along with
    // its apply button.
    result_.reset();
    lastRunLabel_.clear();
    testState_.setLastRunSlotValues(StepSlotValues());
    testState_.reapplyDefaults(state_);
    refreshContent();
}

// ---- custom test and the run

QWidget* SemanticTestDetailView::buildCustomTab(QWidget* parent) {
    QVBoxLayout* column = nullptr;
    QWidget* host = detailColumn(parent, column, 12, QMargins(12, 12, 12, 12));
    // The sections follow the profile: aim needs motion, zoom a zoom channel, pattern laser
    // patterns, and color just a known profile. With an unknown profile the run button stands
    // alone.
    const auto p = profile();
    const bool showAim = p && p->capabilities().hasMotion;
    const bool showColor = p.has_value();
    const bool showZoom = p && std::any_of(p->channels().begin(), p->channels().end(),
                                           [](const auto& ch) { return ch.type == ChannelType::zoom; });
    const bool showPattern = p && p->capabilities().hasLaserPatterns;

    // Adds a headed block to the column and returns it with its layout, so each section places its
    // own controls inside. The block is the parent to use for those controls.
    const auto section = [&](const QString& heading) {
        QVBoxLayout* inner = nullptr;
        QWidget* block = detailColumn(host, inner, 4, QMargins());
        inner->addWidget(semanticTestLabel(heading, 10, ColorToken::textSecondary, block, QFont::DemiBold));
        column->addWidget(block);
        return std::pair(block, inner);
    };
    // Builds a mode switch that writes the chosen index to `target` and rebuilds the tab, because
    // each mode shows different inputs. The handler outlives this method, so it captures the
    // pointer by value; that pointer must lead to a member such as custom_.aimMode, never to a
    // local.
    const auto modeControl = [&](QWidget* block, const QStringList& segments, int current, int* target) {
        auto* control = new SegmentedControl(segments, block);
        control->setCurrentIndex(current);
        connect(control, &SegmentedControl::segmentRequested, this, [this, target](int index) {
            *target = index;
            refreshContent();
        });
        return control;
    };
    if (showAim) {
        auto [block, inner] = section(tr("AIM"));
        auto* mode = modeControl(block, {tr("None"), tr("Preset"), tr("Coordinates")}, custom_.aimMode, &custom_.aimMode);
        mode->setObjectName(QStringLiteral("aimMode"));
        inner->addWidget(mode);
        // Mode 1 shows the preset picker, mode 2 the three coordinate sliders, and 0 nothing more.
        // Values of the mode not shown stay in custom_, so switching back finds them unchanged.
        if (custom_.aimMode == 1) {
            auto* presets = detailPicker(detailVerbatimItems(allPresetNames()), custom_.preset, block);
            connect(presets, &QComboBox::activated, this,
                    [this, presets](int i) { custom_.preset = presets->itemData(i).toString().toStdString(); });
            inner->addWidget(presets);
        } else if (custom_.aimMode == 2) {
            // The sliders write straight to custom_ without a refresh: a rebuild in mid-drag would
            // replace the slider under the pointer. X and Y run from 0 to 1, the height from 0 to
            // 5.
            inner->addWidget(new SemanticTestSlider(QStringLiteral("X"), custom_.x, 0, 1, "%.2f", [this](double v) { custom_.x = v; }, block));
            inner->addWidget(new SemanticTestSlider(QStringLiteral("Y"), custom_.y, 0, 1, "%.2f", [this](double v) { custom_.y = v; }, block));
            inner->addWidget(new SemanticTestSlider(QStringLiteral("H"), custom_.height, 0, 5, "%.1fm",
                                                    [this](double v) { custom_.height = v; }, block));
        }
        column->addWidget(new Divider(host));
    }
    if (showColor) {
        auto [block, inner] = section(tr("COLOR"));
        auto* mode = modeControl(block, {tr("None"), tr("Named"), tr("RGB")}, custom_.colorMode, &custom_.colorMode);
        mode->setObjectName(QStringLiteral("colorMode"));
        inner->addWidget(mode);
        // The same pattern as for aim: 1 picks a color by name, 2 sets the three components from 0
        // to 255 without decimals.
        if (custom_.colorMode == 1) {
            auto* names = detailPicker(detailVerbatimItems(namedColorPickerItems()), custom_.colorName, block);
            connect(names, &QComboBox::activated, this,
                    [this, names](int i) { custom_.colorName = names->itemData(i).toString().toStdString(); });
            inner->addWidget(names);
        } else if (custom_.colorMode == 2) {
            inner->addWidget(new SemanticTestSlider(QStringLiteral("R"), custom_.r, 0, 255, "%.0f", [this](double v) { custom_.r = v; }, block));
            inner->addWidget(new SemanticTestSlider(QStringLiteral("G"), custom_.g, 0, 255, "%.0f", [this](double v) { custom_.g = v; }, block));
            inner->addWidget(new SemanticTestSlider(QStringLiteral("B"), custom_.b, 0, 255, "%.0f", [this](double v) { custom_.b = v; }, block));
        }
        column->addWidget(new Divider(host));
    }
    if (showZoom || showPattern) {
        auto [block, inner] = section(tr("FEATURES"));
        const auto featureRow = [&](const QString& label, const std::vector<std::string>& words, std::string* target) {
            auto* row = new QHBoxLayout;
            auto* name = semanticTestLabel(label, 11, ColorToken::textSecondary, block);
            name->setFixedWidth(50);
            row->addWidget(name);
            // The leading "--" entry carries an empty string, so picking it clears the target. The
            // words after it serve as both title and stored value.
            std::vector<std::pair<QString, std::string>> items{{QStringLiteral("--"), std::string()}};
            for (const auto& word : words)
                items.emplace_back(detailText(word), word);
            auto* combo = detailPicker(items, *target, block);
            connect(combo, &QComboBox::activated, this,
                    [combo, target](int i) { *target = combo->itemData(i).toString().toStdString(); });
            row->addWidget(combo, 1);
            inner->addLayout(row);
        };
        if (showZoom)
            featureRow(tr("Zoom"), {"wide", "narrow", "medium"}, &custom_.zoom);
        if (showPattern)
            featureRow(tr("Pattern"), {"circle", "line", "triangle", "square", "star", "spiral"}, &custom_.pattern);
        column->addWidget(new Divider(host));
    }
    auto* run = new DetailFilledButton(tr("Run Custom Test"), host);
    run->setObjectName(QStringLiteral("runCustomTest"));
    connect(run, &QAbstractButton::clicked, this, &SemanticTestDetailView::runCustomTest);
    column->addWidget(run);
    runCustomButton_ = run;
    return host;
}

void SemanticTestDetailView::runCustomTest() {
    // A custom run replaces the preset selection, so the presets tab shows no check marks for
    // scenarios that are not part of the result on show.
    selectedScenarioNames_.clear();
    const auto p = profile();
    // The profile is passed as a pointer that is null when the id is unknown. The label is made
    // from the finished values, so it describes what was run and not what the controls hold later.
    const StepSlotValues values = customSlotValues(custom_, p ? &*p : nullptr);
    runTest(values, customRunLabel(values));
}

// The common end of preset and custom runs. It records label and values, works out the result for
// the current position and stage, writes the fixture and then rebuilds the content so the result
// section appears.
void SemanticTestDetailView::runTest(const StepSlotValues& values, const std::string& label) {
    lastRunLabel_ = label;
    // Has to come before applyToDMX, which takes its values from the test state and not from an
    // argument.
    testState_.setLastRunSlotValues(values);
    const auto p = profile();
    if (!p) {
        refreshContent();
        return;
    }
    const StageConfiguration stage = state_.stage().layoutCoordinator().activeLayout().stageConfig;
    // The result is given both the slot values as requested and the values they resolve to for
    // this profile, so it can be displayed later without resolving again.
    result_ = makeTestResult(profileId_, *p, testState_.localPosition(), stage, values,
                             testState_.resolve(values, *p, state_));
    applyToDMX();
    refreshContent();
}

// ---- result

void SemanticTestDetailView::applyToDMX() {
    // Serves the end of a run and the "Apply to DMX" button. It resolves the last run's slot
    // values again instead of replaying the numbers in result_, and does nothing without a known
    // profile or a virtual fixture.
    const auto p = profile();
    if (!p || !testState_.virtualFixture())
        return;
    testState_.writeVirtualFixture(testState_.resolve(testState_.lastRunSlotValues(), *p, state_), *p, state_);
}

// Shows the label of the last run with the apply button, then pan and tilt, colors per head and
// the channel values. The text lines are also gathered in resultLines_, which refreshContent has
// emptied beforehand.
QWidget* SemanticTestDetailView::buildResultSection(const FixtureTestResult& result, QWidget* parent) {
    QVBoxLayout* column = nullptr;
    QWidget* host = detailColumn(parent, column, 0, QMargins());
    host->setObjectName(QStringLiteral("semanticTestResult"));
    column->addWidget(new Divider(host));
    auto* header = new DetailStrip(ColorToken::surfaceSecondary, host);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 8, 12, 8);
    auto* label = semanticTestLabel(tr("Result: ") + detailText(lastRunLabel_), 11, ColorToken::textSecondary, header, QFont::DemiBold);
    label->setObjectName(QStringLiteral("resultLabel"));
    headerRow->addWidget(label, 1);
    auto* apply = new PlainButton(tr("Apply to DMX"), QString(), ColorToken::accent, FontToken::caption, header);
    apply->setFont(semanticTestFont(11, QFont::Medium));
    connect(apply, &QAbstractButton::clicked, this, &SemanticTestDetailView::applyToDMX);
    headerRow->addWidget(apply);
    applyButton_ = apply;
    column->addWidget(header);
    column->addWidget(new Divider(host));

    QVBoxLayout* details = nullptr;
    QWidget* detailsHost = detailColumn(host, details, 6, QMargins(12, 12, 12, 12));
    // Records the text and makes its label in one step, so resultLines_ keeps the order shown on
    // screen. Headings are made elsewhere and have to be appended by hand.
    const auto line = [&](const QString& text, QWidget* owner) {
        resultLines_ << text;
        return semanticTestLabel(text, 10, ColorToken::textPrimary, owner, QFont::Normal, true);
    };
    // Pan and tilt appear as a pair: if either has no value, both lines are left out.
    if (result.panNormalized && result.tiltNormalized) {
        details->addWidget(line(detailText(panTiltLine("Pan:  ", *result.panNormalized, result.panDegrees)), detailsHost));
        details->addWidget(line(detailText(panTiltLine("Tilt: ", *result.tiltNormalized, result.tiltDegrees)), detailsHost));
    }
    const auto p = profile();
    // Applies to profiles with a non-empty list of heads. Each head's color is computed from the
    // resolved DMX values, so the dots show what is sent and not what was asked for.
    if (p && p->heads && !p->heads->empty()) {
        auto* heading = semanticTestLabel(tr("Per-Head RGB:"), 10, ColorToken::textSecondary, detailsHost, QFont::DemiBold);
        heading->setContentsMargins(0, 4, 0, 0);
        resultLines_ << heading->text();
        details->addWidget(heading);
        for (const HeadResultColor& head : perHeadResultColors(*p, result.dmxValues)) {
            auto* row = new QHBoxLayout;
            row->setSpacing(6);
            row->addWidget(new ColorDot(detailDotColor(head.color), 10, detailsHost));
            row->addWidget(line(detailText(headResultLine(head)), detailsHost), 1);
            details->addLayout(row);
        }
    }
    if (!result.dmxValues.empty()) {
        auto* heading = semanticTestLabel(tr("DMX Channels:"), 10, ColorToken::textSecondary, detailsHost, QFont::DemiBold);
        heading->setContentsMargins(0, 4, 0, 0);
        resultLines_ << heading->text();
        details->addWidget(heading);
        for (const auto& text : channelResultLines(result))
            details->addWidget(line(detailText(text), detailsHost));
    } else {
        resultLines_ << tr("No DMX values resolved");
        details->addWidget(semanticTestLabel(tr("No DMX values resolved"), 10, ColorToken::textSecondary, detailsHost));
    }
    column->addWidget(detailsHost);
    return host;
}

// ---- sequences

std::vector<PresetSequenceLibrary::PresetType> SemanticTestDetailView::offeredTypes() const {
    const auto p = profile();
    // Hands the profile over as a pointer, null for an unknown id, and leaves it to
    // offeredPresetTypes to decide what is offered then.
    return offeredPresetTypes(p ? &*p : nullptr);
}

// Builds the sequence tab from top to bottom: type, parameters, strip length, generate button and,
// once steps exist, the playable list. Parameter edits go to sequence_ and leave the listed steps
// as they are; generateSequence is what turns them into new steps.
QWidget* SemanticTestDetailView::buildSequencesTab(QWidget* parent) {
    using namespace PresetSequenceLibrary;
    QVBoxLayout* column = nullptr;
    QWidget* host = detailColumn(parent, column, 0, QMargins());
    const auto types = offeredTypes();
    if (types.empty()) {
        auto* empty = semanticTestLabel(tr("No preset sequences available for this fixture"), 12,
                                        ColorToken::textSecondary, host);
        empty->setContentsMargins(12, 12, 12, 12);
        column->addWidget(empty);
        return host;
    }
    // Adds a divider with its own space above and below, wrapped in a widget because the column
    // itself has no spacing.
    const auto padded = [&](int top, int bottom) {
        auto* d = new QWidget(host);
        auto* l = new QVBoxLayout(d);
        l->setContentsMargins(0, top, 0, bottom);
        l->addWidget(new Divider(d));
        column->addWidget(d);
    };

    QVBoxLayout* typeColumn = nullptr;
    QWidget* typeHost = detailColumn(host, typeColumn, 4, QMargins(0, 8, 0, 0));
    auto* typeHeader = semanticTestLabel(tr("PRESET TYPE"), 10, ColorToken::textSecondary, typeHost, QFont::DemiBold);
    typeHeader->setContentsMargins(12, 0, 12, 0);
    typeColumn->addWidget(typeHeader);
    for (PresetType type : types) {
        const bool selected = type == sequence_.type;
        auto* row = new SemanticTestRow(typeHost);
        row->setObjectName(detailText(std::string(snakeCaseName(type))));
        row->content()->setContentsMargins(12, 6, 12, 6);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(semanticTestLabel(detailText(std::string(snakeCaseName(type))), 12, ColorToken::textPrimary, row,
                                           selected ? QFont::DemiBold : QFont::Normal));
        // The summary wraps: one long sentence would make the tab wider than its panel.
        auto* summary = semanticTestLabel(detailText(std::string(presetSummary(type))), 10, ColorToken::textSecondary, row);
        summary->setWordWrap(true);
        texts->addWidget(summary);
        row->content()->addLayout(texts, 1);
        if (selected)
            row->content()->addWidget(new SymbolView(QStringLiteral("checkmark"), 10, ColorToken::accent, row));
        row->setSelected(selected);
        row->passClicksThrough();
        connect(row, &QAbstractButton::clicked, this, [this, type] { selectPresetType(type); });
        typeColumn->addWidget(row);
    }
    column->addWidget(typeHost);
    padded(4, 4);

    QVBoxLayout* params = nullptr;
    QWidget* paramsHost = detailColumn(host, params, 8, QMargins(12, 0, 12, 0));
    // A row of segments in which titles and values match by position: the third direction shows
    // "Ping Pong" and stores "pingPong". The two lists must stay equally long and in the same
    // order, since the handler indexes `values` with the segment number.
    const auto wordRow = [&](const QString& label, const QStringList& titles, const std::vector<std::string>& values,
                             std::string* target) {
        auto* row = new QHBoxLayout;
        auto* name = semanticTestLabel(label, 11, ColorToken::textSecondary, paramsHost);
        name->setFixedWidth(60);
        row->addWidget(name);
        auto* control = new SegmentedControl(titles, paramsHost);
        const auto at = std::find(values.begin(), values.end(), *target);
        // A stored word that is not in the list gives -1, meaning no segment is selected.
        control->setCurrentIndex(at == values.end() ? -1 : int(at - values.begin()));
        // `values` is copied into the handler because the caller's list is a temporary. No rebuild
        // is needed, as nothing else on the tab depends on these words.
        connect(control, &SegmentedControl::segmentRequested, this, [control, values, target](int index) {
            *target = values[std::size_t(index)];
            control->setCurrentIndex(index);
        });
        row->addWidget(control, 1);
        params->addLayout(row);
    };
    wordRow(tr("Speed"), {tr("Slow"), tr("Medium"), tr("Fast")}, {"slow", "medium", "fast"}, &sequence_.speed);
    wordRow(tr("Direction"), {tr("Forward"), tr("Reverse"), tr("Ping Pong")}, {"forward", "reverse", "pingPong"},
            &sequence_.direction);
    params->addWidget(new SemanticTestSlider(QStringLiteral("Int"), sequence_.intensity, 0, 1, "%.1f",
                                             [this](double v) { sequence_.intensity = v; }, paramsHost));
    params->addWidget(semanticTestLabel(tr("Colors"), 11, ColorToken::textSecondary, paramsHost));
    const auto& table = CommonColors::colors();
    for (std::size_t i = 0; i < sequence_.colorNames.size(); ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        // A name missing from the color table gets a gray dot, and its row stays editable.
        const auto found = table.find(sequence_.colorNames[i]);
        row->addWidget(new ColorDot(found == table.end() ? QColor(Qt::gray) : detailDotColor(found->second), 12, paramsHost));
        auto* names = detailPicker(detailVerbatimItems(namedColorPickerItems()), sequence_.colorNames[i], paramsHost);
        // The row's position is checked again when the choice arrives, in case the list has become
        // shorter since the row was built. The refresh is there to recolor the dot beside the
        // picker.
        connect(names, &QComboBox::activated, this, [this, names, i](int index) {
            if (i < sequence_.colorNames.size())
                sequence_.colorNames[i] = names->itemData(index).toString().toStdString();
            refreshContent();
        });
        row->addWidget(names, 1);
        // The remove button appears from two colors upwards, so the last color cannot be removed
        // from here.
        if (sequence_.colorNames.size() >= 2) {
            auto* remove = new PlainButton(QString(), QStringLiteral("minus.circle.fill"), ColorToken::textTertiary,
                                           FontToken::caption, paramsHost);
            remove->setSymbolSize(14);
            remove->setObjectName(QStringLiteral("removeColor%1").arg(i));
            connect(remove, &QAbstractButton::clicked, this, [this, i] { removeSequenceColor(int(i)); });
            row->addWidget(remove);
        }
        params->addLayout(row);
    }
    // The add button is offered up to seven colors: pressing it at seven makes eight, and the
    // rebuilt tab then leaves it out, with addColorButton_ staying null.
    if (sequence_.colorNames.size() <= 7) {
        auto* add = new PlainButton(tr("Add Color"), QStringLiteral("plus"), ColorToken::accent, FontToken::caption, paramsHost);
        add->setFont(semanticTestFont(11));
        connect(add, &QAbstractButton::clicked, this, &SemanticTestDetailView::addSequenceColor);
        params->addWidget(add, 0, Qt::AlignLeft);
        addColorButton_ = add;
    }
    column->addWidget(paramsHost);
    padded(4, 4);

    auto* stripRow = new QWidget(host);
    auto* strip = new QHBoxLayout(stripRow);
    strip->setContentsMargins(12, 0, 12, 0);
    strip->setSpacing(6);
    strip->addWidget(semanticTestLabel(tr("Strip"), 11, ColorToken::textSecondary, stripRow, QFont::DemiBold));
    // Captures just `this`, so the copy inside the spin box handler stays valid after this method
    // returns and reads the bar count current at that time.
    const auto barsText = [this] {
        return sequence_.stripBars == 1 ? tr("1 bar (single fixture)")
                                        : QString::number(sequence_.stripBars) + tr(" bars (cross-fixture)");
    };
    auto* barsLabel = semanticTestLabel(barsText(), 11, ColorToken::textTertiary, stripRow);
    barsLabel->setObjectName(QStringLiteral("stripLabel"));
    strip->addWidget(barsLabel, 1);
    auto* bars = new QSpinBox(stripRow);
    bars->setObjectName(QStringLiteral("stripBars"));
    bars->setRange(1, 8);
    // The value is set before the handler is connected, so building the tab does not count as an
    // edit.
    bars->setValue(sequence_.stripBars);
    stripRow->setToolTip(tr("Simulate N consecutive copies of this fixture as one continuous strip \u2014 exercises the "
                            "cross-fixture chase the chat builds via apply_preset(slots:). Step swatches show all bars; "
                            "3D preview shows the first bar."));
    bars->setToolTip(stripRow->toolTip());
    // Updates the label in place. A refresh here would destroy the spin box while the user is
    // stepping through its values.
    connect(bars, &QSpinBox::valueChanged, this, [this, barsLabel, barsText](int value) {
        sequence_.stripBars = value;
        barsLabel->setText(barsText());
    });
    strip->addWidget(bars);
    column->addWidget(stripRow);
    padded(4, 4);

    auto* generateRow = new QWidget(host);
    auto* generateLayout = new QHBoxLayout(generateRow);
    generateLayout->setContentsMargins(12, 8, 12, 8);
    auto* generate = new DetailFilledButton(tr("Generate Sequence"), generateRow);
    connect(generate, &QAbstractButton::clicked, this, &SemanticTestDetailView::generateSequence);
    generateLayout->addWidget(generate);
    generateButton_ = generate;
    column->addWidget(generateRow);

    if (!generatedSteps_.empty()) {
        column->addWidget(new Divider(host));
        auto* header = new DetailStrip(ColorToken::surfaceSecondary, host);
        auto* headerRow = new QHBoxLayout(header);
        headerRow->setContentsMargins(12, 8, 12, 8);
        auto* count = semanticTestLabel(tr("Generated: ") + QString::number(generatedSteps_.size()) + tr(" steps"), 11,
                                        ColorToken::textSecondary, header, QFont::DemiBold);
        count->setObjectName(QStringLiteral("generatedCount"));
        headerRow->addWidget(count, 1);
        // Symbol and tooltip are chosen once, while building, from whether a step task is pending.
        // That is why togglePlayback has to refresh the content after starting or stopping.
        auto* play = new PlainButton(QString(), playbackTimer_ ? QStringLiteral("stop.fill") : QStringLiteral("play.fill"),
                                     ColorToken::accent, FontToken::caption, header);
        play->setToolTip(playbackTimer_ ? tr("Stop") : tr("Play sequence"));
        connect(play, &QAbstractButton::clicked, this, &SemanticTestDetailView::togglePlayback);
        headerRow->addWidget(play);
        playButton_ = play;
        column->addWidget(header);
        const auto p = profile();
        for (std::size_t i = 0; i < generatedSteps_.size(); ++i) {
            const PresetStep& step = generatedSteps_[i];
            auto* row = new SemanticTestRow(host);
            row->content()->setContentsMargins(12, 5, 12, 5);
            row->content()->setSpacing(8);
            auto* number = semanticTestLabel(QString::number(qlonglong(i + 1)), 9, ColorToken::textTertiary, row,
                                             QFont::Medium, true);
            number->setFixedWidth(18);
            number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            row->content()->addWidget(number);
            // One dot per color that stepHeadColors returns for the step, profile and bar count; a
            // step without colors gets no dot row at all.
            const auto dots = stepHeadColors(step, p ? &*p : nullptr, sequence_.stripBars);
            if (!dots.empty()) {
                auto* dotRow = new QHBoxLayout;
                dotRow->setSpacing(2);
                for (const RGBColor& c : dots)
                    dotRow->addWidget(new ColorDot(detailDotColor(c), 10, row));
                row->content()->addLayout(dotRow);
            }
            auto* texts = new QVBoxLayout;
            texts->setSpacing(1);
            // A step without a name is called by its position counted from one, so index 2 reads
            // "Step 3".
            auto* name = semanticTestLabel(step.name ? detailText(*step.name) : tr("Step ") + QString::number(qlonglong(i + 1)), 11,
                                           ColorToken::textPrimary, row);
            name->setObjectName(QStringLiteral("stepName"));
            texts->addWidget(name);
            texts->addWidget(semanticTestLabel(detailText(stepTimingText(step)), 9, ColorToken::textTertiary, row, QFont::Normal, true));
            row->content()->addLayout(texts, 1);
            // Every row gets a speaker symbol, and refreshStepRows shows or hides it. Moving the
            // highlight during playback thus needs no new widgets.
            auto* speaker = new SymbolView(QStringLiteral("speaker.wave.2.fill"), 9, ColorToken::accent, row);
            speaker->setObjectName(QStringLiteral("playing"));
            row->content()->addWidget(speaker);
            row->passClicksThrough();
            // A click applies that step at once. During playback it also moves the position, so
            // the next advance goes on from the clicked step.
            connect(row, &QAbstractButton::clicked, this, [this, i] { applyStep(int(i)); });
            column->addWidget(row);
            // Rows are added in step order, so a row's index equals its step's index.
            // refreshStepRows and stepRowButton depend on that.
            stepRows_.push_back(row);
        }
        // Needed at the end of the build: the new rows don't know the current step, and the tab
        // may have been rebuilt in the middle of playback.
        refreshStepRows();
    }
    return host;
}

// Moves the highlight to the row at playbackIndex_ by changing selection, symbol and font in
// place. While another tab is open stepRows_ is empty and the loop does nothing, so playback can
// go on without its list.
void SemanticTestDetailView::refreshStepRows() {
    for (std::size_t i = 0; i < stepRows_.size(); ++i) {
        const bool active = playbackIndex_ && std::size_t(*playbackIndex_) == i;
        SemanticTestRow* row = stepRows_[i];
        row->setSelected(active);
        if (auto* speaker = row->findChild<SymbolView*>(QStringLiteral("playing")))
            speaker->setVisible(active);
        if (auto* name = row->findChild<ThemedLabel*>(QStringLiteral("stepName")))
            name->setFont(semanticTestFont(11, active ? QFont::DemiBold : QFont::Normal));
    }
}

// Null for an index outside the list, which includes every index while the sequences tab is closed
// or nothing has been generated.
QAbstractButton* SemanticTestDetailView::stepRowButton(int index) const {
    return index >= 0 && std::size_t(index) < stepRows_.size() ? stepRows_[std::size_t(index)] : nullptr;
}

void SemanticTestDetailView::selectPresetType(PresetSequenceLibrary::PresetType type) {
    // The pending step task is left armed: it fires once, finds no step and ends playback.
    sequence_.type = type;
    // The listed steps were made for the previous type. Steps and index are dropped together,
    // because scheduleNext uses a set index on generatedSteps_ without checking its range.
    generatedSteps_.clear();
    playbackIndex_.reset();
    refreshContent();
}

void SemanticTestDetailView::addSequenceColor() {
    // Adds the color that nextSequenceColor proposes for the present list; if it proposes none,
    // the list stays as it is.
    if (const auto next = nextSequenceColor(sequence_.colorNames))
        sequence_.colorNames.push_back(*next);
    refreshContent();
}

void SemanticTestDetailView::removeSequenceColor(int position) {
    // A position outside the list is ignored, since erasing beyond the end would be undefined
    // behavior.
    if (position >= 0 && std::size_t(position) < sequence_.colorNames.size())
        sequence_.colorNames.erase(sequence_.colorNames.begin() + position);
    refreshContent();
}

void SemanticTestDetailView::generateSequence() {
    // Playback stops before the list is replaced, because its index and pending task refer to the
    // old steps and the new sequence may be shorter.
    stopPlayback();
    const auto p = profile();
    generatedSteps_ = generateTestSequence(sequence_, p ? &*p : nullptr);
    playbackIndex_.reset();
    refreshContent();
}

// Starts or stops depending on whether a task is pending, then rebuilds the tab so the button
// changes between play and stop.
void SemanticTestDetailView::togglePlayback() {
    if (playbackTimer_)
        stopPlayback();
    else
        startPlayback();
    refreshContent();
}

void SemanticTestDetailView::startPlayback() {
    if (generatedSteps_.empty())
        return;
    // The index is set here as well as in applyStep, which returns early without a profile or a
    // virtual fixture; scheduleNext needs an index in order to arm the task.
    playbackIndex_ = 0;
    applyStep(0);
    scheduleNext();
}

// Cancels the pending task and clears timer, fixture and index together, then removes the
// highlight. It may be called when nothing is playing, as the destructor and generateSequence do.
void SemanticTestDetailView::stopPlayback() {
    if (playbackTimer_)
        state_.scheduler()->cancel(playbackTimer_);
    playbackTimer_ = 0;
    playbackFixture_ = nullptr;
    playbackIndex_.reset();
    refreshStepRows();
}

// Resolves one generated step and writes it to the virtual fixture, for playback and for clicks on
// a row. An index out of range, an unknown profile or a missing fixture leaves both output and
// highlight unchanged.
void SemanticTestDetailView::applyStep(int index) {
    if (index < 0 || std::size_t(index) >= generatedSteps_.size())
        return;
    const auto p = profile();
    if (!p || !testState_.virtualFixture())
        return;
    playbackIndex_ = index;
    // The step's values are not stored as the last run, so "Apply to DMX" on the other tabs still
    // refers to the last preset or custom run.
    const StepSlotValues values = stepTestValues(generatedSteps_[std::size_t(index)]);
    testState_.writeVirtualFixture(testState_.resolve(values, *p, state_), *p, state_);
    refreshStepRows();
}

// Arms the task that leads to the next step, after the time the current step asks for. Without a
// current step nothing is armed.
void SemanticTestDetailView::scheduleNext() {
    if (!playbackIndex_)
        return;
    const double interval = stepInterval(generatedSteps_[std::size_t(*playbackIndex_)]);
    // Any earlier task is cancelled before its id is overwritten, so no more than one is pending;
    // two would advance the sequence twice as often.
    if (playbackTimer_)
        state_.scheduler()->cancel(playbackTimer_);
    // Remembered so that testStateChanged can tell when another fixture has taken its place. The
    // pointer is compared and never dereferenced, so it does no harm if the old fixture is already
    // gone.
    playbackFixture_ = testState_.virtualFixture().get();
    playbackTimer_ = state_.scheduler()->schedule(interval, this, [this] { advancePlayback(); });
}

void SemanticTestDetailView::advancePlayback() {
    if (!playbackIndex_ || generatedSteps_.empty())
        return;
    // The sequence loops: with four steps, index 3 leads to (3 + 1) % 4 = 0. The step is applied
    // before scheduling, so the next interval is that of the step now showing.
    applyStep(int((std::size_t(*playbackIndex_) + 1) % generatedSteps_.size()));
    scheduleNext();
}

}  // namespace velumbra
