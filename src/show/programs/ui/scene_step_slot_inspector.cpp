/*
 * Draws the panel that edits one cell, a step crossed with a slot, of the program in the editor.
 * The cell comes from the document's edit cursor and is mirrored in a SceneStepControlStore, which
 * the control cards read and write; its changed signal brings header, swatch and Reset button up
 * to date. Fade and hold times and the reset go straight into the document and then tell the
 * editor through the callbacks. Whoever moves the cursor or edits the document elsewhere must call
 * cursorChanged or documentChanged, and must call removed before dropping the panel so that solo
 * preview ends.
 */
#include "show/programs/ui/scene_step_slot_inspector.h"

#include "show/programs/ui/matrix_rules.h"

#include "fixtures/ui/fixture_control_cards.h"
#include "fixtures/ui/inspector/inline_channel_faders.h"
#include "fixtures/ui/inspector_card.h"
#include "platform/user_defaults.h"
#include "show/programs/playback/scene_editor_preview_coordinator.h"
#include "show/programs/ui/scene_step_control_store.h"
#include "state/app_state.h"
#include "state/scene_config_sync_service.h"
#include "ui/icons.h"
#include "ui/plain_button.h"
#include "ui/theme.h"
#include "ui/themed_label.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace velumbra {

namespace {

// A symbol in a filled circle (the solo and close buttons).
class InspectorCircleButton final : public QAbstractButton {
public:
    InspectorCircleButton(QString symbol, ColorToken symbolColor, ColorToken fill, double fillOpacity, QWidget* parent)
        : QAbstractButton(parent), symbol_(std::move(symbol)), symbolColor_(symbolColor), fill_(fill), opacity_(fillOpacity) {
        setFixedSize(24, 24);
        setCursor(Qt::PointingHandCursor);
    }
    // Swaps the whole look at once; update() only schedules a repaint, so several calls in a row
    // cost one paint.
    void setLook(QString symbol, ColorToken symbolColor, ColorToken fill, double fillOpacity) {
        symbol_ = std::move(symbol);
        symbolColor_ = symbolColor;
        fill_ = fill;
        opacity_ = fillOpacity;
        update();
    }
    const QString& symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(themeColor(fill_, opacity_));
        p.drawEllipse(rect());
        // The symbol is centred by its margins: 6.5 + 11 + 6.5 fills the fixed 24 pixels, so a new
        // button size needs a new rectangle here.
        Icons::paint(p, symbol_, QRectF(6.5, 6.5, 11, 11), themeColor(symbolColor_));
    }

private:
    QString symbol_;
    ColorToken symbolColor_;
    ColorToken fill_;
    double opacity_;
};

// Shows the slot's light as a glowing ring around its category icon. It caches nothing and asks
// the owner on each paint, so a change shows once refreshHeader has called update() on it.
class InspectorSwatch final : public QWidget {
public:
    explicit InspectorSwatch(const SceneStepSlotInspector& owner, QWidget* parent) : QWidget(parent), owner_(owner) {
        setFixedSize(50, 50);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor colour = owner_.swatchColor();
        // The gradient holds full glow strength out to 0.6 of the radius (15 px) and fades to
        // nothing at 25 px. The disc drawn over it has a radius of 22 px, so just the outer 3 px
        // stay visible, starting at about 30% of the glow's opacity.
        QRadialGradient glow(QPointF(25, 25), 25);
        QColor inner = colour;
        inner.setAlphaF(float(owner_.glowOpacity()));
        QColor outer = colour;
        outer.setAlphaF(0);
        glow.setColorAt(0.6, inner);
        glow.setColorAt(1.0, outer);
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(rect());
        p.setBrush(themeColor(ColorToken::surfaceSecondary));
        p.drawEllipse(QRectF(3, 3, 44, 44));
        const auto profile = owner_.store().profile();
        Icons::paint(p, SceneStepSlotInspector::categoryIcon(profile ? std::optional(profile->category) : std::nullopt),
                     QRectF(15, 15, 20, 20), colour);
    }

private:
    const SceneStepSlotInspector& owner_;
};

