/*
 * Lists the scene programs by name in two sorted groups and keeps a player at the foot that shows
 * during playback. The constructor builds the fixed frame once, connects the catalogue's change
 * signal to rebuildList() and the playback signal to followPlayback(), then runs both for the
 * current state. Each rebuild throws away the old labels and makes new ones, so the labels are the
 * one record of what is listed, and listedTexts() reads them back. The drawer keeps a reference to
 * the app state, which must outlive it.
 */
#include "show/programs/ui/scene_programs_drawer.h"

#include "ui/theme.h"
#include "ui/themed_label.h"
#include "ui/view_factories.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/programs/ui/scene_config_player_view.h"
#include "state/app_state.h"
#include "state/navigation.h"
#include "state/scene_config_sync_service.h"

#include <QCollator>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace velumbra {

SceneProgramsDrawer::SceneProgramsDrawer(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 8, 12, 8);
    auto* title = new ThemedLabel(QStringLiteral("Scene Configs"), FontToken::body, ColorToken::textPrimary, this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(14);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    header->addWidget(title);
    header->addStretch(1);
    column->addLayout(header);
    column->addWidget(new Divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    list_ = new QWidget(scroll);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(8, 4, 8, 4);
    listLayout_->setSpacing(4);
    // list_ already has its layout here; QScrollArea needs that before setWidget(), or the
    // contents may not show.
    scroll->setWidget(list_);
    column->addWidget(scroll, 1);

    foot_ = new QWidget(this);
    auto* footLayout = new QVBoxLayout(foot_);
    footLayout->setContentsMargins(0, 0, 0, 0);
    footLayout->setSpacing(0);
    footLayout->addWidget(new Divider(foot_));
    auto* playerHost = new QWidget(foot_);
    auto* playerLayout = new QVBoxLayout(playerHost);
    playerLayout->setContentsMargins(8, 8, 8, 8);
    // The player's callback holds the app state rather than the drawer, so it depends on the
    // state's lifetime alone.
    AppState* s = &state;
    player_ = new SceneConfigPlayerView(state.sceneConfigPlayback(), &state.lightingCoordinator(),
                                        [s] { s->pushLiveStateToCloud(); }, playerHost);
    playerLayout->addWidget(player_);
    footLayout->addWidget(playerHost);
    column->addWidget(foot_);

    connect(&state.sceneConfigSyncManager(), &SceneProgramCatalog::sceneConfigsChanged, this, &SceneProgramsDrawer::rebuildList);
    connect(&state.sceneConfigPlayback(), &SceneConfigPlaybackCoordinator::isPlayingChanged, this,
            &SceneProgramsDrawer::followPlayback);
    // Colours are looked up in paintEvent(), so a repaint is enough to pick up a new appearance.
    connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] { update(); });
    // The signals report later changes only, so both slots run once by hand to show what is
    // already there.
    rebuildList();
    followPlayback();
}

QStringList SceneProgramsDrawer::listedTexts() const {
    QStringList texts;
    // Only direct children count, which are the labels rebuildList() made, in the order it made
    // them. Headers come back in upper case, and an empty catalogue gives its placeholder text.
    for (auto* label : list_->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        texts << label->text();
    return texts;
}

// isVisibleTo() answers for the foot relative to the drawer, so the result holds even while the
// drawer itself is hidden.
bool SceneProgramsDrawer::isPlayerShown() const { return foot_->isVisibleTo(this); }

void SceneProgramsDrawer::rebuildList() {
    // takeAt() hands over the layout item but not its widget, so both are deleted. The widget goes
    // at once rather than through deleteLater(), or listedTexts() could still find old labels. The
    // trailing stretch is an item without a widget.
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget())
            delete widget;
        delete item;
    }
    // The groups hold pointers, not copies, so the catalogue must not change until the labels are
    // made.
    std::vector<const SceneConfig*> examples, mine;
    for (const auto& config : state_.sceneConfigSyncManager().sceneConfigs())
        (config.isBuiltIn ? examples : mine).push_back(&config);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const auto byName = [&](const SceneConfig* a, const SceneConfig* b) {
        return collator.compare(QString::fromStdString(a->name), QString::fromStdString(b->name)) < 0;
    };
    // Names that compare equal without regard to case, such as "Intro" and "intro", keep their
    // catalogue order.
    std::stable_sort(examples.begin(), examples.end(), byName);
    std::stable_sort(mine.begin(), mine.end(), byName);
    const auto addSection = [this](const QString& title, const std::vector<const SceneConfig*>& configs) {
        if (configs.empty())
            return;
        auto* header = new ThemedLabel(title.toUpper(), FontToken::captionStrong, ColorToken::textTertiary, list_);
        header->setContentsMargins(4, 8, 4, 2);
        listLayout_->addWidget(header);
        for (const SceneConfig* config : configs) {
            auto* row = new ThemedLabel(QString::fromStdString(config->name), FontToken::body, ColorToken::textPrimary, list_);
            row->setContentsMargins(8, 4, 8, 4);
            row->setToolTip(row->text());
            listLayout_->addWidget(row);
        }
    };
    addSection(QStringLiteral("Examples"), examples);
    addSection(QStringLiteral("My Scenes"), mine);
    if (examples.empty() && mine.empty()) {
        auto* empty = new ThemedLabel(QStringLiteral("No scene configs yet"), FontToken::caption, ColorToken::textTertiary, list_);
        empty->setAlignment(Qt::AlignCenter);
        empty->setContentsMargins(0, 40, 0, 40);
        listLayout_->addWidget(empty);
    }
    // The stretch takes the spare height and keeps the rows at the top.
    listLayout_->addStretch(1);
}

void SceneProgramsDrawer::followPlayback() {
    foot_->setVisible(state_.sceneConfigPlayback().isPlaying());
}

void SceneProgramsDrawer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), themeColor(ColorToken::surface));
}

}  // namespace velumbra

VELUMBRA_REGISTER_VIEWS([](velumbra::ViewFactories& f) {
    f.registerSection(velumbra::SidebarSection::scenes, [](velumbra::AppState& state, QWidget* parent) -> QWidget* {
        return new velumbra::SceneProgramsDrawer(state, parent);
    });
});
