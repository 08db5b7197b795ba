/*
 * Shows and edits the settings of the console's selected widget, or a prompt when there is none. A
 * new selection or type builds a fresh panel in rebuildPanel(); other changes of layout, content
 * or MIDI state only update the existing controls through refresh(). The getters look the widget
 * up in the store each time, and the setters change a copy and pass it to saveWidget(), whose
 * store call runs in a later event-loop turn. The label is the exception: its text is kept in
 * labelDraft_ until Return commits it.
 */
#include "show/console/ui/vc_widget_inspector.h"

#include "ui/button_style.h"
#include "ui/icons.h"
#include "ui/section_header.h"
#include "ui/theme.h"
#include "inputs/midi_manager.h"
#include "inputs/midi_mapping_store.h"
#include "model/colors.h"
#include "show/console/ui/console_view_context.h"
#include "show/console/virtual_console_store.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <fmt/format.h>

namespace velumbra {

namespace {

QString styleColor(const QColor& color) {
    // HexArgb writes #AARRGGBB, which style sheets accept, so a translucent theme colour keeps its
    // alpha.
    return QStringLiteral("color: %1").arg(color.name(QColor::HexArgb));
}

QLabel* caption(const QString& text, ColorToken color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(themeFont(FontToken::caption));
    label->setWordWrap(true);
    label->setStyleSheet(styleColor(themeColor(color)));
    return label;
}

QFrame* inspectorDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1").arg(themeColor(ColorToken::border).name(QColor::HexArgb)));
    return line;
}

// MIDI actions hold the widget id as text and it is compared character by character, so ids must
// go through here both when a binding is made and when it is looked up.
QString idText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Puts "— Select —" and the named items into a picker, but only when they differ from what it
// lists: a refill would close its open list, and the state changes many times a second while a
// program plays.
void setChoices(QComboBox* picker, const std::vector<ConsoleViewContext::NamedItem>& items) {
    // Row 0 is the "no selection" row with empty data, so item i sits in row i + 1 and two items
    // make three rows. Names are compared as well as ids, so a rename also causes a refill.
    bool same = picker->count() == int(items.size()) + 1 && picker->itemData(0).toString().isEmpty() &&
                picker->itemText(0) == QString::fromUtf8(VCWidgetInspector::noSelectionTitle);
    for (std::size_t i = 0; same && i < items.size(); ++i)
        same = picker->itemText(int(i) + 1) == QString::fromStdString(items[i].name) &&
               picker->itemData(int(i) + 1).toString() == QString::fromStdString(items[i].id);
    if (same)
        return;
    // A refill loses the current row and emits index signals, so callers block the picker's
    // signals and set the current row again afterwards.
    picker->clear();
    picker->addItem(QString::fromUtf8(VCWidgetInspector::noSelectionTitle), QString());
    for (const auto& item : items)
        picker->addItem(QString::fromStdString(item.name), QString::fromStdString(item.id));
}

// An index of -1 is valid and leaves the picker with nothing chosen; findData() returns it for an
// id that isn't listed.
void setCurrent(QComboBox* picker, int index) {
    if (picker->currentIndex() != index)
        picker->setCurrentIndex(index);
}

// The widget id a console-bound MIDI action names, when it is the kind this widget type takes.
bool actionTargets(const MIDIMappingAction& action, VCWidgetType type, const std::string& id) {
    // Every type but button is matched against the slider action, so a caller has to rule out XY
    // pads itself, as existingMapping() does.
    const auto wanted =
        type == VCWidgetType::button ? MIDIMappingAction::Kind::triggerVCWidget : MIDIMappingAction::Kind::setVCSlider;
    return action.kind == wanted && action.widgetId == id;
}

}  // namespace