// The field has no validator, so any text can be typed; commitTime decides what counts as a
// number.
QLineEdit* inspectorTimeField(QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(QStringLiteral("ms"));
    field->setFont(themeFont(FontToken::mono));
    field->setFixedWidth(48);
    field->setFrame(false);
    return field;
}

}  // namespace

SceneStepSlotInspector::SceneStepSlotInspector(AppState& state, matrix::GridDocument& document,
                                               MatrixGridView::DisplayMode mode, Callbacks callbacks, QWidget* parent)
    : QWidget(parent),
      state_(state),
      doc_(document),
      mode_(mode),
      callbacks_(std::move(callbacks)),
      stepIndex_(document.editCursorStep),
      slotName_(document.editCursorSlot.value_or(std::string())) {
    // The callbacks are wrapped rather than handed on because any of them may be unset, and
    // calling an empty std::function throws. Capturing this is sound as the inspector owns the
    // store.
    SceneStepControlStore::Callbacks storeCallbacks;
    storeCallbacks.onDirty = [this] {
        if (callbacks_.onDirty)
            callbacks_.onDirty();
    };
    storeCallbacks.onRefreshPreview = [this] {
        if (callbacks_.onRefreshPreview)
            callbacks_.onRefreshPreview();
    };
    store_ = std::make_unique<SceneStepControlStore>(state, doc_, stepIndex_, slotName_, std::move(storeCallbacks));
    // A value change touches just the header and the Reset button. The cards are not rebuilt here,
    // so the control being dragged survives its own write.
    connect(store_.get(), &FixtureControlStore::changed, this, [this] {
        refreshHeader();
        refreshReset();
    });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new RoundedPanel(ColorToken::surfaceSecondary, 0, this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);
    swatch_ = new InspectorSwatch(*this, header);
    row->addWidget(swatch_);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    slotLabel_ = new ThemedLabel(QString(), FontToken::title, ColorToken::textPrimary, header);
    slotLabel_->setObjectName(QStringLiteral("slotName"));
    // Long names end in "…" in a narrow editor; the timing fields and buttons keep their room.
    slotLabel_->setElided(true);
    names->addWidget(slotLabel_);
    auto* subtitle = new QHBoxLayout;
    subtitle->setSpacing(6);
    stepLabel_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::textSecondary, header);
    stepLabel_->setObjectName(QStringLiteral("stepTitle"));
    profileLabel_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::textTertiary, header);
    profileLabel_->setObjectName(QStringLiteral("profileName"));
    profileLabel_->setElided(true);
    subtitle->addWidget(stepLabel_);
    subtitle->addWidget(profileLabel_);
    subtitle->addStretch(1);
    names->addLayout(subtitle);
    row->addLayout(names);
    row->addStretch(1);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    // Builds one labelled time field and stores it through the reference. It captures the
    // constructor's locals by reference, so it can be used only while the constructor runs.
    const auto addTimeField = [&](const QString& label, QLineEdit*& field, bool fade) {
        auto* group = new QHBoxLayout;
        group->setSpacing(3);
        group->addWidget(new ThemedLabel(label, FontToken::caption, ColorToken::textTertiary, header));
        field = inspectorTimeField(header);
        field->setObjectName(fade ? QStringLiteral("fadeField") : QStringLiteral("holdField"));
        // The handler outlives this call, so it copies the pointer and the flag. The field must
        // already be assigned when the connection is made, or an unset pointer would be copied.
        connect(field, &QLineEdit::editingFinished, this, [this, field, fade] { commitTime(field->text(), fade); });
        group->addWidget(field);
        group->addWidget(new ThemedLabel(QStringLiteral("ms"), FontToken::caption, ColorToken::textTertiary, header));
        controls->addLayout(group);
    };
    addTimeField(QStringLiteral("Fade"), fade_, true);
    addTimeField(QStringLiteral("Hold"), hold_, false);
    solo_ = new InspectorCircleButton(QStringLiteral("eye.slash"), ColorToken::textSecondary, ColorToken::surfaceTertiary, 1,
                                      header);
    solo_->setObjectName(QStringLiteral("soloButton"));
    connect(solo_, &QAbstractButton::clicked, this, [this] { setSoloActive(!soloActive()); });
    controls->addWidget(solo_);
    close_ = new InspectorCircleButton(QStringLiteral("xmark"), ColorToken::textSecondary, ColorToken::surfaceTertiary, 1,
                                       header);
    close_->setObjectName(QStringLiteral("closeInspector"));
    close_->setToolTip(QStringLiteral("Close detail editor"));
    connect(close_, &QAbstractButton::clicked, this, [this] {
        if (callbacks_.onClose)
            callbacks_.onClose();
    });
    controls->addWidget(close_);
    row->addLayout(controls);
    column->addWidget(header);
    column->addWidget(new Divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* body = new QWidget(scroll);
    body->setAutoFillBackground(false);
    contentLayout_ = new QVBoxLayout(body);
    contentLayout_->setContentsMargins(12, 12, 12, 12);
    contentLayout_->setSpacing(8);
    // The stretch stays the last item and pushes the content to the top; rebuildContent relies on
    // this by inserting at index 0.
    contentLayout_->addStretch(1);
    scroll->setWidget(body);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    // Content comes after contentLayout_ exists, since it is inserted there.
    rebuildContent();
    refreshHeader();
    // The solo setting is kept in the user defaults, so it may already be on when the panel opens.
    // setSoloActive would return early in that case, hence the direct start.
    if (soloActive())
        startSolo();
}

