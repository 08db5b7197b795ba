/*
 * Draws the MIDI mappings panel and turns its clicks into edits of the mapping store and of the
 * manager's learn target. The header and tab bar last as long as the view, while the scroll area's
 * content is built anew by rebuild(). Signals of the manager, store and context go through
 * scheduleRebuild(), which joins bursts; a change of tab, model or bank rebuilds at once. Click
 * handlers write to the store or manager and leave the widgets alone, as the redraw follows from
 * the signals. Tab, model and shown bank live in the view and so outlast the content.
 */
#include "inputs/ui/midi_mappings_view.h"

#include "ui/markdown_view.h"
#include "ui/switch_toggle.h"
#include "ui/theme.h"
#include "ui/themed_label.h"
#include "inputs/ui/midi_mappings_texts.h"
#include "platform/document_value.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QShowEvent>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <fmt/format.h>

namespace velumbra {

namespace {

using namespace MIDIMappingsTexts;
using Kind = MIDIMappingAction::Kind;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

QFont monoBold(int pixelSize) {
    QFont font = themeFont(FontToken::mono);
    font.setPixelSize(pixelSize);
    font.setBold(true);
    return font;
}

QColor padColor(Kind kind) {
    switch (padColorRole(kind)) {
    case PadColorRole::cue: return themeColor(ColorToken::success);
    case PadColorRole::value: return themeColor(ColorToken::warning);
    case PadColorRole::blackout: return themeColor(ColorToken::danger);
    // Leaves the switch for the return below, which also gives a value outside the enum a colour.
    case PadColorRole::scene: break;
    }
    return themeColor(ColorToken::accent);
}

// A text label with the brand font and a fixed colour (rebuilt with the content on change).
QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

// A small rounded badge: "Bank A".
class Badge : public QLabel {
public:
    Badge(const QString& text, QWidget* parent = nullptr) : QLabel(text, parent) {
        setFont(monoBold(11));
        setContentsMargins(6, 2, 6, 2);
        QPalette p = palette();
        p.setColor(QPalette::WindowText, Qt::white);
        setPalette(p);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeColor(ColorToken::accent));
        painter.drawRoundedRect(rect(), 4, 4);
        // QLabel's own painting opens a painter on the same widget, and only one may be active at
        // a time, so this one has to end first.
        painter.end();
        QLabel::paintEvent(event);
    }
};

class Dot : public QWidget {
public:
    // The colour is fixed for the life of the dot; a change of connection shows because the status
    // panel is built again.
    Dot(QColor color, QWidget* parent = nullptr) : QWidget(parent), color_(color) { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawEllipse(rect());
    }

private:
    QColor color_;
};

// A bank button: the letter on accent blue when shown, amber outline when the device is on it.
class BankButton : public QPushButton {
public:
    BankButton(const QString& letter, bool selected, bool deviceBank, QWidget* parent = nullptr)
        : QPushButton(letter, parent), selected_(selected), deviceBank_(deviceBank) {
        setFixedSize(28, 24);
        setFont(monoBold(11));
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Pulled in by half the 1.5 pixel pen, so that the outline is not cut off at the widget's
        // edge.
        const QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        // The outline is for a device bank that is not shown. When both are the same bank, the
        // accent fill alone marks it.
        painter.setPen(deviceBank_ && !selected_ ? QPen(themeColor(ColorToken::warning), 1.5) : Qt::NoPen);
        painter.setBrush(selected_ ? themeColor(ColorToken::accent) : themeColor(ColorToken::surfaceSecondary));
        painter.drawRoundedRect(r, 4, 4);
        painter.setPen(selected_ ? QColor(Qt::white) : themeColor(ColorToken::textSecondary));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool selected_;
    bool deviceBank_;
};

// A tab of the tab bar: its title, primary and on the surface colour when current.
class TabButton : public QPushButton {
public:
    TabButton(const QString& title, QWidget* parent = nullptr) : QPushButton(title, parent) {
        setFlat(true);
        setFont(themeFont(FontToken::caption));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Measured with font(), so setFont() has to come before it.
        setMinimumHeight(QFontMetrics(font()).height() + 16);
        setCursor(Qt::PointingHandCursor);
    }
    // Tab buttons outlive rebuilds, unlike the content, so the current mark is changed in place by
    // updateHeader().
    void setCurrent(bool current) {
        current_ = current;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (current_)
            painter.fillRect(rect(), themeColor(ColorToken::surfaceSecondary));
        painter.setPen(current_ ? themeColor(ColorToken::textPrimary) : themeColor(ColorToken::textSecondary));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool current_ = false;
};

// The titles also go into the buttons' object names, such as "tab_Pads", so a new wording changes
// the names that lookups use.
const char* tabTitle(MIDIMappingsTab tab) {
    switch (tab) {
    case MIDIMappingsTab::pads: return "Pads";
    case MIDIMappingsTab::knobs: return "Knobs";
    case MIDIMappingsTab::instructions: return "Instructions";
    }
    return "";
}

QLabel* wrapping(QLabel* l) {
    l->setWordWrap(true);
    return l;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Pad cell

MIDIPadCell::MIDIPadCell(int padIndex, QWidget* parent) : QAbstractButton(parent), padIndex_(padIndex) {
    // padCell() finds the cell by this name, which carries the index from 0. The text on the pad
    // counts from 1.
    setObjectName(QStringLiteral("padCell%1").arg(padIndex));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(48);
    setCursor(Qt::PointingHandCursor);
    setText(QString::number(padIndex + 1));
}

void MIDIPadCell::setState(bool mapped, bool learnTarget, QColor color) {
    mapped_ = mapped;
    learnTarget_ = learnTarget;
    padColor_ = color;
    update();
}

// The learn state outranks a binding: a mapped pad waiting for its note shows the translucent
// warning colour, not its own. The outline in paintEvent() follows the same order, while the
// number's colour depends on the binding alone.
QColor MIDIPadCell::fillColor() const {
    if (learnTarget_)
        return themeColor(ColorToken::warning, 0.35);
    if (!mapped_)
        return themeColor(ColorToken::surfaceSecondary);
    return padColor_;
}

void MIDIPadCell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen outline;
    if (learnTarget_)
        outline = QPen(themeColor(ColorToken::warning), 2);
    else if (!mapped_)
        outline = QPen(themeColor(ColorToken::border), 1);
    else
        outline = QPen(padColor_, 1.5);
    // The pen is centred on its path, so half its width is taken off each side: 1 pixel for the
    // learn outline, 0.5 for an unmapped pad.
    const qreal inset = outline.widthF() / 2;
    painter.setPen(outline);
    painter.setBrush(fillColor());
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 6, 6);
    painter.setFont(monoBold(13));
    painter.setPen(mapped_ ? QColor(Qt::white) : themeColor(ColorToken::textSecondary));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// Passes the pointer's coming and going on as a signal, from which the view places its own
// tooltip. The base class handles the event first, so the button's hover state is already right
// when the signal goes out.
void MIDIPadCell::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    emit hovered(true);
}

void MIDIPadCell::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    emit hovered(false);
}

// ---------------------------------------------------------------------------------------
// View

MIDIMappingsView::MIDIMappingsView(MIDIManager& manager, MIDIMappingStore& store, MIDIMappingsContext& context,
                                   std::function<double()> wallClock, QWidget* parent)
    : QWidget(parent),
      manager_(manager),
      store_(store),
      context_(context),
      wallClock_(wallClock ? std::move(wallClock) : [] { return Timestamp::now().secondsSince1970(); }) {
    setObjectName(QStringLiteral("MIDIMappingsView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Header
    auto* header = new QWidget(this);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(12, 12, 12, 12);
    headerLayout->setSpacing(8);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(new ThemedLabel(QStringLiteral("MIDI Control"), FontToken::headline, ColorToken::textPrimary));
    titleRow->addStretch();
    listeningSwitch_ = new SwitchToggle(manager_.isListening(), header);
    listeningSwitch_->setObjectName(QStringLiteral("listeningSwitch"));
    listeningSwitch_->setAccessibleName(QStringLiteral("MIDI listening"));
    titleRow->addWidget(listeningSwitch_);
    headerLayout->addLayout(titleRow);
    devicePicker_ = new QComboBox(header);
    devicePicker_->setObjectName(QStringLiteral("devicePicker"));
    devicePicker_->setAccessibleName(QStringLiteral("Device"));
    // The model is stored with the item as an int. Both the choice handler and findData() in
    // updateHeader() go by that value, so the order of the items is free.
    for (MIDIDeviceModel model : allCases<MIDIDeviceModel>())
        devicePicker_->addItem(q(midiDeviceModelDisplayName(model)), int(model));
    headerLayout->addWidget(devicePicker_);
    note_ = new QLabel(header);
    note_->setObjectName(QStringLiteral("headerNote"));
    note_->setFont(themeFont(FontToken::caption));
    note_->setWordWrap(true);
    headerLayout->addWidget(note_);
    outer->addWidget(header);

    // Tab bar
    auto* tabBar = new QWidget(this);
    auto* tabLayout = new QHBoxLayout(tabBar);
    tabLayout->setContentsMargins(8, 0, 8, 0);
    tabLayout->setSpacing(0);
    // The order must match the enum's numbering, because updateHeader() compares a button's place
    // in tabButtons_ with int(tab_).
    for (MIDIMappingsTab tab : {MIDIMappingsTab::pads, MIDIMappingsTab::knobs, MIDIMappingsTab::instructions}) {
        auto* button = new TabButton(QString::fromUtf8(tabTitle(tab)), tabBar);
        button->setObjectName(QStringLiteral("tab_") + QString::fromUtf8(tabTitle(tab)));
        connect(button, &QPushButton::clicked, this, [this, tab] { setTab(tab); });
        tabLayout->addWidget(button, 1);
        tabButtons_.push_back(button);
    }
    outer->addWidget(tabBar);
    outer->addWidget(new Divider(this));

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // A bar that is there at all times keeps the content's width the same when a rebuild makes it
    // taller or shorter. With no horizontal bar, long texts have to wrap.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll_, 1);

    // The switch asks and the manager decides: where the switch stands is set in updateHeader()
    // from isListening(), so it shows what the manager reports and not what was clicked.
    connect(listeningSwitch_, &SwitchToggle::switchRequested, this, [this](bool on) {
        if (on)
            manager_.start();
        else
            manager_.stop();
    });
    // `activated` fires for a choice by the user only, so setCurrentIndex() in updateHeader() does
    // not come back here.
    connect(devicePicker_, &QComboBox::activated, this, [this](int index) {
        setSelectedDeviceModel(MIDIDeviceModel(devicePicker_->itemData(index).toInt()));
    });

    connect(&manager_, &MIDIManager::changed, this, &MIDIMappingsView::scheduleRebuild);
    // Follows the first device only when its model changes. If the user has picked another model
    // by hand, a second controller joining behind the first leaves that pick alone. An empty list
    // is remembered too, so unplugging the controller and plugging it in again selects its model
    // once more.
    connect(&manager_, &MIDIManager::connectedDevicesChanged, this, [this] {
        const auto& devices = manager_.connectedDevices();
        const std::optional<MIDIDeviceModel> first =
            devices.empty() ? std::nullopt : std::optional(devices.front().modelHint);
        if (first && first != firstDeviceModel_)
            setSelectedDeviceModel(*first);
        firstDeviceModel_ = first;
    });
    connect(&store_, &MIDIMappingStore::mappingsChanged, this, &MIDIMappingsView::scheduleRebuild);
    connect(&store_, &MIDIMappingStore::loadedChanged, this, &MIDIMappingsView::scheduleRebuild);
    connect(&store_, &MIDIMappingStore::lastErrorChanged, this, &MIDIMappingsView::scheduleRebuild);
    connect(&context_, &MIDIMappingsContext::contentChanged, this, &MIDIMappingsView::scheduleRebuild);
    // setActiveBank() does nothing when the view already shows the new bank, but the badge and the
    // selector's device mark still have to change. The scheduled rebuild sees to that.
    connect(&context_, &MIDIMappingsContext::activeMidiBankChanged, this, [this] {
        setActiveBank(context_.activeMidiBank());
        scheduleRebuild();
    });
    // Labels, dots and style sheets hold colours as plain values, so only building them again
    // brings in the new theme.
    connect(&Theme::shared(), &Theme::appearanceChanged, this, &MIDIMappingsView::rebuild);

    // Notes the first device without selecting it; showEvent() does the selecting. Left unset, the
    // next change of the device list would look like a new model and could override the user's
    // pick.
    const auto& devices = manager_.connectedDevices();
    if (!devices.empty())
        firstDeviceModel_ = devices.front().modelHint;
    rebuild();
}

MIDIMappingsView::~MIDIMappingsView() = default;

// The wall clock handed to the constructor, or else seconds since 1970. It must run on the same
// scale as the timestamps in the activity log, since the two are subtracted.
double MIDIMappingsView::now() const {
    return wallClock_();
}

void MIDIMappingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each time the view comes on screen (a spontaneous show is the window's, not the view's):
    // the first device's model and the device's bank.
    if (event->spontaneous() && appeared_) {
        // Coming back with its window, the view keeps the user's model and bank and only catches
        // up on a rebuild put off while it was hidden.
        if (rebuildWhenShown_)
            rebuild();
        return;
    }
    appeared_ = true;
    const auto& devices = manager_.connectedDevices();
    // The fields are set directly, not through the setters, so that one rebuild below covers both.
    // It also runs when neither has changed, which settles anything put off while hidden.
    if (!devices.empty())
        selectedDeviceModel_ = devices.front().modelHint;
    activeBank_ = context_.activeMidiBank();
    rebuild();
}

void MIDIMappingsView::setSelectedDeviceModel(MIDIDeviceModel model) {
    if (selectedDeviceModel_ == model)
        return;
    selectedDeviceModel_ = model;
    rebuild();
}

void MIDIMappingsView::setTab(MIDIMappingsTab tab) {
    if (tab_ == tab)
        return;
    tab_ = tab;
    rebuild();
}

// Moves the view only. The context's bank, which tells where the device is, stays as it was, so
// the two can differ; the bank selector then shows a hint.
void MIDIMappingsView::setActiveBank(int bank) {
    if (activeBank_ == bank)
        return;
    activeBank_ = bank;
    rebuild();
}

// Joins all signals of one pass of the event loop into a single rebuild: the first starts a timer
// of 0 ms, and the others find the flag set and return.
void MIDIMappingsView::scheduleRebuild() {
    if (rebuildScheduled_)
        return;
    rebuildScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // A direct rebuild() in the meantime, for instance from a change of tab, has cleared the
        // flag and drawn the same data, so nothing is left to do.
        if (!rebuildScheduled_)
            return;
        // A hidden panel is brought up to date when it is shown, not on every event.
        if (!isVisible()) {
            rebuildScheduled_ = false;
            // showEvent() looks at this flag. The scheduled flag is cleared beside it, or later
            // signals would be turned away for good.
            rebuildWhenShown_ = true;
            return;
        }
        // Not under an open picker list: the rebuild would delete its picker and close it.
        if (hasOpenPickerList()) {
            // Cleared before the retry, as scheduleRebuild() would otherwise return at once. The
            // retry comes every 250 ms until the list is closed.
            rebuildScheduled_ = false;
            QTimer::singleShot(250, this, &MIDIMappingsView::scheduleRebuild);
            return;
        }
        rebuild();
    });
}