VCWidgetInspector::VCWidgetInspector(VirtualConsoleStore& store, ConsoleViewContext& context, QWidget* parent)
    : QWidget(parent), store_(store), context_(context) {
    // Holds two pages, the prompt and the scroll area; showsEmptyState() simply asks which one is
    // current.
    stack_ = new QStackedLayout(this);

    emptyState_ = new QWidget(this);
    auto* emptyColumn = new QVBoxLayout(emptyState_);
    emptyColumn->setContentsMargins(16, 16, 16, 16);
    emptyColumn->setSpacing(8);
    emptyColumn->addStretch(1);
    auto* hand = new QLabel(emptyState_);
    hand->setPixmap(Icons::pixmap(QStringLiteral("hand.tap"), 22, themeColor(ColorToken::textTertiary),
                                  devicePixelRatioF()));
    hand->setAlignment(Qt::AlignHCenter);
    emptyColumn->addWidget(hand);
    auto* prompt = caption(tr("Select a widget to edit"), ColorToken::textSecondary, emptyState_);
    prompt->setAlignment(Qt::AlignHCenter);
    emptyColumn->addWidget(prompt);
    emptyColumn->addStretch(1);
    stack_->addWidget(emptyState_);

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // With the bar always there, the column keeps its width when a panel grows taller than the
    // view.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    stack_->addWidget(scroll_);

    // A changed selection also resets the label draft, while a changed layout goes straight to
    // rebuildPanel(), which falls back to refresh() when the same widget is still shown.
    connect(&store_, &VirtualConsoleStore::selectedWidgetIdChanged, this, &VCWidgetInspector::selectionChanged);
    connect(&store_, &VirtualConsoleStore::layoutChanged, this, &VCWidgetInspector::rebuildPanel);
    connect(&context_, &ConsoleViewContext::contentChanged, this, &VCWidgetInspector::refresh);
    // Both MIDI objects are optional. Without them the panel still works, but the status stays at
    // "Not mapped" and the Learn button does nothing.
    if (MIDIManager* manager = context_.midiManager())
        connect(manager, &MIDIManager::pendingActionBindChanged, this, &VCWidgetInspector::refresh);
    if (MIDIMappingStore* mappings = context_.midiMappingStore())
        connect(mappings, &MIDIMappingStore::mappingsChanged, this, &VCWidgetInspector::refresh);
    // Sets up the first page by hand, since a selection made before the connections above sends no
    // signal here.
    selectionChanged();
}

// Returns a copy, so changing it has no effect until saveWidget() is called. The result is also
// empty when the selected id is no longer in the layout, so callers must check it each time.
std::optional<VCWidget> VCWidgetInspector::selectedWidget() const {
    const auto& id = store_.selectedWidgetId();
    if (!id)
        return std::nullopt;
    for (const VCWidget& widget : store_.layout().widgets) {
        if (widget.id == *id)
            return widget;
    }
    return std::nullopt;
}

bool VCWidgetInspector::showsEmptyState() const {
    return stack_->currentWidget() == emptyState_;
}

QString VCWidgetInspector::headerText() const {
    return header_ ? header_->title() : QString();
}

void VCWidgetInspector::selectionChanged() {
    const auto widget = selectedWidget();
    // Replaces any label text typed but not committed, so a draft never carries over to the next
    // selection.
    labelDraft_ = widget && widget->label ? QString::fromStdString(*widget->label) : QString();
    // Forgetting the shown id forces rebuildPanel() past its early return, which makes the label
    // field start from the new draft.
    panelFor_.reset();
    rebuildPanel();
}