SceneStepSlotInspector::~SceneStepSlotInspector() = default;

// Ends the preview but leaves the setting on, so the next inspector opens in solo again. The
// destructor does not do this, so the owner has to call it first.
void SceneStepSlotInspector::removed() {
    if (soloActive())
        stopSolo(slotName_);
}

// One setting for the application, not one per slot; it counts as off until it has been stored.
bool SceneStepSlotInspector::soloActive() const {
    return state_.defaults().boolValue(QLatin1String(kSoloKey), false);
}

void SceneStepSlotInspector::setSoloActive(bool active) {
    // Without this check a repeated call would start or clear the preview again.
    if (active == soloActive())
        return;
    state_.defaults().setValue(QLatin1String(kSoloKey), active);
    if (active)
        startSolo();
    else
        stopSolo(slotName_);
    refreshHeader();
}

// Records the soloed cell in the application state and has the preview show it from the document
// being edited. Calling it again for another cell replaces the recorded one, which cursorChanged
// uses.
void SceneStepSlotInspector::startSolo() {
    state_.setSoloPreviewSlot(SoloPreviewSlot{doc_.config.id, slotName_, stepIndex_});
    state_.editorPreview().previewSlot(doc_.config, slotName_, stepIndex_);
}

void SceneStepSlotInspector::stopSolo(const std::string& slotName) {
    const auto& solo = state_.soloPreviewSlot();
    // The recorded solo cell is shared, so it is cleared only if it still names this program and
    // slot. The step is not compared, because solo follows the cursor from step to step.
    if (solo && solo->configId == doc_.config.id && solo->slotName == slotName)
        state_.setSoloPreviewSlot(std::nullopt);
    state_.editorPreview().clearSlot(doc_.config, slotName);
}

// Follows the document's cursor to another cell. The members are set before the store is told,
// because the store's changed signal leads to refreshHeader and refreshReset, which read them.
void SceneStepSlotInspector::cursorChanged() {
    const int step = doc_.editCursorStep;
    const std::string slot = doc_.editCursorSlot.value_or(std::string());
    if (step == stepIndex_ && slot == slotName_)
        return;
    const std::string oldSlot = slotName_;
    const bool slotChanged = slot != slotName_;
    stepIndex_ = step;
    slotName_ = slot;
    store_->setCell(stepIndex_, slotName_);
    // A move within the slot, say from step 0 to step 1, simply starts solo on the new step. Only
    // a change of slot needs the old one cleared.
    if (soloActive()) {
        if (slotChanged)
            state_.editorPreview().clearSlot(doc_.config, oldSlot);  // the old slot goes dark first
        startSolo();
    }
    // Must come after setCell, since the cards are chosen from the store's profile for the new
    // slot.
    rebuildContent();
    refreshHeader();
}

