/*
 * Shows and edits the stage configuration of the active layout. The panel keeps no copy of it: a
 * control reads the configuration afresh, changes one field and writes the whole layout back to
 * the coordinator, whose change signals lead to refreshControls. The width, depth and grid size
 * texts are the exception, filled when the panel is shown or a preset is applied and otherwise
 * left to the user. While the panel is visible it also filters the application's key presses, so
 * that Backspace deletes the selected stage elements.
 */
#include "stage/layout/ui/stage_settings_floating_panel.h"

#include "ui/continuous_slider.h"
#include "ui/key_focus.h"
#include "ui/segmented_control.h"
#include "ui/switch_toggle.h"
#include "ui/system_colors.h"
#include "ui/theme.h"
#include "ui/themed_label.h"
#include "fixtures/ui/inspector_card.h"
#include "platform/format.h"
#include "stage/layout/layout_coordinator.h"
#include "stage/layout/stage_editing_context.h"
#include "stage/layout/ui/stage_elements_section.h"
#include "stage/layout/ui/stage_number_text.h"
#include "stage/layout/ui/stage_panel_widgets.h"
#include "stage/layout/ui/stage_settings_controls.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QColorDialog>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velumbra {
namespace {

// The dimensions text is for display, while the three numbers are what gets applied; nothing ties
// them together, so change both at once.
struct Preset {
    const char* name;
    const char* dimensions;
    const char* icon;
    double width;
    double depth;
    double gridSize;
};

// The order matters: tiles are created in this order and refreshControls pairs them with these
// entries by index.
constexpr Preset kPresets[] = {
    {"Small", "6 x 4m", "square", 6, 4, 0.5},
    {"Medium", "12 x 8m", "square.fill", 12, 8, 1.0},
    {"Large", "20 x 12m", "rectangle", 20, 12, 2.0},
    {"Club", "15 x 10m", "building.2", 15, 10, 1.5},
};

// A colour swatch that opens the colour picker; the picked colour goes to `onPick`.
class ColorWell : public QAbstractButton {
public:
    // Holds no colour of its own. The getter is asked at each paint and when the picker opens, so
    // whoever changes the colour must call update() on the well.
    ColorWell(std::function<QColor()> color, std::function<void(const QColor&)> onPick, QWidget* parent)
        : QAbstractButton(parent), color_(std::move(color)), onPick_(std::move(onPick)) {
        setFixedSize(38, 22);
        setCursor(Qt::PointingHandCursor);
        connect(this, &QAbstractButton::clicked, this, [this] {
            auto* dialog = new QColorDialog(color_(), this);
            // Frees the dialog when it closes; otherwise it would live on as a child until the
            // well is destroyed.
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setOption(QColorDialog::ShowAlphaChannel);
            // Reports each change while the dialog is open, so the stage follows the picker live
            // instead of waiting for it to be accepted.
            connect(dialog, &QColorDialog::currentColorChanged, this, [this](const QColor& c) { onPick_(c); });
            dialog->show();
        });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath outer;
        outer.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        painter.fillPath(outer, themeColor(ColorToken::surfaceTertiary));
        painter.setPen(QPen(themeColor(ColorToken::border), 1));
        painter.drawPath(outer);
        QPainterPath inner;
        inner.addRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 3, 3);
        painter.fillPath(inner, color_());
    }

private:
    std::function<QColor()> color_;
    std::function<void(const QColor&)> onPick_;
};

// Puts one group at the left edge and the other at the right, with the spare width between them.
// The layout makes the given widgets children of the new row, so they can be created without a
// parent.
QWidget* row(QWidget* parent, std::initializer_list<QWidget*> left, std::initializer_list<QWidget*> right,
             int spacing = 8) {
    auto* widget = new QWidget(parent);
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(spacing);
    for (QWidget* w : left)
        line->addWidget(w);
    line->addStretch(1);
    for (QWidget* w : right)
        line->addWidget(w);
    return widget;
}

InspectorCard* card(const QString& title, const QString& icon, QWidget* content) {
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return new InspectorCard(title, icon, std::nullopt, content);
}