// Walks from the active popup up through its parents and looks for this view. The pad menu is made
// without a parent, so it does not count as a picker list and does not hold up a rebuild.
bool MIDIMappingsView::hasOpenPickerList() const {
    // A picker's list is a window of its own whose parent is the picker.
    for (QWidget* owner = QApplication::activePopupWidget(); owner; owner = owner->parentWidget())
        if (owner == this)
            return true;
    return false;
}

// Asks about the selected model, not about any device: with another controller plugged in, the
// status panel still says that the selected one is not connected.
bool MIDIMappingsView::isConnected() const {
    for (const auto& device : manager_.connectedDevices())
        if (device.modelHint == selectedDeviceModel_)
            return true;
    return false;
}

QString MIDIMappingsView::headerNote() const {
    return note_->text();
}

// Brings the lasting widgets in line with the manager, the store and the view's own choices. Of
// the possible notes the first that applies is shown: mappings that could not be read, then
// listening switched off, then no device.
void MIDIMappingsView::updateHeader() {
    listeningSwitch_->setOn(manager_.isListening());
    devicePicker_->setCurrentIndex(devicePicker_->findData(int(selectedDeviceModel_)));
    QPalette p = note_->palette();
    // Why nothing can be learned: the show's mappings could not be read.
    if (store_.readFailed()) {
        // Relies on the store giving a refusal text whenever readFailed() is true; the optional is
        // read without a check.
        note_->setText(QString::fromStdString(*store_.editRefusal()));
        p.setColor(QPalette::WindowText, themeColor(ColorToken::errorText));
    } else if (!manager_.isListening()) {
        note_->setText(QStringLiteral("MIDI is disabled. Toggle on above to start listening."));
        p.setColor(QPalette::WindowText, themeColor(ColorToken::textTertiary));
    } else if (manager_.connectedDevices().empty()) {
        note_->setText(QStringLiteral("No MIDI devices detected. Connect one via USB."));
        p.setColor(QPalette::WindowText, themeColor(ColorToken::warning));
    } else {
        note_->clear();
    }
    note_->setPalette(p);
    // An empty label would still take up a line in the header, so it is hidden.
    note_->setVisible(!note_->text().isEmpty());
    for (std::size_t i = 0; i < tabButtons_.size(); ++i)
        static_cast<TabButton*>(tabButtons_[i])->setCurrent(int(i) == int(tab_));
}