void VCWidgetInspector::rebuildPanel() {
    const auto widget = selectedWidget();
    if (!widget) {
        stack_->setCurrentWidget(emptyState_);
        panelFor_.reset();
        panelType_.reset();
        return;
    }
    // Saving an edit can bring control back here through layoutChanged. Keeping the controls for
    // the same id and type preserves focus, an open list and a half-typed label, which refresh()
    // doesn't touch.
    if (panelFor_ == widget->id && panelType_ == widget->type && panel_) {
        refresh();
        return;
    }
    panelFor_ = widget->id;
    panelType_ = widget->type;

    // Has no parent until scroll_ takes it over below; the controls made here belong to it and are
    // deleted with it.
    auto* panel = new QWidget;
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);

    header_ = new SectionHeader(QString::fromStdString(displayName(widget->type)) + tr(" Settings"), panel);
    column->addWidget(header_);

    auto* labelBlock = new QVBoxLayout;
    labelBlock->setSpacing(4);
    labelBlock->addWidget(caption(tr("Label"), ColorToken::textSecondary, panel));
    labelField_ = new QLineEdit(labelDraft_, panel);
    labelField_->setPlaceholderText(tr("Label"));
    // textEdited comes only from user input, so the draft follows typing and not text set by code.
    connect(labelField_, &QLineEdit::textEdited, this, [this](const QString& text) { labelDraft_ = text; });
    connect(labelField_, &QLineEdit::returnPressed, this, &VCWidgetInspector::commitLabel);
    labelBlock->addWidget(labelField_);
    column->addLayout(labelBlock);

    colorButton_ = new QPushButton(tr("Color"), panel);
    colorButton_->setFont(themeFont(FontToken::body));
    connect(colorButton_, &QPushButton::clicked, this, [this] {
        // The dialog's parent is the inspector and not the panel, so it survives a panel rebuild.
        // open() returns at once, and the dialog deletes itself when closed.
        auto* dialog = new QColorDialog(tintColor(), this);
        dialog->setOption(QColorDialog::ShowAlphaChannel);
        dialog->setOption(QColorDialog::DontUseNativeDialog);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Every colour the picker reports is saved; the store coalesces the writes.
        connect(dialog, &QColorDialog::currentColorChanged, this, &VCWidgetInspector::setTintColor);
        dialog->open();
    });
    column->addWidget(colorButton_);
    column->addWidget(inspectorDivider(panel));

    // refresh() uses these pointers to tell which sections the panel has, so those of the previous
    // type must be null before the switch fills in its own.
    kindPicker_ = nullptr;
    sceneCaption_ = nullptr;
    scenePicker_ = nullptr;
    targetPicker_ = nullptr;
    groupPicker_ = nullptr;
    noGroupsNote_ = nullptr;
    auto* action = new QVBoxLayout;
    action->setSpacing(8);
    switch (widget->type) {
    case VCWidgetType::button:
        action->addWidget(caption(tr("Action"), ColorToken::textSecondary, panel));
        kindPicker_ = new QComboBox(panel);
        // The row order has to match the values of ButtonKind, because the row index is cast to it
        // on a choice and back again in refresh().
        kindPicker_->addItems({tr("Activate Scene"), tr("Cue GO"), tr("Cue BACK"), tr("Blackout")});
        // activated is emitted only when the user picks a row, so refresh() can set the current
        // row without causing a save.
        connect(kindPicker_, &QComboBox::activated, this,
                [this](int index) { setButtonKind(static_cast<ButtonKind>(index)); });
        action->addWidget(kindPicker_);
        sceneCaption_ = caption(tr("Scene"), ColorToken::textSecondary, panel);
        action->addWidget(sceneCaption_);
        scenePicker_ = new QComboBox(panel);
        connect(scenePicker_, &QComboBox::activated, this, [this](int index) {
            const QString id = scenePicker_->itemData(index).toString();
            // The first row carries empty data and so arrives as no selection, which the setter
            // stores as an empty id.
            setSceneSelection(id.isEmpty() ? std::nullopt : std::optional<std::string>(id.toStdString()));
        });
        action->addWidget(scenePicker_);
        break;
    case VCWidgetType::slider:
        action->addWidget(caption(tr("Target"), ColorToken::textSecondary, panel));
        targetPicker_ = new QComboBox(panel);
        targetPicker_->addItems({QString::fromStdString(displayName(VCSliderTarget::masterIntensity)),
                                 QString::fromStdString(displayName(VCSliderTarget::sceneSpeed))});
        connect(targetPicker_, &QComboBox::activated, this, [this](int index) {
            // Row 1 is scene speed and row 0 master intensity; refresh() uses the same mapping in
            // the other direction.
            setSliderTarget(index == 1 ? VCSliderTarget::sceneSpeed : VCSliderTarget::masterIntensity);
        });
        action->addWidget(targetPicker_);
        break;
    case VCWidgetType::xyPad:
        action->addWidget(caption(tr("Fixture Group"), ColorToken::textSecondary, panel));
        groupPicker_ = new QComboBox(panel);
        groupPicker_->setAccessibleName(tr("Group"));
        connect(groupPicker_, &QComboBox::activated, this, [this](int index) {
            const QString id = groupPicker_->itemData(index).toString();
            setGroupSelection(id.isEmpty() ? std::nullopt : std::optional<std::string>(id.toStdString()));
        });
        action->addWidget(groupPicker_);
        noGroupsNote_ = caption(tr("No fixture groups yet \u2014 create one in the Fixtures panel."),
                                ColorToken::textTertiary, panel);
        action->addWidget(noGroupsNote_);
        break;
    }
    column->addLayout(action);
    column->addWidget(inspectorDivider(panel));

    auto* midi = new QVBoxLayout;
    midi->setSpacing(8);
    midi->addWidget(new SectionHeader(tr("MIDI"), panel));
    // These stay null for an XY pad except for the note. The icon, status, button and hint are
    // created together, so refresh() tests midiStatus_ alone for all four.
    midiIcon_ = nullptr;
    midiStatus_ = nullptr;
    midiButton_ = nullptr;
    midiHint_ = nullptr;
    midiNote_ = nullptr;
    if (widget->type == VCWidgetType::xyPad) {
        midiNote_ = caption(tr("XY pads don't support a direct MIDI binding yet \u2014 map the fixture group's "
                               "pan/tilt from knobs in the MIDI tab."),
                            ColorToken::textTertiary, panel);
        midi->addWidget(midiNote_);
    } else {
        auto* block = new QVBoxLayout;
        block->setSpacing(4);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        midiIcon_ = new QLabel(panel);
        row->addWidget(midiIcon_);
        midiStatus_ = new QLabel(panel);
        midiStatus_->setFont(themeFont(FontToken::caption));
        row->addWidget(midiStatus_);
        row->addStretch(1);
        midiButton_ = new QPushButton(panel);
        midiButton_->setFlat(true);
        midiButton_->setFont(themeFont(FontToken::caption));
        midiButton_->setCursor(Qt::PointingHandCursor);
        connect(midiButton_, &QPushButton::clicked, this, &VCWidgetInspector::midiButtonTapped);
        row->addWidget(midiButton_);
        block->addLayout(row);
        midiHint_ = caption(widget->type == VCWidgetType::button ? tr("Bind a MIDI pad to fire this button.")
                                                                 : tr("Bind a MIDI knob to drive this slider."),
                            ColorToken::textTertiary, panel);
        block->addWidget(midiHint_);
        midi->addLayout(block);
    }
    column->addLayout(midi);
    column->addSpacing(16);
    column->addStretch(1);

    deleteButton_ = new QPushButton(Icons::pixmap(QStringLiteral("trash"), 13, themeColor(ColorToken::danger),
                                                  devicePixelRatioF()),
                                    tr("Delete Widget"), panel);
    VelumbraButtonStyle(VelumbraButtonStyle::Style::danger).apply(deleteButton_);
    deleteButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(deleteButton_, &QPushButton::clicked, this, &VCWidgetInspector::deleteWidget);
    column->addWidget(deleteButton_);

    // takeWidget() hands the old panel back to the caller, so it must be deleted here; on the
    // first build it returns null, which delete accepts.
    delete scroll_->takeWidget();
    scroll_->setWidget(panel);
    panel_ = panel;
    stack_->setCurrentWidget(scroll_);
    // Has to come after panel_ is set, because refresh() returns early without a panel; until then
    // the pickers have no current choices.
    refresh();
}