// The store re-reads first, because rebuildContent compares the profile it then reports. If mode,
// cell and profile are the same, the cards are kept and just the Reset button is checked.
void SceneStepSlotInspector::documentChanged() {
    store_->documentChanged();
    rebuildContent();
}

void SceneStepSlotInspector::setDisplayMode(MatrixGridView::DisplayMode mode) {
    if (mode == mode_)
        return;
    mode_ = mode;
    rebuildContent();
}

// Unnamed steps are counted from one, so index 0 reads "Step 1". An index outside the program,
// possible after steps were removed, gives an empty title.
QString SceneStepSlotInspector::stepTitle() const {
    if (stepIndex_ < 0 || stepIndex_ >= int(doc_.config.steps.size()))
        return QString();
    const auto& step = doc_.config.steps[std::size_t(stepIndex_)];
    return step.name ? QString::fromStdString(*step.name) : QStringLiteral("Step ") + QString::number(stepIndex_ + 1);
}

QString SceneStepSlotInspector::profileText() const {
    return store_->profile() ? QString::fromStdString(store_->profile()->name) : QString();
}

QString SceneStepSlotInspector::categoryIcon(std::optional<FixtureCategory> category) {
    if (!category)
        return QStringLiteral("lightbulb.fill");
    switch (*category) {
    case FixtureCategory::parLight: return QStringLiteral("circle.fill");
    case FixtureCategory::movingHead: return QStringLiteral("arrow.up.circle.fill");
    case FixtureCategory::laser: return QStringLiteral("scope");
    case FixtureCategory::smokeMachine: return QStringLiteral("cloud.fill");
    case FixtureCategory::hazeMachine: return QStringLiteral("aqi.medium");
    case FixtureCategory::strobe: return QStringLiteral("bolt.fill");
    case FixtureCategory::dimmerPack: return QStringLiteral("slider.horizontal.3");
    case FixtureCategory::ledBar: return QStringLiteral("rectangle.fill");
    case FixtureCategory::spotLight: return QStringLiteral("flashlight.on.fill");
    default: return QStringLiteral("lightbulb.fill");
    }
}

// Tries the look computed from profile and values first. Without a profile, or when the look has
// no output, the colour comes from the slot's colour and channel values alone.
QColor SceneStepSlotInspector::swatchColor() const {
    const StepSlotValues values = store_->slotValues();
    // With a profile, the light the slot's bytes give (dark grey where they give none).
    if (const auto& profile = store_->profile()) {
        const matrix::CellLook look(values, std::nullopt, &*profile);
        if (look.output())
            return look.swatchColor().value_or(QColor(40, 40, 40));
    }
    return FixtureControlStore::previewColor(values.color, values.channels);
}

double SceneStepSlotInspector::glowOpacity() const {
    const StepSlotValues values = store_->slotValues();
    if (const auto& profile = store_->profile()) {
        const matrix::CellLook look(values, std::nullopt, &*profile);
        if (look.output())
            return look.output()->emits ? std::max(0.2, 0.6 * look.swatchLevel()) : 0.0;
    }
    const auto intensity = values.intensity;
    return intensity ? std::max(0.2, 0.6 * double(*intensity)) : 0.6;
}

void SceneStepSlotInspector::commitFade(const QString& text) { commitTime(text, true); }
void SceneStepSlotInspector::commitHold(const QString& text) { commitTime(text, false); }