// The one place where content is replaced. Both flags are cleared first, so a rebuild still
// waiting in the event loop finds nothing to do. The whole tab is then built from the current
// data, with no attempt to update single widgets.
void MIDIMappingsView::rebuild() {
    rebuildScheduled_ = false;
    rebuildWhenShown_ = false;
    updateHeader();
    QWidget* next = nullptr;
    switch (tab_) {
    case MIDIMappingsTab::pads: next = buildPadsTab(); break;
    case MIDIMappingsTab::knobs: next = buildKnobsTab(); break;
    case MIDIMappingsTab::instructions: next = buildInstructionsTab(); break;
    }
    if (content_)
        content_->deleteLater();
    // Set before updateHoverTooltip() runs, because that looks up the pad in content_ and makes
    // the tooltip its child.
    content_ = next;
    scroll_->setWidget(next);
    // Mappings the store would not take (none read yet, no show) offer nothing to learn, bind
    // or clear: the edit would be refused.
    next->setEnabled(tab_ == MIDIMappingsTab::instructions || !store_.editRefusal());
    // The tooltip belongs to the old content, while hoveredPadIndex_ stays. Making it again here
    // keeps it in place under a resting pointer and gives it the pad's new text.
    updateHoverTooltip();
}

namespace {

QWidget* noLayoutText(MIDIDeviceModel model) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(label(q("No layout for " + midiDeviceModelDisplayName(model) + "."),
                            themeFont(FontToken::caption), themeColor(ColorToken::textSecondary)));
    layout->addStretch();
    return box;
}

}  // namespace