// Turns a colour component into a byte. 0.5 gives 127.5 and so 127, 1.2 is held at 1 and gives
// 255, and a component that is not finite gives 0, even positive infinity.
std::uint8_t colorByte(float component) {
    // Extended-range picks are clamped first; then x 255, truncated.
    const float clamped = std::isfinite(component) ? std::clamp(component, 0.0f, 1.0f) : 0.0f;
    return std::uint8_t(clamped * 255.0f);
}

}  // namespace

// These texts are both the picker's titles and the form panelSectionFromRawValue reads back, so
// renaming one changes both.
QString StageSettingsFloatingPanel::rawValue(PanelSection section) {
    switch (section) {
    case PanelSection::stage: return QStringLiteral("Stage");
    case PanelSection::look: return QStringLiteral("Look");
    case PanelSection::elements: return QStringLiteral("Elements");
    }
    return {};
}

// Compares against rawValue exactly, case included: "Look" is found, "look" gives nullopt.
std::optional<StageSettingsFloatingPanel::PanelSection> StageSettingsFloatingPanel::panelSectionFromRawValue(
    const QString& text) {
    for (PanelSection section : {PanelSection::stage, PanelSection::look, PanelSection::elements})
        if (rawValue(section) == text)
            return section;
    return std::nullopt;
}

// Keeps the height between 160 and 440 and drops any fraction: 300.7 gives 300, 900 gives 440. A
// limit below 160 still gives 160, so the panel can be taller than maxHeight.
int StageSettingsFloatingPanel::panelHeight(double maxHeight) {
    return int(std::max(160.0, std::min(maxHeight, 440.0)));
}

// The context is held by reference and must outlive the panel. The controls get their values at
// the end of the constructor, but the number texts stay empty until the first showEvent.
StageSettingsFloatingPanel::StageSettingsFloatingPanel(StageEditingContext& context, double maxHeight,
                                                       std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), context_(context), onClose_(std::move(onClose)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setMaxHeight(maxHeight);

    auto* column = new QVBoxLayout(this);
    // One pixel on each side keeps the children off the border that paintEvent draws.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 8, 12, 8);
    headerRow->addWidget(StagePanelStyle::text(QStringLiteral("Stage Settings"), StagePanelStyle::title(),
                                               ColorToken::textPrimary, header));
    headerRow->addStretch(1);
    auto* close = new StageActionButton(QStringLiteral("xmark"), QString(), StagePanelStyle::body(),
                                        [] { return themeColor(ColorToken::textSecondary); }, {}, header);
    close->setSymbolSize(11);
    close->setFixedSquare(22, false);
    close->setToolTip(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("close"));
    // The panel does not hide itself; closing is left to the callback, which may be empty.
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (onClose_)
            onClose_();
    });
    headerRow->addWidget(close);
    column->addWidget(header);
    column->addWidget(new Divider(this));

    auto* pickerBox = new QWidget(this);
    auto* pickerRow = new QHBoxLayout(pickerBox);
    pickerRow->setContentsMargins(12, 8, 12, 8);
    // The segments, the pages added to sections_ below and the values of PanelSection must share
    // one order, because indexes are cast straight to sections and back.
    picker_ = new SegmentedControl({rawValue(PanelSection::stage), rawValue(PanelSection::look),
                                    rawValue(PanelSection::elements)},
                                   pickerBox);
    pickerRow->addWidget(picker_);
    connect(picker_, &SegmentedControl::segmentRequested, this, [this](int index) { setSection(PanelSection(index)); });
    column->addWidget(pickerBox);
    column->addWidget(new Divider(this));

    sections_ = new QStackedWidget(this);
    // Wraps a section in a padded page that scrolls vertically. The stretch under the content
    // keeps a short section at the top instead of spreading it over the page.
    auto wrap = [this](QWidget* content) {
        auto* scroll = new QScrollArea(sections_);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* inner = new QWidget;
        auto* padded = new QVBoxLayout(inner);
        padded->setContentsMargins(12, 12, 12, 12);
        padded->setSpacing(12);
        padded->addWidget(content);
        padded->addStretch(1);
        scroll->setWidget(inner);
        scroll->viewport()->setAutoFillBackground(false);
        // QScrollArea::setWidget switches the background fill on, so this has to come after it;
        // otherwise the page would cover the surface painted by the panel.
        inner->setAutoFillBackground(false);
        return scroll;
    };
    sections_->addWidget(wrap(buildStageSection()));
    sections_->addWidget(wrap(buildLookSection()));
    sections_->addWidget(wrap(new StageElementsSection(context_)));
    column->addWidget(sections_, 1);

    LayoutCoordinator& coordinator = context_.layoutCoordinator();
    // Covers changes made elsewhere and a switch to another layout. refreshControls does not
    // rewrite the number texts, so a "7" being typed is not turned into "7.0" under the cursor.
    connect(&coordinator, &LayoutCoordinator::stageLayoutsChanged, this, &StageSettingsFloatingPanel::refreshControls);
    connect(&coordinator, &LayoutCoordinator::activeLayoutIdChanged, this, &StageSettingsFloatingPanel::refreshControls);
    refreshControls();
}

