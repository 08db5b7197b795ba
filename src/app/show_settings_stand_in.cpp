/*
 * Builds the widgets for the current show's settings: a scrollable output section and, when a
 * palettes view is registered, a two-page tab view around it. The output section gets callbacks
 * that reach back into AppState for fixture counts, saving and playback, so the state must outlive
 * the widgets. Later changes of the show record arrive by signal and are passed on only for the
 * show the section was opened with.
 */
#include "app/show_settings_stand_in.h"

#include "ui/segmented_control.h"
#include "ui/theme.h"
#include "ui/view_factories.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/ui/dmx_output_section.h"
#include "state/app_state.h"

#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace velumbra {

QWidget* makeShowOutputSettings(AppState& state, QWidget* parent) {
    const auto& show = state.showManager().currentShow();
    if (!show)
        return nullptr;
    DMXOutputSection::Host host;
    AppState* statePtr = &state;
    // Goes through the whole fixture list on each call, so the number follows later changes.
    // Fixtures on universes 1, 1 and 2 give 2 for universe 1.
    host.fixtureCountOnUniverse = [statePtr](int universeNumber) {
        int count = 0;
        for (const auto& fixture : statePtr->fixtures())
            count += fixture->universe() == universeNumber ? 1 : 0;
        return count;
    };
    host.saveRigTemplate = [statePtr](const std::string& showId, const RigTemplate& plan,
                                      std::function<void(std::optional<QString>)> done) {
        statePtr->showManager().updateRigTemplate(showId, plan, [done](std::optional<std::string> error) {
            // done may be empty. A missing error is passed on as nullopt, not as an empty string.
            if (done)
                done(error ? std::optional(QString::fromStdString(*error)) : std::nullopt);
        });
    };
    host.isScenePlaying = [statePtr] { return statePtr->sceneConfigPlayback().activeConfigId().has_value(); };
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* section = new DMXOutputSection(show->id, show->rigTemplate, /*canEdit*/ true,
                                         state.physicalOutputs().physicalOutputs(), state.dmxStateManager(), std::move(host));
    // The section is made without a parent; setWidget hands it to the scroll area, which then
    // deletes it.
    scroll->setWidget(section);
    // The section follows the show record (name, plan) while it is open.
    QPointer<DMXOutputSection> guard(section);
    // A copy of the id, as the current show can change after this function returns. Another show
    // then fails the id test and leaves the section as it was.
    const std::string showId = show->id;
    QObject::connect(&state.showManager(), &ShowService::currentShowChanged, section, [statePtr, guard, showId] {
        const auto& current = statePtr->showManager().currentShow();
        if (guard && current && current->id == showId)
            guard->showRecordChanged(current->id, current->rigTemplate);
    });
    return scroll;
}

QWidget* makeShowSettings(AppState& state, const ViewFactories& factories, QWidget* parent) {
    const auto* palettesFactory = factories.settingsTab(SettingsTabKind::palettes);
    if (!palettesFactory)
        return makeShowOutputSettings(state, parent);
    // Checked before the page is made, so a null return leaves no empty page under the parent.
    if (!state.showManager().currentShow())
        return nullptr;
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("showSettingsTabs"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* picker = new SegmentedControl({QStringLiteral("General"), QStringLiteral("Palettes")}, page);
    auto* pickerRow = new QHBoxLayout;
    pickerRow->setContentsMargins(16, 12, 16, 12);
    pickerRow->addWidget(picker);
    pickerRow->addStretch(1);
    layout->addLayout(pickerRow);
    auto* divider = new QWidget(page);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, themeColor(ColorToken::divider));
    divider->setPalette(dividerPalette);
    layout->addWidget(divider);
    auto* tabs = new QStackedWidget(page);
    tabs->setObjectName(QStringLiteral("showSettingsTabPages"));
    tabs->addWidget(makeShowOutputSettings(state, tabs));
    QWidget* palettes = (*palettesFactory)(state, tabs);
    // The stack needs a page at index 1 even if the factory returns null, or the Palettes segment
    // would have nothing to show.
    tabs->addWidget(palettes ? palettes : new QWidget(tabs));
    layout->addWidget(tabs, 1);
    // One number serves as segment index and page index, so the pages must be added in the order
    // of the labels: 0 General, 1 Palettes.
    QObject::connect(picker, &SegmentedControl::segmentRequested, page, [picker, tabs](int index) {
        picker->setCurrentIndex(index);
        tabs->setCurrentIndex(index);
    });
    return page;
}

}  // namespace velumbra