// Puts the status panel on top, then the bank selector, the pad grid and the button that clears
// everything. The catalog is asked for the layout on each build, and a model without one gets a
// short text instead.
QWidget* MIDIMappingsView::buildPadsTab() {
    const auto layout = MIDIDeviceCatalog::layout(selectedDeviceModel_);
    if (!layout)
        return noLayoutText(selectedDeviceModel_);
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("padsTab"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);
    column->addWidget(buildStatusPanel(*layout));
    // With a single bank there is nothing to choose, so the selector is left out.
    if (layout->bankCount >= 2)
        column->addWidget(buildBankSelector(*layout));

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(6);
    // The bank comes from the device or from an earlier model and may lie beyond this layout's
    // banks. The grid then stays empty and the rest of the tab is still shown.
    if (activeBank_ >= 0 && activeBank_ < int(layout->padNotesByBank.size())) {
        const auto& notes = layout->padNotesByBank[std::size_t(activeBank_)];
        const auto order = padDisplayOrder(int(notes.size()));
        const auto learn = manager_.learnTarget();
        // `slot` is the place in the grid and `i` the pad's own index. With 16 pads slot 0 holds
        // index 12, so the top left cell reads 13. Notes, names and handlers all go by `i`; only
        // the row and column come from `slot`.
        for (std::size_t slot = 0; slot < order.size(); ++slot) {
            const int i = order[slot];
            const int note = notes[std::size_t(i)];
            auto* cell = new MIDIPadCell(i, box);
            const auto mapping = padMapping(store_.mappings(), selectedDeviceModel_, note, activeBank_);
            // The whole target is compared, bank included, so a pad waiting in bank A does not
            // light up its neighbour of the same index in bank B.
            const bool isLearn = learn && *learn == MIDILearnTarget::pad(selectedDeviceModel_, activeBank_, i);
            cell->setState(mapping.has_value(), isLearn,
                           mapping ? padColor(mapping->action.kind) : themeColor(ColorToken::textTertiary));
            const std::optional<std::string> actionLabel =
                mapping ? std::optional(padActionLabel(*mapping, context_)) : std::nullopt;
            cell->setToolTip(q(padTooltip(i, mapping, actionLabel)));
            // The menu is made at the click and so shows the bindings of that moment. exec() runs
            // an event loop of its own in which a rebuild can replace the cell, so nothing after
            // it may use `cell`.
            connect(cell, &QAbstractButton::clicked, this, [this, cell, i] {
                auto menu = makePadMenu(i);
                menu->exec(cell->mapToGlobal(QPoint(0, cell->height())));
            });
            // When the pointer goes straight to another pad, that pad may already be the hovered
            // one by the time this one reports leaving. Clearing only its own index keeps the
            // newer tooltip.
            connect(cell, &MIDIPadCell::hovered, this, [this, i](bool inside) {
                if (inside)
                    setHoveredPad(i);
                else if (hoveredPadIndex_ == i)
                    setHoveredPad(std::nullopt);
            });
            grid->addWidget(cell, int(slot / 4), int(slot % 4));
        }
        // Equal stretch gives the four columns the same width, even in a row that is not full.
        for (int c = 0; c < 4; ++c)
            grid->setColumnStretch(c, 1);
    }
    column->addLayout(grid);

    auto* clear = new QPushButton(QStringLiteral("Clear All Mappings"), box);
    clear->setObjectName(QStringLiteral("clearAllMappings"));
    clear->setFlat(true);
    clear->setFont(themeFont(FontToken::caption));
    clear->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; text-align: left; padding: 0; }")
                             .arg(themeColor(ColorToken::danger).name()));
    clear->setCursor(Qt::PointingHandCursor);
    connect(clear, &QPushButton::clicked, this, &MIDIMappingsView::clearAllMappings);
    column->addSpacing(8);
    column->addWidget(clear, 0, Qt::AlignLeft);
    column->addStretch();
    return box;
}