// Writes a typed time into the step. "250" stores 250 and "-5" stores 0, while "abc", "12.5" or an
// empty field store nothing. In each case refreshHeader then puts the stored value back into the
// field, unless it still has focus.
void SceneStepSlotInspector::commitTime(const QString& text, bool fade) {
    bool ok = false;
    const qlonglong entered = text.trimmed().toLongLong(&ok);
    // The step is looked up again on each commit, as the program may have become shorter since the
    // field was filled.
    if (ok && stepIndex_ >= 0 && stepIndex_ < int(doc_.config.steps.size())) {
        auto& step = doc_.config.steps[std::size_t(stepIndex_)];
        (fade ? step.fadeMs : step.holdMs) = entered < 1 ? 0 : entered;
        if (callbacks_.onDirty)
            callbacks_.onDirty();
    }
    refreshHeader();
}

// Removes the slot's whole entry from the step, not single values. If step 0 sets blue and step 1
// has its own red, resetting step 1 shows blue again; a block step has nothing to fall back on.
void SceneStepSlotInspector::resetToInherited() {
    if (stepIndex_ < 0 || stepIndex_ >= int(doc_.config.steps.size()))
        return;
    doc_.config.steps[std::size_t(stepIndex_)].values.erase(slotName_);
    if (callbacks_.onDirty)
        callbacks_.onDirty();
    if (callbacks_.onRefreshPreview)
        callbacks_.onRefreshPreview();
    // The entry was erased behind the store's back, so it has to re-read before the cards and the
    // Reset button can match the document.
    store_->documentChanged();
}

// Brings the header in line with cell, document and solo setting. It runs on each store change, so
// it must not disturb what the user is typing.
void SceneStepSlotInspector::refreshHeader() {
    slotLabel_->setText(QString::fromStdString(slotName_));
    stepLabel_->setText(stepTitle());
    profileLabel_->setText(store_->profile() ? QStringLiteral("· ") + profileText() : QString());
    if (stepIndex_ >= 0 && stepIndex_ < int(doc_.config.steps.size())) {
        const auto& step = doc_.config.steps[std::size_t(stepIndex_)];
        // A focused field is left alone; otherwise a change elsewhere would overwrite a half-typed
        // number.
        if (!fade_->hasFocus())
            fade_->setText(QString::number(step.fadeMs));
        if (!hold_->hasFocus())
            hold_->setText(QString::number(step.holdMs));
    }
    const bool solo = soloActive();
    // The cast holds because the constructor creates solo_ as this class; the class is local to
    // this source file, so a look change has to go through here.
    static_cast<InspectorCircleButton*>(solo_)->setLook(
        solo ? QStringLiteral("eye.fill") : QStringLiteral("eye.slash"),
        solo ? ColorToken::accent : ColorToken::textSecondary, solo ? ColorToken::accent : ColorToken::surfaceTertiary,
        solo ? 0.15 : 1.0);
    solo_->setToolTip(solo ? QStringLiteral("Solo preview ON — fixture lights up while editing, resets on close")
                           : QStringLiteral("Solo preview OFF — 3D output unchanged by inspector"));
    swatch_->update();
}

// Shows the Reset button exactly while the step holds values of its own for the slot. An entry
// that exists but is empty counts as none. Picking the inherited colour again can therefore make
// the button vanish, as the store drops values equal to the inherited ones.
void SceneStepSlotInspector::refreshReset() {
    if (mode_ != MatrixGridView::DisplayMode::visual)
        return;
    bool hasOwn = false;
    if (stepIndex_ >= 0 && stepIndex_ < int(doc_.config.steps.size())) {
        const auto& values = doc_.config.steps[std::size_t(stepIndex_)].values;
        const auto found = values.find(slotName_);
        hasOwn = found != values.end() && !found->second.isEmpty();
    }
    // The button's presence already matches, so nothing is created twice and no null button is
    // deleted below.
    if (hasOwn == (reset_ != nullptr))
        return;
    if (!hasOwn) {
        // Deleted later rather than at once, because this can run inside the button's own click:
        // resetToInherited makes the store report a change, which leads back here.
        reset_->deleteLater();
        reset_ = nullptr;
        return;
    }
    auto* button = new PlainButton(QStringLiteral("Reset to inherited"), QString(), ColorToken::danger, FontToken::caption,
                                   content_);
    button->setObjectName(QStringLiteral("resetToInherited"));
    button->setToolTip(QStringLiteral("Remove all values for this step/slot — value will be inherited from a prior step"));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setMinimumHeight(28);
    button->setAutoFillBackground(false);
    connect(button, &QAbstractButton::clicked, this, [this] { resetToInherited(); });
    content_->layout()->addWidget(button);
    reset_ = button;
}