// Copies the current state into whichever controls the panel has, and leaves the label field
// alone. It runs on each content change, possibly many times a second, so the pickers are touched
// only where something differs.
void VCWidgetInspector::refresh() {
    const auto widget = selectedWidget();
    if (!widget || !panel_)
        return;
    if (kindPicker_) {
        // Blocks the picker's signals while code, not the user, changes its row.
        QSignalBlocker block(kindPicker_);
        setCurrent(kindPicker_, static_cast<int>(buttonKind()));
        // The scene caption and picker make sense only for an activate-scene action, so other
        // kinds hide them but still keep the list filled.
        const bool scene = widget->action.buttonAction() &&
                           std::holds_alternative<VCButtonAction::ActivateScene>(widget->action.buttonAction()->value);
        sceneCaption_->setVisible(scene);
        scenePicker_->setVisible(scene);
        QSignalBlocker blockScene(scenePicker_);
        setChoices(scenePicker_, context_.sceneConfigs());
        const auto selection = sceneSelection();
        // A program that no longer exists shows no choice as selected.
        setCurrent(scenePicker_, selection ? scenePicker_->findData(QString::fromStdString(*selection)) : 0);
    }
    if (targetPicker_) {
        QSignalBlocker block(targetPicker_);
        setCurrent(targetPicker_, sliderTarget() == VCSliderTarget::sceneSpeed ? 1 : 0);
    }
    if (groupPicker_) {
        QSignalBlocker block(groupPicker_);
        const auto groups = context_.fixtureGroups();
        setChoices(groupPicker_, groups);
        const auto selection = groupSelection();
        // As with scenes, no selection means row 0, and an id missing from the list gives -1 and
        // an empty picker.
        setCurrent(groupPicker_, selection ? groupPicker_->findData(QString::fromStdString(*selection)) : 0);
        noGroupsNote_->setVisible(groups.empty());
    }
    if (midiStatus_) {
        const QColor color = midiStatusColor();
        midiIcon_->setPixmap(Icons::pixmap(QStringLiteral("pianokeys"), 11, color, devicePixelRatioF()));
        midiStatus_->setText(midiStatusText());
        midiStatus_->setStyleSheet(styleColor(color));
        const bool learning = isLearning();
        const bool mapped = existingMapping().has_value();
        // Learning takes precedence over an existing mapping, in the same order midiButtonTapped()
        // tests them, so the text names what a click will do.
        midiButton_->setText(learning ? tr("Cancel") : mapped ? tr("Unbind") : tr("Learn"));
        midiButton_->setStyleSheet(
            styleColor(themeColor(learning ? ColorToken::warning : ColorToken::accent)) +
            QStringLiteral("; border: none; background: transparent"));
        // The hint explains how to start, so it goes away as soon as a binding is being learned or
        // exists.
        midiHint_->setVisible(!learning && !mapped);
    }
    colorButton_->setIcon(QIcon(Icons::pixmap(QStringLiteral("circle.fill"), 14, tintColor(), devicePixelRatioF())));
}