// Sums up what is known of the selected controller: connection, the bank it is on, the last pad
// pressed and a warning about foreign notes. The badge shows the device's bank from the context,
// which may differ from the bank shown in the grid.
QWidget* MIDIMappingsView::buildStatusPanel(const MIDIDeviceLayout& layout) {
    auto* panel = new RoundedPanel(ColorToken::surfaceSecondary, 6);
    panel->setObjectName(QStringLiteral("statusPanel"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(4);
    const bool connected = isConnected();

    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(new Dot(connected ? themeColor(ColorToken::success) : themeColor(ColorToken::textTertiary)));
    auto* state = label(connected ? QStringLiteral("Connected") : QStringLiteral("Not connected"),
                        themeFont(FontToken::captionStrong), themeColor(ColorToken::textPrimary));
    state->setObjectName(QStringLiteral("connectionState"));
    row->addWidget(state);
    row->addStretch();
    if (connected) {
        auto* badge = new Badge(q("Bank " + bankLetter(context_.activeMidiBank())));
        badge->setObjectName(QStringLiteral("bankBadge"));
        badge->setToolTip(QStringLiteral(
            "Bank is detected from the most recent pad press. The MPD218 doesn't send anything when you press the "
            "Bank button \u2014 tap any pad on the new bank to update."));
        row->addWidget(badge);
    }
    column->addLayout(row);

    // Read once, so that the age of the last pad and the 30 second window of the warning are
    // measured from the same moment.
    const double t = now();
    const auto& entries = manager_.activityLog().entries();
    // The last pad is shown even without a connection, as the log may still hold one. The request
    // to press a pad appears only when a controller is there to answer it.
    if (auto text = lastPadText(entries, layout, t)) {
        auto* l = label(q(*text), themeFont(FontToken::caption), themeColor(ColorToken::textTertiary));
        l->setObjectName(QStringLiteral("lastPad"));
        column->addWidget(l);
    } else if (connected) {
        auto* l = label(QStringLiteral("Press any pad to confirm the controller is sending events."),
                        themeFont(FontToken::caption), themeColor(ColorToken::textTertiary));
        l->setObjectName(QStringLiteral("lastPad"));
        column->addWidget(l);
    }
    if (connected)
        column->addWidget(wrapping(label(
            QStringLiteral("The Bank button on the MPD218 doesn't send MIDI on its own \u2014 bank updates here only "
                           "after you press a pad in the new bank."),
            themeFont(FontToken::caption), themeColor(ColorToken::textTertiary))));
    if (hasUnrecognizedNotes(entries, layout, t)) {
        auto* warning = new QWidget;
        warning->setObjectName(QStringLiteral("unrecognizedNotes"));
        auto* warningRow = new QHBoxLayout(warning);
        warningRow->setContentsMargins(0, 2, 0, 0);
        warningRow->setSpacing(4);
        auto* symbol = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 11, ColorToken::warning);
        symbol->setContentsMargins(0, 1, 0, 0);
        warningRow->addWidget(symbol, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(label(QStringLiteral("Device is sending unrecognized notes."),
                               themeFont(FontToken::captionStrong), themeColor(ColorToken::warning)));
        auto* help = wrapping(label(QStringLiteral("Your MPD218 is on a non-default Program. Hold <b>Prog Select</b> "
                                                   "on the device and tap <b>Pad 1</b> to load Program 1 (the default "
                                                   "layout). Bindings will then fire correctly."),
                                    themeFont(FontToken::caption), themeColor(ColorToken::textSecondary)));
        help->setTextFormat(Qt::RichText);
        texts->addWidget(help);
        warningRow->addLayout(texts, 1);
        column->addWidget(warning);
    }
    return panel;
}

QWidget* MIDIMappingsView::buildBankSelector(const MIDIDeviceLayout& layout) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("bankSelector"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(label(QStringLiteral("Bank"), themeFont(FontToken::captionStrong), themeColor(ColorToken::textTertiary)));
    // Two banks are at work here: activeBank_ is the one shown and edited, deviceBank the one the
    // controller was last seen on.
    const int deviceBank = context_.activeMidiBank();
    for (int b = 0; b < layout.bankCount; ++b) {
        auto* button = new BankButton(q(bankLetter(b)), b == activeBank_, b == deviceBank);
        button->setObjectName(QStringLiteral("bank%1").arg(b));
        button->setToolTip(q("Bank " + bankLetter(b) + (b == deviceBank ? " \u2014 device is on this bank now" : "")));
        connect(button, &QPushButton::clicked, this, [this, b] { setActiveBank(b); });
        row->addWidget(button);
    }
    // With the view on bank 0 and the device on bank 2 the hint reads "Device is on C". A bank
    // this layout does not have gives no hint, as there would be no button to go with it.
    if (deviceBank != activeBank_ && deviceBank < layout.bankCount) {
        QFont font = themeFont(FontToken::caption);
        font.setPixelSize(10);
        font.setWeight(QFont::Medium);
        auto* hint = label(q("Device is on " + bankLetter(deviceBank)), font, themeColor(ColorToken::warning));
        hint->setObjectName(QStringLiteral("deviceBankHint"));
        hint->setContentsMargins(4, 0, 0, 0);
        row->addWidget(hint);
    }
    row->addStretch();
    return box;
}

QWidget* MIDIMappingsView::buildKnobsTab() {
    const auto layout = MIDIDeviceCatalog::layout(selectedDeviceModel_);
    if (!layout)
        return noLayoutText(selectedDeviceModel_);
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("knobsTab"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);
    // A row needs both numbers: the index names the knob and its learn target, the controller
    // number finds its mapping. Knobs have no banks, so the shown bank has no influence here.
    for (std::size_t k = 0; k < layout->knobCCs.size(); ++k)
        column->addWidget(buildKnobRow(int(k), layout->knobCCs[k]));
    column->addStretch();
    return box;
}

// Builds one knob's row from its current mapping. The second line is either a fixed text with a
// Clear button, for a console slider, or the picker of global values; a continuous action adds the
// checkbox for the direction.
QWidget* MIDIMappingsView::buildKnobRow(int knobIndex, int controller) {
    auto* panel = new RoundedPanel(ColorToken::surfaceSecondary, 6);
    panel->setObjectName(QStringLiteral("knobRow%1").arg(knobIndex));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(4);
    const auto mapping = knobMapping(controller);
    const auto learn = manager_.learnTarget();
    const bool armed = learn && *learn == MIDILearnTarget::knob(selectedDeviceModel_, knobIndex);

    auto* top = new QHBoxLayout;
    auto* name = label(QStringLiteral("Q%1").arg(knobIndex + 1), monoBold(11), themeColor(ColorToken::textPrimary));
    name->setFixedWidth(28);
    top->addWidget(name);
    top->addWidget(label(QStringLiteral("CC%1").arg(controller), themeFont(FontToken::caption),
                         themeColor(ColorToken::textTertiary)));
    top->addStretch();
    auto* learnButton = new QPushButton(armed ? QStringLiteral("Cancel") : QStringLiteral("Learn"));
    learnButton->setObjectName(QStringLiteral("knobLearn"));
    learnButton->setFlat(true);
    learnButton->setFont(themeFont(FontToken::caption));
    learnButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0; }")
                                   .arg(themeColor(armed ? ColorToken::warning : ColorToken::accent).name()));
    connect(learnButton, &QPushButton::clicked, this, [this, knobIndex] { toggleKnobLearn(knobIndex); });
    top->addWidget(learnButton);
    column->addLayout(top);

    // The picker has no entry for a console slider. The binding is therefore named in a text, and
    // Clear is the way back to the picker.
    if (mapping && mapping->action.kind == Kind::setVCSlider) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(new SymbolView(QStringLiteral("slider.horizontal.3"), 11, ColorToken::accent));
        auto* text = label(q(sliderBindingLabel(*mapping, context_)), themeFont(FontToken::caption),
                           themeColor(ColorToken::textSecondary));
        text->setObjectName(QStringLiteral("sliderBinding"));
        row->addWidget(text);
        row->addStretch();
        auto* clear = new QPushButton(QStringLiteral("Clear"));
        clear->setObjectName(QStringLiteral("knobClear"));
        clear->setFlat(true);
        clear->setFont(themeFont(FontToken::caption));
        clear->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0; }")
                                 .arg(themeColor(ColorToken::accent).name()));
        // A copy of the id, since `mapping` is gone when the button is clicked. Removing by id
        // also stays right when the order of the store has changed by then.
        const QUuid id = mapping->id;
        connect(clear, &QPushButton::clicked, this, [this, id] { store_.removeMapping(id); });
        row->addWidget(clear);
        column->addLayout(row);
    } else {
        auto* picker = new QComboBox;
        picker->setObjectName(QStringLiteral("knobAction"));
        picker->setAccessibleName(QStringLiteral("Action"));
        // The identifiers must be the ones knobActionForIdentifier() knows: it turns the chosen
        // one into an action, and the current action's identifier selects the entry here.
        const std::pair<const char*, const char*> entries[] = {{"Unmapped", ""},
                                                               {"Global Intensity", "setGlobalIntensity"},
                                                               {"Global Color Hue", "setGlobalColorHue"},
                                                               {"Global Color Saturation", "setGlobalColorSaturation"}};
        for (const auto& [title, identifier] : entries)
            picker->addItem(QString::fromUtf8(title), QString::fromUtf8(identifier));
        const QString selected = mapping ? q(mapping->action.identifier()) : QString();
        // An action that is not among the entries gives -1, which leaves the picker without a
        // selection and does not claim a wrong one.
        picker->setCurrentIndex(picker->findData(selected));
        connect(picker, &QComboBox::activated, this, [this, picker, knobIndex](int index) {
            setKnobAction(knobIndex, picker->itemData(index).toString().toStdString());
        });
        column->addWidget(picker);
    }
    if (mapping && mapping->action.isContinuous()) {
        auto* invert = new QCheckBox(QStringLiteral("Invert direction"));
        invert->setObjectName(QStringLiteral("knobInvert"));
        invert->setFont(themeFont(FontToken::caption));
        invert->setChecked(mapping->action.axis.inverted);
        // Connected after setChecked(), so that showing a stored inversion does not write it back
        // to the store.
        connect(invert, &QCheckBox::toggled, this, [this, knobIndex](bool on) { setKnobInverted(knobIndex, on); });
        column->addWidget(invert);
    }
    return panel;
}

