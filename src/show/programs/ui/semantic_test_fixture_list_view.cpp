/*
 * Shows the fixture profiles grouped by category below a fixed header, and lets the user pick the
 * one to test. The rows are thrown away and built again whenever the fixture manager reports a
 * profile change. A click stores the choice in the shared test state first and then opens the
 * detail panel for it. The click handler does not mark the row itself: the marking follows the
 * state's changed signal, so a choice made elsewhere shows up here too. The registrations at the
 * end hand the list and the detail panel the same test state.
 */
#include "show/programs/ui/semantic_test_fixture_list_view.h"

#include "fixtures/library/fixture_manager.h"
#include "show/programs/ui/semantic_test_detail_view.h"
#include "show/programs/ui/semantic_test_model.h"
#include "show/programs/ui/semantic_test_widgets.h"
#include "state/app_state.h"
#include "state/app_state_stage.h"
#include "state/navigation.h"
#include "state/selection_manager.h"
#include "state/semantic_test_state.h"
#include "ui/brand_palette.h"
#include "ui/view_factories.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velumbra {

namespace {

// A full-width strip filled with one brand colour.
class SemanticListStrip : public QWidget {
public:
    SemanticListStrip(ColorToken fill, QWidget* parent) : QWidget(parent), fill_(fill) {}

protected:
    // The token is turned into a colour at each paint, so no resolved colour is kept that could go
    // stale.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), themeColor(fill_)); }

private:
    ColorToken fill_;
};

}  // namespace