// A panel deleted while visible cannot count on its own hideEvent, since virtual calls made by the
// base destructor no longer reach this class.
StageSettingsFloatingPanel::~StageSettingsFloatingPanel() { removeDeleteMonitor(); }

void StageSettingsFloatingPanel::setMaxHeight(double maxHeight) { setFixedSize(panelWidth, panelHeight(maxHeight)); }

QWidget* StageSettingsFloatingPanel::buildStageSection() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* dimensions = new QWidget;
    auto* pair = new QHBoxLayout(dimensions);
    pair->setContentsMargins(0, 0, 0, 0);
    pair->setSpacing(12);
    widthField_ = new DimensionField(QStringLiteral("Width"), QStringLiteral("m"), dimensions);
    depthField_ = new DimensionField(QStringLiteral("Depth"), QStringLiteral("m"), dimensions);
    pair->addWidget(widthField_);
    pair->addWidget(depthField_);
    // Runs for typed text and for setText alike; fillingTexts_ is what lets applyText tell the two
    // apart.
    connect(widthField_, &DimensionField::textChanged, this,
            [this](const QString& text) { applyText(text, &StageConfiguration::width); });
    connect(depthField_, &DimensionField::textChanged, this,
            [this](const QString& text) { applyText(text, &StageConfiguration::depth); });
    column->addWidget(card(QStringLiteral("Dimensions"), QStringLiteral("ruler"), dimensions));

    orientation_ = StagePanelStyle::text(QString(), StagePanelStyle::body(), ColorToken::textSecondary);
    auto* rotate = new StageActionButton(QStringLiteral("rotate.right"), QString(), StagePanelStyle::body(),
                                         [] { return themeColor(ColorToken::textPrimary); },
                                         [] { return themeColor(ColorToken::surfaceTertiary); });
    rotate->setFixedSquare(24, false);
    rotate->setCornerRadius(5);
    rotate->setToolTip(QStringLiteral("Rotate stage direction 90°"));
    rotate->setObjectName(QStringLiteral("rotate"));
    connect(rotate, &QAbstractButton::clicked, this, &StageSettingsFloatingPanel::rotateOrientation);
    column->addWidget(card(QStringLiteral("Orientation"), QStringLiteral("arrow.triangle.2.circlepath"),
                           row(nullptr,
                               {StagePanelStyle::text(QStringLiteral("Front Direction"), StagePanelStyle::body(),
                                                      ColorToken::textPrimary)},
                               {orientation_, rotate})));

    auto* grid = new QWidget;
    auto* tiles = new QGridLayout(grid);
    tiles->setContentsMargins(0, 0, 0, 0);
    tiles->setSpacing(8);
    int index = 0;
    for (const Preset& preset : kPresets) {
        // Tiles start unselected; refreshControls marks the matching one. The preset is captured
        // by value, so the action does not depend on the loop variable.
        auto* button = new PresetButton(QString::fromLatin1(preset.name), QString::fromLatin1(preset.dimensions),
                                        QString::fromLatin1(preset.icon), false, [this, preset] {
                                            applyPreset(preset.width, preset.depth, preset.gridSize);
                                        });
        presets_.push_back(button);
        // Two tiles per row: index 2, the third preset, lands in row 1, column 0.
        tiles->addWidget(button, index / 2, index % 2);
        ++index;
    }
    column->addWidget(card(QStringLiteral("Presets"), QStringLiteral("square.grid.2x2"), grid));
    return content;
}