// Shows the catalog's Markdown text for the selected model, or a sentence saying that there is
// none. Either widget gets the same object name, so a lookup does not depend on which was made.
QWidget* MIDIMappingsView::buildInstructionsTab() {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("instructionsTab"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 12, 12, 12);
    if (auto markdown = MIDIDeviceCatalog::instructions(selectedDeviceModel_)) {
        auto* view = new MarkdownView(q(*markdown));
        view->setObjectName(QStringLiteral("instructions"));
        column->addWidget(view);
        column->addStretch();
    } else {
        auto* text = wrapping(label(q("Instructions for " + midiDeviceModelDisplayName(selectedDeviceModel_)
                                      + " aren't bundled with this build."),
                                    themeFont(FontToken::body), themeColor(ColorToken::textSecondary)));
        text->setObjectName(QStringLiteral("instructions"));
        column->addWidget(text);
        column->addStretch();
    }
    return box;
}

// Gives null before the first build, on the other tabs and for an index the shown bank does not
// have, so callers have to check.
MIDIPadCell* MIDIMappingsView::padCell(int padIndex) const {
    return content_ ? content_->findChild<MIDIPadCell*>(QStringLiteral("padCell%1").arg(padIndex)) : nullptr;
}

// The note depends on model, shown bank and pad together. Any of them out of range gives no note,
// and the menu and binding code then does nothing.
std::optional<int> MIDIMappingsView::padNote(int padIndex) const {
    const auto layout = MIDIDeviceCatalog::layout(selectedDeviceModel_);
    if (!layout || activeBank_ < 0 || activeBank_ >= int(layout->padNotesByBank.size()))
        return std::nullopt;
    const auto& notes = layout->padNotesByBank[std::size_t(activeBank_)];
    if (padIndex < 0 || padIndex >= int(notes.size()))
        return std::nullopt;
    return notes[std::size_t(padIndex)];
}