// Builds the cards or raw faders for the current cell, or keeps them if they still fit. Other
// methods may call it freely after a change, provided the store has been updated first.
void SceneStepSlotInspector::rebuildContent() {
    const auto profile = store_->profile();
    // The key holds what the widgets depend on: mode, slot, step and the identity of the cards for
    // the profile. Values are left out on purpose of keeping the controls alive while they are
    // edited; moving from step 1 to step 2 does rebuild.
    const std::string key = std::to_string(int(mode_)) + "|" + slotName_ + "|" + std::to_string(stepIndex_) + "|"
                            + FixtureControlCards::identity(profile ? std::optional(profile->category) : std::nullopt, profile);
    if (content_ && key == contentKey_) {
        refreshReset();
        return;
    }
    contentKey_ = key;
    // The Reset button is a child of the content and dies with it, so its pointer is cleared
    // before refreshReset looks at it again.
    delete content_;
    reset_ = nullptr;
    content_ = new QWidget(contentLayout_->parentWidget());
    content_->setObjectName(QStringLiteral("inspectorContent"));
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    if (mode_ == MatrixGridView::DisplayMode::visual) {
        layout->addWidget(
            new FixtureControlCards(*store_, profile ? std::optional(profile->category) : std::nullopt, content_));
    } else {
        // A slot bound first to a disabled fixture still gets that fixture's faders here, where
        // boundFixture would pass on to an enabled one.
        const auto fixture = stepslot::rawFaderFixture(doc_.config, slotName_,
                                                       state_.sceneConfigSyncManager().binding(doc_.config.id),
                                                       state_.fixtures());
        // Both are needed: the fixture to write to and the profile that the faders are built from.
        if (fixture && profile) {
            auto* inner = new QWidget;
            auto* innerLayout = new QVBoxLayout(inner);
            innerLayout->setContentsMargins(0, 0, 0, 0);
            auto* note = new ThemedLabel(QStringLiteral("Inline channel faders write live to DMX, not to the scene step. "
                                                        "Use Visual mode to edit step values."),
                                         FontToken::caption, ColorToken::textTertiary, inner);
            note->setWordWrap(true);
            innerLayout->addWidget(note);
            innerLayout->addWidget(new InlineChannelFaders(state_, fixture, *profile, std::nullopt, inner));
            auto* card = new InspectorCard(QStringLiteral("Raw DMX (") + QString::fromStdString(fixture->name()) + ")",
                                           std::nullopt, std::nullopt, inner, content_);
            card->setObjectName(QStringLiteral("rawCard"));
            layout->addWidget(card);
        } else {
            auto* none = new ThemedLabel(QStringLiteral("No bound fixture to display raw faders."), FontToken::caption,
                                         ColorToken::textTertiary, content_);
            none->setObjectName(QStringLiteral("noRawFixture"));
            layout->addWidget(none);
        }
    }
    // Index 0 places the content above the stretch. refreshReset follows because new content
    // starts without a Reset button, even if the step has values of its own.
    contentLayout_->insertWidget(0, content_);
    refreshReset();
}

// Paints the ground for the whole panel; the scroll area's viewport and body do not fill
// themselves, so this colour shows through behind the cards.
void SceneStepSlotInspector::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), themeColor(ColorToken::surface));
}

}  // namespace velumbra