// Waits for the next event-loop turn, because the store's signals can lead to a panel rebuild that
// would delete the very control whose signal is being handled. With the store as the timer's
// context and a copy of the widget in the lambda, an edit still arrives if the inspector is
// destroyed first.
void VCWidgetInspector::saveWidget(VCWidget widget) {
    QPointer<VirtualConsoleStore> store(&store_);
    QTimer::singleShot(0, &store_, [store, widget = std::move(widget)] {
        if (store)
            store->upsertWidget(widget);
    });
}

void VCWidgetInspector::commitLabel() {
    auto widget = selectedWidget();
    if (!widget)
        return;
    // Takes the text from the field itself, so the draft and the saved label agree even if the
    // field was filled by code.
    if (labelField_)
        labelDraft_ = labelField_->text();
    // An empty field removes the label altogether instead of storing an empty one.
    widget->label = labelDraft_.isEmpty() ? std::nullopt : std::optional<std::string>(labelDraft_.toStdString());
    saveWidget(*widget);
}

QColor VCWidgetInspector::tintColor() const {
    const auto widget = selectedWidget();
    // A widget without a tint of its own shows defaultTint here, and nothing is written to it
    // until a colour is picked.
    return ColorConversion::colorFromHex(widget && widget->tintHex ? *widget->tintHex : std::string(defaultTint));
}

void VCWidgetInspector::setTintColor(const QColor& color) {
    auto widget = selectedWidget();
    if (!widget)
        return;
    const RGBColor rgb = ColorConversion::rgbColor(color);
    // Two uppercase hex digits per channel, padded with zeros: 255, 128, 0 becomes #FF8000.
    widget->tintHex = fmt::format("#{:02X}{:02X}{:02X}", rgb.r, rgb.g, rgb.b);
    saveWidget(*widget);
}