std::optional<int> MIDIMappingsView::knobController(int knobIndex) const {
    const auto layout = MIDIDeviceCatalog::layout(selectedDeviceModel_);
    if (!layout || knobIndex < 0 || knobIndex >= int(layout->knobCCs.size()))
        return std::nullopt;
    return layout->knobCCs[std::size_t(knobIndex)];
}

// On the layout's channel, so a binding chosen here replaces one learned from the controller.
MIDITrigger MIDIMappingsView::padTrigger(int note) const {
    const auto layout = MIDIDeviceCatalog::layout(selectedDeviceModel_);
    // Carrying the shown bank, the binding belongs to this bank alone, and padMapping() prefers it
    // to one without a bank on the same note.
    return MIDITrigger{midiDeviceModelRawValue(selectedDeviceModel_),
                       MIDITrigger::TriggerKey::note(layout ? layout->defaultChannel : 0, std::uint8_t(note)),
                       activeBank_};
}

// Knobs send on the layout's channel (the AKAI MPD218's factory program uses channel 10), and a
// control change resolves only on its own channel.
MIDITrigger MIDIMappingsView::knobTrigger(int controller) const {
    const auto layout = MIDIDeviceCatalog::layout(selectedDeviceModel_);
    const std::uint8_t channel = layout ? layout->defaultChannel : 0;
    // No bank is set, so the knob's binding is the same whichever bank the pads are on.
    return MIDITrigger{midiDeviceModelRawValue(selectedDeviceModel_),
                       MIDITrigger::TriggerKey::controlChange(channel, std::uint8_t(controller)), std::nullopt};
}

// Looks for the exact trigger first and then for the same controller on any channel. A knob
// learned on channel 0 is thus still found when the layout's channel is 9, and its row shows the
// binding instead of "Unmapped".
std::optional<MIDIMapping> MIDIMappingsView::knobMapping(int controller) const {
    const MIDITrigger trigger = knobTrigger(controller);
    if (auto exact = store_.mappingForTrigger(trigger))
        return exact;
    for (const MIDIMapping& mapping : store_.mappings())
        if (mapping.trigger.deviceModel == trigger.deviceModel && !mapping.trigger.bank &&
            mapping.trigger.key.kind == trigger.key.kind && mapping.trigger.key.number == trigger.key.number)
            return mapping;
    return std::nullopt;
}

// The caller owns the menu, which is empty when the pad has no note in the shown bank. Each action
// has the view as its context object, so none fires into a view that is gone.
std::unique_ptr<QMenu> MIDIMappingsView::makePadMenu(int padIndex) {
    auto menu = std::make_unique<QMenu>();
    const auto note = padNote(padIndex);
    if (!note)
        return menu;
    const auto mapping = padMapping(store_.mappings(), selectedDeviceModel_, *note, activeBank_);
    const auto learn = manager_.learnTarget();
    const bool isLearn = learn && *learn == MIDILearnTarget::pad(selectedDeviceModel_, activeBank_, padIndex);

    if (mapping) {
        menu->addSection(q(padMenuSectionTitle(*mapping, padActionLabel(*mapping, context_))));
        const QUuid id = mapping->id;
        menu->addAction(QStringLiteral("Clear Binding"), this, [this, id] { store_.removeMapping(id); });
        menu->addSeparator();
    }
    menu->addAction(isLearn ? QStringLiteral("Cancel Learn") : QStringLiteral("Learn"), this,
                    [this, padIndex] { togglePadLearn(padIndex); });
    menu->addSeparator();

    // Copies the action and the label into the handler, because the show's lists may change while
    // the menu is open. The label is the item's present name; padActionLabel() falls back on it
    // once the item has been deleted.
    auto bind = [this, padIndex](QMenu* sub, const QString& title, MIDIMappingAction action,
                                 std::optional<std::string> label) {
        sub->addAction(title, this, [this, padIndex, action, label] { bindPadAction(padIndex, action, label); });
    };
    auto addDisabled = [](QMenu* sub, const char* text) { sub->addAction(QString::fromUtf8(text))->setEnabled(false); };

    QMenu* scenes = menu->addMenu(QStringLiteral("Activate Scene"));
    for (const auto& config : context_.sceneConfigs())
        bind(scenes, q(config.name), MIDIMappingAction::activateSceneConfig(config.id), config.name);
    // Checked after the loop: a submenu still empty gets one disabled line that gives the reason.
    if (scenes->isEmpty())
        addDisabled(scenes, "No scenes in this show");

    QMenu* cueLists = menu->addMenu(QStringLiteral("Activate Cue List"));
    for (const auto& list : context_.cueLists())
        bind(cueLists, q(list.name), MIDIMappingAction::activateCueList(list.id), list.name);
    if (cueLists->isEmpty())
        addDisabled(cueLists, "No cue lists in this show");

    QMenu* cues = menu->addMenu(QStringLiteral("Cue Controls"));
    bind(cues, QStringLiteral("Next Cue"), MIDIMappingAction::simple(Kind::goNextCue), std::nullopt);
    bind(cues, QStringLiteral("Previous Cue"), MIDIMappingAction::simple(Kind::goPreviousCue), std::nullopt);

    QMenu* sceneControls = menu->addMenu(QStringLiteral("Scene Controls"));
    bind(sceneControls, QStringLiteral("Next Scene Step"), MIDIMappingAction::simple(Kind::sceneGoNextStep), std::nullopt);
    bind(sceneControls, QStringLiteral("Previous Scene Step"), MIDIMappingAction::simple(Kind::sceneGoPreviousStep),
         std::nullopt);
    bind(sceneControls, QStringLiteral("Pause Scene"), MIDIMappingAction::simple(Kind::scenePause), std::nullopt);
    bind(sceneControls, QStringLiteral("Resume Scene"), MIDIMappingAction::simple(Kind::sceneResume), std::nullopt);

    QMenu* global = menu->addMenu(QStringLiteral("Global"));
    bind(global, QStringLiteral("Toggle Blackout"), MIDIMappingAction::simple(Kind::toggleBlackout), std::nullopt);

    QMenu* console = menu->addMenu(QStringLiteral("Virtual Console"));
    for (const auto& widget : context_.consoleWidgets()) {
        // A pad can only trigger, so widgets that are not buttons are left out. Console sliders
        // show up on the knob rows instead.
        if (!widget.isButton())
            continue;
        const std::string name = consoleButtonLabel(widget);
        // The id is stored as text, which padActionLabel() reads back with uuidFromText().
        bind(console, q(name), MIDIMappingAction::triggerVCWidget(uuidText(widget.id)), name);
    }
    if (console->isEmpty())
        addDisabled(console, "No console buttons yet");
    return menu;
}