QWidget* StageSettingsFloatingPanel::buildLookSection() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* environment = new QWidget;
    auto* environmentColumn = new QVBoxLayout(environment);
    environmentColumn->setContentsMargins(0, 0, 0, 0);
    environmentColumn->setSpacing(8);
    ambient_ = new ContinuousSlider(0.5, 0, 1, std::nullopt, SystemColor::orange(), std::nullopt);
    // The percentage is not set here; refreshControls derives it from the stored level.
    connect(ambient_, &ContinuousSlider::valueChanged, this, [this](double value) {
        StageConfiguration changed = config();
        changed.ambientLevel = value;
        writeConfig(changed);
    });
    percentage_ = StagePanelStyle::text(QString(), StagePanelStyle::body(), ColorToken::textSecondary);
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPixelSize(12);
    percentage_->setFont(digits);
    // A fixed width keeps the slider from changing length as the text goes from "5%" to "100%".
    percentage_->setFixedWidth(40);
    percentage_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* sliderRow = new QHBoxLayout;
    sliderRow->setSpacing(8);
    sliderRow->addWidget(new SymbolView(QStringLiteral("sun.min.fill"), 12, ColorToken::textTertiary));
    sliderRow->addWidget(ambient_, 1);
    sliderRow->addWidget(new SymbolTile(QStringLiteral("sun.max.fill"), 13, 13, 0, [] { return SystemColor::orange(); }));
    sliderRow->addWidget(percentage_);
    environmentColumn->addLayout(sliderRow);
    QLabel* note = StagePanelStyle::text(QStringLiteral("House lighting for the 3D preview — does not affect fixture output."),
                                         StagePanelStyle::caption(), ColorToken::textTertiary);
    note->setWordWrap(true);
    environmentColumn->addWidget(note);
    column->addWidget(card(QStringLiteral("Environment"), QStringLiteral("sun.max"), environment));

    auto* gridBox = new QWidget;
    auto* gridColumn = new QVBoxLayout(gridBox);
    gridColumn->setContentsMargins(0, 0, 0, 0);
    gridColumn->setSpacing(8);
    showGrid_ = new SwitchToggle(true);
    connect(showGrid_, &SwitchToggle::switchRequested, this, [this](bool on) {
        StageConfiguration changed = config();
        changed.showGrid = on;
        writeConfig(changed);
        // Called directly so that the switch and the grid size row show the stored value even when
        // the write was dropped.
        refreshControls();
    });
    gridColumn->addWidget(row(nullptr,
                              {StagePanelStyle::text(QStringLiteral("Show Grid"), StagePanelStyle::body(),
                                                     ColorToken::textPrimary)},
                              {showGrid_}));
    gridSizeField_ = new QLineEdit;
    gridSizeField_->setPlaceholderText(QStringLiteral("1.0"));
    gridSizeField_->setFixedWidth(56);
    gridSizeField_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Only typed changes count: the field's handler sees nothing while it is off screen.
    connect(gridSizeField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { applyText(text, &StageConfiguration::gridSize); });
    // Kept as a member because refreshControls hides the whole row, label and unit included, while
    // the grid is off.
    gridSizeRow_ = row(nullptr,
                       {StagePanelStyle::text(QStringLiteral("Grid Size"), StagePanelStyle::body(), ColorToken::textPrimary)},
                       {gridSizeField_, StagePanelStyle::text(QStringLiteral("m"), StagePanelStyle::body(),
                                                              ColorToken::textSecondary)},
                       4);
    gridColumn->addWidget(gridSizeRow_);
    column->addWidget(card(QStringLiteral("Grid"), QStringLiteral("grid"), gridBox));

    auto* colors = new QWidget;
    auto* colorColumn = new QVBoxLayout(colors);
    colorColumn->setContentsMargins(0, 0, 0, 0);
    colorColumn->setSpacing(8);
    // The well calls back into the panel for its colour, so it shows the stored one after each
    // repaint.
    backgroundWell_ = new ColorWell([this] { return backgroundColor(); },
                                    [this](const QColor& c) { setBackgroundColor(c); }, nullptr);
    floorWell_ = new ColorWell([this] { return floorColor(); }, [this](const QColor& c) { setFloorColor(c); }, nullptr);
    colorColumn->addWidget(row(nullptr,
                               {StagePanelStyle::text(QStringLiteral("Background"), StagePanelStyle::body(),
                                                      ColorToken::textPrimary)},
                               {backgroundWell_}));
    colorColumn->addWidget(new Divider);
    colorColumn->addWidget(row(nullptr,
                               {StagePanelStyle::text(QStringLiteral("Floor"), StagePanelStyle::body(),
                                                      ColorToken::textPrimary)},
                               {floorWell_}));
    column->addWidget(card(QStringLiteral("Colors"), QStringLiteral("paintbrush"), colors));
    return content;
}