// Maps the stored action to a picker row. A missing widget or an action that isn't a button action
// counts as blackout, the same as the final fallback.
VCWidgetInspector::ButtonKind VCWidgetInspector::buttonKind() const {
    const auto widget = selectedWidget();
    const VCButtonAction* action = widget ? widget->action.buttonAction() : nullptr;
    if (!action)
        return ButtonKind::blackout;
    if (std::holds_alternative<VCButtonAction::ActivateScene>(action->value))
        return ButtonKind::scene;
    if (std::holds_alternative<VCButtonAction::CueGo>(action->value))
        return ButtonKind::cueGo;
    if (std::holds_alternative<VCButtonAction::CueBack>(action->value))
        return ButtonKind::cueBack;
    return ButtonKind::blackout;
}

void VCWidgetInspector::setButtonKind(ButtonKind kind) {
    auto widget = selectedWidget();
    if (!widget)
        return;
    switch (kind) {
    case ButtonKind::scene: {
        const VCButtonAction* current = widget->action.buttonAction();
        // Choosing "Activate Scene" again must not wipe the scene already set, so the action is
        // replaced only when it is of another kind. Switching to Cue GO and back does lose the
        // scene, since the new action starts with an empty id.
        if (!current || !std::holds_alternative<VCButtonAction::ActivateScene>(current->value))
            widget->action = VCWidgetAction::button(VCButtonAction::activateScene(""));
        break;
    }
    case ButtonKind::cueGo:
        widget->action = VCWidgetAction::button(VCButtonAction::cueGo());
        break;
    case ButtonKind::cueBack:
        widget->action = VCWidgetAction::button(VCButtonAction::cueBack());
        break;
    case ButtonKind::blackout:
        widget->action = VCWidgetAction::button(VCButtonAction::toggleBlackout());
        break;
    }
    saveWidget(*widget);
}

std::optional<std::string> VCWidgetInspector::sceneSelection() const {
    const auto widget = selectedWidget();
    const VCButtonAction* action = widget ? widget->action.buttonAction() : nullptr;
    if (!action)
        return std::nullopt;
    const auto* scene = std::get_if<VCButtonAction::ActivateScene>(&action->value);
    // An empty id means that no scene has been chosen yet, so it is reported as no selection and
    // refresh() shows row 0.
    if (!scene || scene->id.empty())
        return std::nullopt;
    return scene->id;
}

void VCWidgetInspector::setSceneSelection(const std::optional<std::string>& id) {
    auto widget = selectedWidget();
    if (!widget)
        return;
    // Replaces the whole action. No selection is stored as an empty id, which sceneSelection()
    // turns back into no selection.
    widget->action = VCWidgetAction::button(VCButtonAction::activateScene(id.value_or("")));
    saveWidget(*widget);
}

VCSliderTarget VCWidgetInspector::sliderTarget() const {
    const auto widget = selectedWidget();
    const VCSliderTarget* target = widget ? widget->action.sliderTarget() : nullptr;
    // Falls back to master intensity, row 0 of the picker, when the action has no slider target.
    return target ? *target : VCSliderTarget::masterIntensity;
}

void VCWidgetInspector::setSliderTarget(VCSliderTarget target) {
    auto widget = selectedWidget();
    if (!widget)
        return;
    widget->action = VCWidgetAction::slider(target);
    saveWidget(*widget);
}

std::optional<std::string> VCWidgetInspector::groupSelection() const {
    const auto widget = selectedWidget();
    const VCXYTarget* target = widget ? widget->action.xyTarget() : nullptr;
    // The empty group id is treated as no selection, matching what setGroupSelection() stores for
    // the first row.
    if (!target || target->fixtureGroupId.empty())
        return std::nullopt;
    return target->fixtureGroupId;
}

void VCWidgetInspector::setGroupSelection(const std::optional<std::string>& id) {
    auto widget = selectedWidget();
    if (!widget)
        return;
    widget->action = VCWidgetAction::xyPad(VCXYTarget{id.value_or("")});
    saveWidget(*widget);
}