// The manager holds one target at a time. Asking for the one already set cancels learning; any
// other pad or knob takes its place.
void MIDIMappingsView::togglePadLearn(int padIndex) {
    const auto target = MIDILearnTarget::pad(selectedDeviceModel_, activeBank_, padIndex);
    manager_.setLearnTarget(manager_.learnTarget() == target ? std::nullopt : std::optional(target));
}

void MIDIMappingsView::toggleKnobLearn(int knobIndex) {
    const auto target = MIDILearnTarget::knob(selectedDeviceModel_, knobIndex);
    manager_.setLearnTarget(manager_.learnTarget() == target ? std::nullopt : std::optional(target));
}

void MIDIMappingsView::bindPadAction(int padIndex, const MIDIMappingAction& action, std::optional<std::string> label) {
    const auto note = padNote(padIndex);
    if (!note)
        return;
    // Every choice makes a mapping with a new id, so an older binding of the pad is replaced
    // through its trigger. That is why padTrigger() has to use the channel the controller really
    // sends on.
    store_.upsert(MIDIMapping{QUuid::createUuid(), padTrigger(*note), action, std::move(label), Timestamp::now()});
}

// Binds, changes or unbinds a knob from the picker's identifier. It starts from the mapping the
// row shows, so what the user sees is what gets changed, even if it was learned on another
// channel.
void MIDIMappingsView::setKnobAction(int knobIndex, const std::string& identifier) {
    const auto controller = knobController(knobIndex);
    if (!controller)
        return;
    const auto mapping = knobMapping(*controller);
    // An existing binding keeps its trigger, and so the channel it was learned on.
    const MIDITrigger trigger = mapping ? mapping->trigger : knobTrigger(*controller);
    const auto action =
        knobActionForIdentifier(identifier, mapping ? std::optional(mapping->action) : std::nullopt);
    // No action for the identifier means unbind. On a knob that has no mapping this does nothing.
    if (!action) {
        if (mapping)
            store_.removeMapping(mapping->id);
        return;
    }
    // Keeps the id of an existing mapping, so this is an edit and not a second binding. The axis
    // came along in the action: an inverted hue knob switched to intensity stays inverted. The old
    // label is dropped, since it named the former action.
    store_.upsert(MIDIMapping{mapping ? mapping->id : QUuid::createUuid(), trigger, *action, std::nullopt,
                              Timestamp::now()});
}

// Changes a copy and hands it back to the store under the same id and trigger. Without a mapping,
// or with an action that has no range, there is no direction to turn round and nothing is written.
void MIDIMappingsView::setKnobInverted(int knobIndex, bool inverted) {
    const auto controller = knobController(knobIndex);
    if (!controller)
        return;
    auto mapping = knobMapping(*controller);
    if (!mapping || !mapping->action.isContinuous())
        return;
    mapping->action.axis.inverted = inverted;
    store_.upsert(*mapping);
}

void MIDIMappingsView::clearAllMappings() {
    // An empty list replaces everything, so the bindings of other models, other banks and all the
    // knobs go too, not just the pads in view.
    store_.saveMappings({});
}

// Repeated reports for the same pad end here, so the tooltip is not torn down and made again
// without need.
void MIDIMappingsView::setHoveredPad(std::optional<int> padIndex) {
    if (hoveredPadIndex_ == padIndex)
        return;
    hoveredPadIndex_ = padIndex;
    updateHoverTooltip();
}

// Removes the old tooltip in any case and makes a new one only for a mapped pad that exists in the
// present content. It is called on a change of hover and at the end of each rebuild.
void MIDIMappingsView::updateHoverTooltip() {
    if (hoverTooltip_)
        hoverTooltip_->deleteLater();
    hoverTooltip_ = nullptr;
    if (!hoveredPadIndex_ || !content_)
        return;
    MIDIPadCell* cell = padCell(*hoveredPadIndex_);
    if (!cell || !cell->isMapped())
        return;
    auto* tip = new QLabel(cell->toolTip(), content_);
    tip->setObjectName(QStringLiteral("hoverTooltip"));
    QFont font = themeFont(FontToken::caption);
    font.setWeight(QFont::Medium);
    tip->setFont(font);
    tip->setContentsMargins(8, 4, 8, 4);
    tip->setStyleSheet(QStringLiteral("QLabel { color: white; background: rgba(0, 0, 0, 224); border-radius: 5px; }"));
    // Without this the label could come under the pointer, the pad would get a leave event and the
    // tooltip would vanish and return in turns.
    tip->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The size has to be settled first, as the centring below reads the width.
    tip->adjustSize();
    // In the content's coordinates, because the tooltip is its child and scrolls along with the
    // pads.
    const QPoint cellTop = cell->mapTo(content_.data(), QPoint(0, 0));
    // Centres the tooltip over the pad: a pad at x = 100, 80 wide, with a text 120 wide gives 100
    // + (80 - 120) / 2 = 80. The tooltip's top edge lies 28 pixels above the pad's.
    tip->move(cellTop.x() + (cell->width() - tip->width()) / 2, cellTop.y() - 28);
    tip->raise();
    tip->show();
    hoverTooltip_ = tip;
}

}  // namespace velumbra