// Returns a copy of the current configuration; changing it has no effect until it goes through
// writeConfig.
StageConfiguration StageSettingsFloatingPanel::config() const {
    return context_.layoutCoordinator().activeLayout().stageConfig;
}

// Replaces the entire stage configuration but keeps the rest of the active layout, which is read
// again here. Start from a fresh config() and change just the field in question, or newer values
// of the other fields are overwritten.
void StageSettingsFloatingPanel::writeConfig(const StageConfiguration& config) {
    StageLayout layout = context_.layoutCoordinator().activeLayout();
    layout.stageConfig = config;
    context_.layoutCoordinator().setActiveLayout(layout);  // dropped for the unstored default
}

// Moves the picker and the page together, so use this instead of setting either one alone.
void StageSettingsFloatingPanel::setSection(PanelSection section) {
    section_ = section;
    picker_->setCurrentIndex(int(section));
    sections_->setCurrentIndex(int(section));
}

// Returns the scroll area around the section, not the content widget built for it.
QWidget* StageSettingsFloatingPanel::sectionWidget(PanelSection section) const {
    return sections_->widget(int(section));
}

// Finds a tile by its exact name and returns null when there is none.
PresetButton* StageSettingsFloatingPanel::presetButton(const QString& name) const {
    for (PresetButton* button : presets_)
        if (button->name() == name)
            return button;
    return nullptr;
}

// Called at each show, so the texts catch up with changes made while the panel was hidden.
void StageSettingsFloatingPanel::syncTextsFromConfig() {
    const StageConfiguration current = config();
    // Filling the texts is no edit: opening the panel writes nothing.
    fillingTexts_ = true;
    // With the flag unset, a stored width of 12.34 shown as 12.3 would come back through applyText
    // and be saved as 12.3.
    widthField_->setText(qFormatFixed(current.width, 1));
    depthField_->setText(qFormatFixed(current.depth, 1));
    gridSizeField_->setText(qFormatFixed(current.gridSize, 1));
    fillingTexts_ = false;
    // Setting a text to what it already says emits no signal, so the refresh cannot be left to
    // applyText.
    refreshControls();
}

// Writes one number as the user types, without waiting for Return: entering "15" into an empty
// field stores 1 and then 15. Text that does not parse, or a value of zero or less, leaves the
// last good number in the layout.
void StageSettingsFloatingPanel::applyText(const QString& text, double StageConfiguration::*field) {
    if (!fillingTexts_) {
        const auto value = parseStageNumber(text);
        if (value && *value > 0) {
            StageConfiguration changed = config();
            changed.*field = *value;
            writeConfig(changed);
        }
    }
    // Needed for rejected text as well, because the tile selection is judged by the texts:
    // clearing the width field deselects the tiles.
    refreshControls();
}