SemanticTestFixtureListView::SemanticTestFixtureListView(AppState& state, SemanticTestState& testState, QWidget* parent)
    : QWidget(parent), state_(state), testState_(testState) {
    setObjectName(QStringLiteral("semanticTestFixtureList"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new SemanticListStrip(ColorToken::surfaceSecondary, this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 8, 12, 8);
    headerRow->addWidget(new ThemedLabel(tr("Semantic Test"), FontToken::headline, ColorToken::textPrimary, header));
    headerRow->addStretch();
    column->addWidget(header);
    column->addWidget(new Divider(this));
    auto* hint = semanticTestLabel(tr("Select a fixture profile to test"), 11, ColorToken::textSecondary, this);
    hint->setContentsMargins(12, 6, 12, 6);
    column->addWidget(hint);
    column->addWidget(new Divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the host follow the viewport's width, so rows fill the line instead of staying at their
    // size hint.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is always present keeps the row width the same whether or not the list overflows.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->viewport()->setAutoFillBackground(false);
    groupsHost_ = new QWidget(scroll);
    groupsHost_->setAutoFillBackground(false);
    groups_ = new QVBoxLayout(groupsHost_);
    groups_->setContentsMargins(0, 8, 0, 8);
    groups_->setSpacing(0);
    scroll->setWidget(groupsHost_);
    // Only the scroll area has a stretch factor, so it takes the spare height while the header and
    // hint stay in place above it.
    column->addWidget(scroll, 1);

    // Both connections use this view as context and end with it. They report later changes only,
    // so the first fill needs the direct call below, made once groups_ exists.
    connect(&state_.fixtureManager(), &FixtureManager::profilesChanged, this, &SemanticTestFixtureListView::rebuild);
    connect(&testState_, &SemanticTestState::changed, this, &SemanticTestFixtureListView::refreshSelection);
    rebuild();
}

void SemanticTestFixtureListView::rebuild() {
    // Taking index 0 until null empties the layout, including the trailing stretch, which is an
    // item without a widget.
    while (QLayoutItem* item = groups_->takeAt(0)) {
        // Deletion is deferred because a rebuild may be triggered while one of these rows is still
        // handling an event. The layout item is not a QObject and can go at once.
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    // The old row pointers must be dropped here, since they dangle once the deferred deletes run.
    rows_.clear();
    order_.clear();
    headings_.clear();
    const auto& profiles = state_.fixtureManager().profiles();
    for (const auto& [category, members] : groupedTestProfiles(profiles)) {
        // The length is passed along with the data, so the name need not be null-terminated.
        const QString heading = QString::fromUtf8(displayName(category).data(), int(displayName(category).size())).toUpper();
        headings_ << heading;
        auto* strip = new SemanticListStrip(ColorToken::surfaceSecondary, groupsHost_);
        auto* stripColumn = new QVBoxLayout(strip);
        stripColumn->setContentsMargins(0, 0, 0, 0);
        stripColumn->setSpacing(0);
        auto* title = semanticTestLabel(heading, 11, ColorToken::textPrimary, strip, QFont::Bold);
        title->setContentsMargins(12, 8, 12, 8);
        stripColumn->addWidget(title);
        stripColumn->addWidget(new Divider(strip));
        groups_->addWidget(strip);
        for (const FixtureProfile* profile : members) {
            auto* row = new SemanticTestRow(groupsHost_);
            // The profile id names the row, while the fixed names given to its children below are
            // the keys refreshSelection() searches by.
            row->setObjectName(QString::fromStdString(profile->id));
            auto* text = new QVBoxLayout;
            text->setSpacing(2);
            auto* name = semanticTestLabel(QString::fromStdString(profile->name), 12, ColorToken::textPrimary, row);
            name->setObjectName(QStringLiteral("name"));
            text->addWidget(name);
            auto* detail = new QHBoxLayout;
            detail->setSpacing(6);
            detail->addWidget(semanticTestLabel(QString::fromStdString(profile->manufacturer), 10,
                                                ColorToken::textSecondary, row));
            QStringList badges;
            for (const auto& badge : profileBadges(*profile))
                badges << QString::fromStdString(badge);
            if (!badges.isEmpty()) {
                auto* badgeLabel = semanticTestLabel(badges.join(QLatin1Char(' ')), 9, ColorToken::textTertiary, row,
                                                     QFont::Medium);
                badgeLabel->setObjectName(QStringLiteral("badges"));
                detail->addWidget(badgeLabel);
            }
            detail->addStretch();
            text->addLayout(detail);
            row->content()->addLayout(text, 1);
            auto* check = new SymbolView(QStringLiteral("checkmark"), 11, ColorToken::accent, row);
            check->setObjectName(QStringLiteral("checkmark"));
            row->content()->addWidget(check);
            row->passClicksThrough();
            const std::string id = profile->id;
            // The handler keeps a copy of the id, not the profile pointer, which a change to the
            // registry could invalidate. It looks the profile up again on each click and does
            // nothing if the id is gone.
            connect(row, &QAbstractButton::clicked, this, [this, id] {
                const auto& all = state_.fixtureManager().profiles();
                const auto found = all.find(id);
                if (found != all.end())
                    selectProfile(found->second);
            });
            groups_->addWidget(row);
            rows_[id] = row;
            // Records the order on screen, top to bottom across the groups.
            order_.push_back(id);
        }
    }
    // Takes up spare height so that a short list stays at the top.
    groups_->addStretch();
    // New rows carry no marking yet, so the current choice is applied again after every rebuild.
    refreshSelection();
}

// Sets every row, not just the two that changed, so the old mark is cleared in the same pass. With
// rows A and B and B selected, A gets a normal font and no checkmark, B a demi-bold font and a
// visible one. With no selection, or one that is not listed, no row is marked.
void SemanticTestFixtureListView::refreshSelection() {
    const auto& selected = testState_.selectedProfileId();
    for (auto& [id, row] : rows_) {
        const bool on = selected && *selected == id;
        row->setSelected(on);
        if (auto* check = row->findChild<SymbolView*>(QStringLiteral("checkmark")))
            check->setVisible(on);
        if (auto* name = row->findChild<ThemedLabel*>(QStringLiteral("name")))
            name->setFont(semanticTestFont(12, on ? QFont::DemiBold : QFont::Normal));
    }
}

// The state takes the profile before navigation, so a panel created for this id starts with the
// choice already made.
void SemanticTestFixtureListView::selectProfile(const FixtureProfile& profile) {
    testState_.selectProfile(profile, state_);
    state_.selectionManager().setActiveLevelTwo(LevelTwoContent::semanticTestDetail(profile.id));
}

// Null for an id that is not listed. Don't keep the pointer across a rebuild, which replaces every
// row.
SemanticTestRow* SemanticTestFixtureListView::row(const std::string& profileId) const {
    const auto found = rows_.find(profileId);
    return found == rows_.end() ? nullptr : found->second;
}

QStringList SemanticTestFixtureListView::headings() const { return headings_; }

std::vector<std::string> SemanticTestFixtureListView::listedProfileIds() const { return order_; }

}  // namespace velumbra

VELUMBRA_REGISTER_VIEWS([](velumbra::ViewFactories& f) {
    f.registerSection(velumbra::SidebarSection::semanticTest, [](velumbra::AppState& state, QWidget* parent) -> QWidget* {
        return new velumbra::SemanticTestFixtureListView(state, state.stage().semanticTestState(), parent);
    });
    f.registerLevelTwo(velumbra::LevelTwoKind::semanticTestDetail,
                       [](velumbra::AppState& state, const velumbra::LevelTwoArguments& arguments, QWidget* parent) -> QWidget* {
                           // Without a payload the panel is created with an empty profile id.
                           return new velumbra::SemanticTestDetailView(state, arguments.payload.value_or(std::string()),
                                                                       state.stage().semanticTestState(), parent);
                       });
});