// Finds the MIDI binding of the selected widget by its id text and the action kind its type takes.
// If several match, the first in the store's order is returned, and that is the one shown and
// unbound.
std::optional<MIDIMapping> VCWidgetInspector::existingMapping() const {
    const auto widget = selectedWidget();
    MIDIMappingStore* mappings = context_.midiMappingStore();
    // Pads have to leave here, since actionTargets() would otherwise look for a slider action with
    // their id.
    if (!widget || !mappings || widget->type == VCWidgetType::xyPad)
        return std::nullopt;
    const std::string id = idText(widget->id).toStdString();
    for (const MIDIMapping& mapping : mappings->mappings()) {
        if (actionTargets(mapping.action, widget->type, id))
            return mapping;
    }
    return std::nullopt;
}

// True only while the pending bind names this widget. A bind waiting for another widget reads as
// not learning, so the button then offers Learn or Unbind instead of Cancel.
bool VCWidgetInspector::isLearning() const {
    const auto widget = selectedWidget();
    MIDIManager* manager = context_.midiManager();
    if (!widget || !manager || !manager->pendingActionBind())
        return false;
    const MIDIMappingAction& action = manager->pendingActionBind()->action;
    const std::string id = idText(widget->id).toStdString();
    return (action.kind == MIDIMappingAction::Kind::triggerVCWidget ||
            action.kind == MIDIMappingAction::Kind::setVCSlider) &&
           action.widgetId == id;
}

QString VCWidgetInspector::midiStatusText() const {
    const auto widget = selectedWidget();
    // Learning is tested first, so the prompt to turn a knob or press a pad replaces the name of
    // an existing trigger.
    if (isLearning())
        return widget && widget->type == VCWidgetType::slider ? tr("Turn a knob\u2026") : tr("Press a pad\u2026");
    const auto mapping = existingMapping();
    if (!mapping)
        return tr("Not mapped");
    const auto label = mapping->trigger.displayLabel();
    // A trigger without a display label still counts as bound, so a plain "Mapped" stands in for
    // its name.
    return label ? QString::fromStdString(*label) : tr("Mapped");
}

QColor VCWidgetInspector::midiStatusColor() const {
    if (isLearning())
        return themeColor(ColorToken::warning);
    return themeColor(existingMapping() ? ColorToken::accent : ColorToken::textSecondary);
}

// One button with three effects, tested in this order: cancel a running learn, remove the existing
// mapping, or start learning. A widget that is already mapped must therefore be unbound before it
// can learn a new control.
void VCWidgetInspector::midiButtonTapped() {
    const auto widget = selectedWidget();
    MIDIManager* manager = context_.midiManager();
    if (!widget || !manager)
        return;
    if (isLearning()) {
        manager->setPendingActionBind(std::nullopt);
        return;
    }
    if (const auto mapping = existingMapping()) {
        QPointer<MIDIMappingStore> mappings(context_.midiMappingStore());
        // Removal waits for the next turn, like the saves. Here the inspector is the timer's
        // context, so the removal is dropped if the inspector is destroyed before then.
        QTimer::singleShot(0, this, [mappings, id = mapping->id] {
            if (mappings)
                mappings->removeMapping(id);
        });
        return;
    }
    const std::string id = idText(widget->id).toStdString();
    PendingActionBind bind;
    // The id goes in as idText() writes it, which lets isLearning() recognise this bind as its
    // own. A slider also gets a value axis from 0 to 1.
    bind.action = widget->type == VCWidgetType::button ? MIDIMappingAction::triggerVCWidget(id)
                                                       : MIDIMappingAction::vcSlider(id, MIDIValueAxis{0, 1, false});
    // An unnamed widget leaves the bind's label as it was constructed instead of setting an empty
    // text.
    if (widget->label && !widget->label->empty())
        bind.label = *widget->label;
    manager->setPendingActionBind(bind);
}

void VCWidgetInspector::deleteWidget() {
    if (!panelFor_)
        return;
    QPointer<VirtualConsoleStore> store(&store_);
    // Deletes the widget whose panel is on show. Its id is copied into the lambda because
    // panelFor_ may be reset or point to another widget by the time the timer fires.
    QTimer::singleShot(0, &store_, [store, id = *panelFor_] {
        if (store)
            store->removeWidget(id);
    });
}

}  // namespace velumbra