// Compares the texts, not the stored configuration, and ignores the grid size. For the 6 x 4
// preset a width of 6.05 still matches, 6.2 does not, and a field that does not parse matches
// nothing.
bool StageSettingsFloatingPanel::isPresetSelected(double width, double depth) const {
    const auto w = parseStageNumber(widthField_->text());
    const auto d = parseStageNumber(depthField_->text());
    return w && d && std::abs(*w - width) < 0.1 && std::abs(*d - depth) < 0.1;
}

// Stores the three values first and brings the texts in line afterwards.
void StageSettingsFloatingPanel::applyPreset(double width, double depth, double gridSize) {
    for (auto [field, value] : {std::pair{&StageConfiguration::width, width}, std::pair{&StageConfiguration::depth, depth},
                                std::pair{&StageConfiguration::gridSize, gridSize}}) {
        // Read again for each field so that the writes before it are kept. Going from 12 x 8 to 20
        // x 12 passes through 20 x 8, which anything listening to the coordinator may see.
        StageConfiguration changed = config();
        changed.*field = value;
        writeConfig(changed);
    }
    // These two are set without the fillingTexts_ guard, so applyText writes the values once more.
    // That changes nothing, as the preset widths and depths are whole numbers and one decimal
    // shows them exactly.
    widthField_->setText(qFormatFixed(width, 1));
    depthField_->setText(qFormatFixed(depth, 1));
    fillingTexts_ = true;
    gridSizeField_->setText(qFormatFixed(gridSize, 1));
    fillingTexts_ = false;
    // Choosing a preset whose numbers are already in the fields changes no text, so the refresh is
    // called here as well.
    refreshControls();
}

// Counts quarter turns modulo 4, so 5 steps read the same as 1, "90° CW".
QString StageSettingsFloatingPanel::orientationLabel() const {
    switch (config().stageOrientationSteps % 4) {
    case 1: return QStringLiteral("90° CW");
    case 2: return QStringLiteral("180°");
    case 3: return QStringLiteral("270° CW");
    default: return QStringLiteral("Default");
    }
}

void StageSettingsFloatingPanel::rotateOrientation() {
    StageConfiguration changed = config();
    // Wraps after the fourth turn: 3 becomes 0, which orientationLabel shows as "Default".
    changed.stageOrientationSteps = (changed.stageOrientationSteps + 1) % 4;
    writeConfig(changed);
}

QColor StageSettingsFloatingPanel::backgroundColor() const {
    const StageConfiguration c = config();
    return QColor(c.backgroundR, c.backgroundG, c.backgroundB);
}

QColor StageSettingsFloatingPanel::floorColor() const {
    const StageConfiguration c = config();
    return QColor(c.floorR, c.floorG, c.floorB);
}

void StageSettingsFloatingPanel::setBackgroundColor(const QColor& color) { writeColor(color, true); }
void StageSettingsFloatingPanel::setFloorColor(const QColor& color) { writeColor(color, false); }

// Stores a picked colour as three bytes, in the background or the floor fields. As each component
// is written separately, going from black to white passes through red and yellow.
void StageSettingsFloatingPanel::writeColor(const QColor& picked, bool background) {
    const QColor color = picked.toRgb();
    const std::uint8_t bytes[] = {colorByte(color.redF()), colorByte(color.greenF()), colorByte(color.blueF())};
    // Pointers to members in the same order as bytes, so one index picks both the value and its
    // target.
    std::uint8_t StageConfiguration::*fields[] = {
        background ? &StageConfiguration::backgroundR : &StageConfiguration::floorR,
        background ? &StageConfiguration::backgroundG : &StageConfiguration::floorG,
        background ? &StageConfiguration::backgroundB : &StageConfiguration::floorB};
    // Red, then green, then blue, each its own write.
    for (int i = 0; i < 3; ++i) {
        // Read again on each pass; a copy taken before the loop would put the old red back when
        // green is written.
        StageConfiguration changed = config();
        changed.*fields[i] = bytes[i];
        writeConfig(changed);
    }
}

// Brings the controls in line with the stored configuration, apart from the number texts. It
// returns early while the width field or the ambient slider is null, as both sections are needed.
void StageSettingsFloatingPanel::refreshControls() {
    if (!widthField_ || !ambient_)
        return;
    const StageConfiguration current = config();
    orientation_->setText(orientationLabel());
    ambient_->setValue(current.ambientLevel);
    // Truncated, not rounded: a level of 0.756 shows as 75%.
    percentage_->setText(QString::number(static_cast<long long>(std::trunc(current.ambientLevel * 100))) +
                         QStringLiteral("%"));
    showGrid_->setOn(current.showGrid);
    gridSizeRow_->setVisible(current.showGrid);
    // Relies on presets_ and kPresets having the same order and length.
    for (std::size_t i = 0; i < presets_.size(); ++i)
        presets_[i]->setSelected(isPresetSelected(kPresets[i].width, kPresets[i].depth));
    // The wells fetch their colour while painting, so a repaint is all they need.
    backgroundWell_->update();
    floorWell_->update();
}

// The ids must be a set of the caller's own, not the live selection, as removing elements may
// change that while the loop runs. The selection is cleared last so that no removed id stays
// selected.
void StageSettingsFloatingPanel::deleteSelectedElements(const std::set<std::string>& ids) {
    for (const std::string& id : ids)
        context_.removeStageElement(id);
    context_.clearElementSelection();
}

// Filtering on the application object lets the panel see keys sent to other widgets, such as the
// stage view. The flag makes repeated calls harmless, so show and hide need not be strictly
// paired.
void StageSettingsFloatingPanel::installDeleteMonitor() {
    if (deleteMonitor_)
        return;
    qApp->installEventFilter(this);
    deleteMonitor_ = true;
}

void StageSettingsFloatingPanel::removeDeleteMonitor() {
    if (!deleteMonitor_)
        return;
    qApp->removeEventFilter(this);
    deleteMonitor_ = false;
}

// Returns true when the key was used up. The event must be a key press, because it is cast without
// a check; eventFilter tests the type first.
bool StageSettingsFloatingPanel::handleDeleteKey(QObject* watched, QEvent* event) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Backspace)
        return false;  // forward delete and every other key pass
    if (KeyFocus::isTextEntry(KeyFocus::keyTarget(watched)))
        return false;  // Backspace edits the text
    // A copy, which lets deleteSelectedElements change the selection while it walks the ids.
    const std::set<std::string> ids = context_.selectedElementIds();
    if (ids.empty())
        return false;
    deleteSelectedElements(ids);
    return true;
}

// Application filters run before the target receives the event, and returning true stops it there.
// Events that are not used up go on to the base class.
bool StageSettingsFloatingPanel::eventFilter(QObject* watched, QEvent* event) {
    if (deleteMonitor_ && event->type() == QEvent::KeyPress && handleDeleteKey(watched, event))
        return true;
    return QWidget::eventFilter(watched, event);
}

void StageSettingsFloatingPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The shadow falls outside the panel, onto the stage area it floats over; a window of its
    // own has nothing to cast it on.
    if (!isWindow() && !graphicsEffect()) {
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.18f));
        shadow->setBlurRadius(28);
        shadow->setOffset(0, 6);
        setGraphicsEffect(shadow);
    }
    syncTextsFromConfig();
    installDeleteMonitor();
}

// Takes the filter off so that a hidden panel no longer reacts to Backspace.
void StageSettingsFloatingPanel::hideEvent(QHideEvent* event) {
    removeDeleteMonitor();
    QWidget::hideEvent(event);
}

void StageSettingsFloatingPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset centres the one-pixel border on whole pixels and keeps it inside the
    // widget. The area outside the rounded corners stays clear because the background is
    // translucent.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(shape, themeColor(ColorToken::surface));
    painter.setPen(QPen(themeColor(ColorToken::border), 1));
    painter.drawPath(shape);
}

}  // namespace velumbra
