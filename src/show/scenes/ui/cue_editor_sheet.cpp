/*
 * Builds the dialog that creates a cue list or edits an existing one. The sheet works on its own
 * copies of the name, cues and end behaviour, and an edited list is written only in save(), so
 * cancelling leaves it untouched. Row widgets capture their index when built, so rows_ and cues_
 * have to match position by position: methods that add, remove or reorder cues rebuild the rows,
 * while edits of a single value at most refresh the outcome texts. Presses, drags and the delete
 * keys arrive through eventFilter, which turns them into calls to selectRow, moveCues and
 * deleteSelectedCues.
 */
#include "show/scenes/ui/cue_editor_sheet.h"

#include "ui/icons.h"
#include "ui/segmented_control.h"
#include "ui/system_colors.h"
#include "ui/theme.h"
#include "ui/themed_label.h"
#include "platform/format.h"
#include "show/programs/model/scene_program_catalog.h"

#include <QApplication>
#include <QCollator>
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velumbra {
namespace {

QLabel* smallLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(10);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, themeColor(ColorToken::textSecondary));
    label->setPalette(palette);
    return label;
}

// A one-pixel rule in the theme's divider colour (a plain frame line would draw in the text colour).
QWidget* cueSheetDivider(QWidget* parent) { return new Divider(parent); }

// Gives 36 characters, 32 upper-case hex digits and four hyphens. Used for the ids of new cues and
// new lists.
std::string newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

}  // namespace

// A null editing means a new queue; it decides the titles here and the branch taken in save(). The
// catalog is used for as long as the sheet lives, both through its signal and for each lookup, so
// it must outlive the sheet.
CueEditorSheet::CueEditorSheet(CueListPtr editing, SceneProgramCatalog& catalog, Actions actions, QWidget* parent)
    : QDialog(parent), editing_(std::move(editing)), catalog_(catalog), actions_(std::move(actions)) {
    setWindowModality(Qt::WindowModal);
    setFixedSize(650, 500);
    setWindowTitle(editing_ ? tr("Edit Queue") : tr("New Queue"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    title_ = new QLabel(editing_ ? tr("Edit Queue") : tr("New Queue"), this);
    title_->setFont(themeFont(FontToken::headline));
    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setShortcut(QKeySequence(Qt::Key_Escape));
    // Push buttons in a dialog are auto-default, so without this a focused Cancel would take over
    // the Return key from the confirm button.
    cancel_->setAutoDefault(false);
    confirm_ = new QPushButton(editing_ ? tr("Save") : tr("Create"), this);
    // Return in a text field also presses this button. The field reports editingFinished first, so
    // a value typed into a cue row is in cues_ before save() runs.
    confirm_->setDefault(true);
    confirm_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 6px; "
                                           "padding: 4px 12px; } QPushButton:disabled { background: %2; }")
                                .arg(SystemColor::indigo().name(), SystemColor::gray(0.5).name(QColor::HexArgb)));
    header->addWidget(title_);
    header->addStretch();
    header->addWidget(cancel_);
    header->addWidget(confirm_);
    column->addLayout(header);
    column->addWidget(cueSheetDivider(this));

    // Fields.
    auto* fields = new QVBoxLayout;
    fields->setContentsMargins(16, 8, 16, 8);
    fields->setSpacing(8);
    QFont fieldFont = font();
    fieldFont.setPixelSize(12);
    fieldFont.setWeight(QFont::Medium);
    auto* nameLine = new QHBoxLayout;
    auto* nameLabel = new QLabel(tr("Name:"), this);
    nameLabel->setFont(fieldFont);
    nameField_ = new QLineEdit(this);
    nameField_->setPlaceholderText(tr("Queue Name"));
    nameLine->addWidget(nameLabel);
    nameLine->addWidget(nameField_, 1);
    fields->addLayout(nameLine);
    auto* endLine = new QHBoxLayout;
    auto* endLabel = new QLabel(tr("When finished:"), this);
    endLabel->setFont(fieldFont);
    endPicker_ = new SegmentedControl({tr("Hold last scene"), tr("Go to black")}, this);
    endPicker_->setMaximumWidth(250);
    endLine->addWidget(endLabel);
    endLine->addWidget(endPicker_);
    endLine->addStretch();
    fields->addLayout(endLine);
    warning_ = new QLabel(this);
    warning_->setWordWrap(true);
    {
        QPalette palette = warning_->palette();
        palette.setColor(QPalette::WindowText, themeColor(ColorToken::danger));
        warning_->setPalette(palette);
    }
    warning_->hide();
    fields->addWidget(warning_);
    column->addLayout(fields);
    column->addWidget(cueSheetDivider(this));

    // Cues: the empty notice or the rows.
    cueArea_ = new QStackedWidget(this);
    auto* empty = new QWidget(cueArea_);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setSpacing(8);
    emptyColumn->addStretch();
    auto* emptyTitle = new QLabel(tr("No scenes in queue"), empty);
    emptyTitle->setObjectName(QStringLiteral("emptyLine"));
    auto* emptyHint = new QLabel(tr("Add scenes from the menu below"), empty);
    emptyHint->setObjectName(QStringLiteral("emptyLine"));
    emptyHint->setFont(themeFont(FontToken::caption));
    for (auto* label : {emptyTitle, emptyHint}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, themeColor(ColorToken::textSecondary));
        label->setPalette(palette);
        emptyColumn->addWidget(label, 0, Qt::AlignHCenter);
    }
    emptyColumn->addStretch();
    cueArea_->addWidget(empty);
    auto* scroll = new QScrollArea(cueArea_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    rowsHost_ = new QWidget(scroll);
    rowsLayout_ = new QVBoxLayout(rowsHost_);
    rowsLayout_->setContentsMargins(8, 4, 8, 4);
    rowsLayout_->setSpacing(0);
    // The stretch stays the last layout item and pushes the rows to the top; rebuildRows inserts
    // each row just before it.
    rowsLayout_->addStretch();
    // The host needs the keyboard focus to receive Delete and Backspace for the selected rows, so
    // it must accept focus although it has no input of its own.
    rowsHost_->setFocusPolicy(Qt::ClickFocus);
    rowsHost_->installEventFilter(this);
    // A child of the host but not part of its layout, so eventFilter can place it freely between
    // rows. It lets mouse events through and so does not get in the way of a press or drag.
    dropIndicator_ = new QWidget(rowsHost_);
    dropIndicator_->setObjectName(QStringLiteral("dropIndicator"));
    dropIndicator_->setAttribute(Qt::WA_TransparentForMouseEvents);
    dropIndicator_->setAutoFillBackground(true);
    {
        QPalette palette = dropIndicator_->palette();
        palette.setColor(QPalette::Window, themeColor(ColorToken::accent));
        dropIndicator_->setPalette(palette);
    }
    dropIndicator_->hide();
    scroll->setWidget(rowsHost_);
    cueArea_->addWidget(scroll);
    column->addWidget(cueArea_, 1);
    column->addWidget(cueSheetDivider(this));

    // Bottom bar.
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(16, 16, 16, 16);
    addScene_ = new QToolButton(this);
    addScene_->setText(tr("Add Scene"));
    addScene_->setIcon(Icons::icon(QStringLiteral("plus.circle")));
    addScene_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addScene_->setPopupMode(QToolButton::InstantPopup);
    addScene_->setAutoRaise(true);
    addScene_->setMenu(new QMenu(addScene_));
    bottom->addStretch();
    bottom->addWidget(addScene_);
    bottom->addStretch();
    column->addLayout(bottom);

    // textEdited reports typing but not setText, so loadCueList and setName can fill the field
    // without coming back here.
    connect(nameField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        name_ = text.toStdString();
        updateConfirm();
    });
    connect(endPicker_, &SegmentedControl::segmentRequested, this, [this](int index) {
        setEndBehavior(index == 1 ? CueListEndBehavior::goToBlack : CueListEndBehavior::holdLastScene);
    });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // save() runs before accept(), so the action has received the list by the time the dialog
    // reports that it was accepted.
    connect(confirm_, &QPushButton::clicked, this, [this] {
        if (!canSave())
            return;
        save();
        accept();
    });
    // Scenes may have been added, renamed or removed, and both the menu and the picker of each row
    // hold copies of ids and names, so both are built again.
    connect(&catalog_, &SceneProgramCatalog::sceneConfigsChanged, this, [this] {
        rebuildMenu();
        rebuildRows();
    });

    // Loading comes first because the rows are drawn from cues_ and the confirm button depends on
    // the name and on whether the stored cues could be read.
    loadCueList();
    rebuildMenu();
    rebuildRows();
    updateConfirm();
}

void CueEditorSheet::loadCueList() {
    if (!editing_)
        return;
    name_ = editing_->name();
    nameField_->setText(QString::fromStdString(name_));
    cues_ = editing_->cues();
    endBehavior_ = editing_->endBehavior();
    endPicker_->setCurrentIndex(endBehavior_ == CueListEndBehavior::goToBlack ? 1 : 0);
    // Cue data that is there but does not decode reads as no cues; saving would replace it.
    if (const auto& data = editing_->cuesData(); data && !data->isEmpty()) {
        // Decodes once more just to learn whether it throws; the result is dropped because cues()
        // has already supplied the cues. Absent or zero-length data skips this check and counts as
        // a queue without cues, which may be saved.
        try {
            CueList::decodeCues(*data);
        } catch (const std::exception&) {
            unreadable_ = true;
            warning_->setText(tr("The stored cues of this queue cannot be read. Saving is disabled so "
                                 "that they are not replaced."));
            warning_->show();
        }
    }
}

// Hands out pointers, not copies, for use within the calling method; rebuildMenu copies id and
// name into its actions for that reason. The sort ignores case and is stable, so names that
// compare equal, such as "Wave" and "wave", keep their catalog order.
std::vector<const SceneConfig*> CueEditorSheet::availableScenes() const {
    std::vector<const SceneConfig*> scenes;
    for (const auto& config : catalog_.sceneConfigs())
        scenes.push_back(&config);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(scenes.begin(), scenes.end(), [&](const SceneConfig* a, const SceneConfig* b) {
        return collator.compare(QString::fromStdString(a->name), QString::fromStdString(b->name)) < 0;
    });
    return scenes;
}

void CueEditorSheet::setName(const std::string& name) {
    name_ = name;
    nameField_->setText(QString::fromStdString(name));
    updateConfirm();
}

// Sets both the value and the picker, so it serves clicks and calls from code alike. The outcome
// texts are refreshed because the last cue's text names the end behaviour.
void CueEditorSheet::setEndBehavior(CueListEndBehavior behavior) {
    endBehavior_ = behavior;
    endPicker_->setCurrentIndex(behavior == CueListEndBehavior::goToBlack ? 1 : 0);
    refreshOutcomes();
}

// The new number follows the last cue's number, not the count: after cues 1 and 7 the next is 8.
// The existing cues are not renumbered here, and since their positions do not change, the
// selection stays valid.
void CueEditorSheet::addCue(const std::string& sceneConfigId, const std::string& name) {
    Cue cue;
    cue.id = newUuid();
    cue.number = cues_.empty() ? 1.0 : cues_.back().number + 1.0;
    cue.name = name;
    cue.sceneConfigId = sceneConfigId;
    cue.loopCount = 1;
    cue.waitTime = 0;
    cues_.push_back(std::move(cue));
    rebuildRows();
}

// Later cues move up by one, so selected indices would point at other cues; the selection and its
// anchor are dropped instead of being shifted. An index outside the list does nothing.
void CueEditorSheet::removeCue(int index) {
    if (index < 0 || index >= int(cues_.size()))
        return;
    cues_.erase(cues_.begin() + index);
    selected_.clear();
    anchorRow_ = -1;
    renumberCues();
    rebuildRows();
}

// Copies the cues to keep into a new list, so the offsets refer to the old order throughout and
// need no adjustment as cues disappear. Offsets outside the list have no effect.
void CueEditorSheet::deleteCues(const std::set<int>& offsets) {
    std::vector<Cue> kept;
    for (int i = 0; i < int(cues_.size()); ++i)
        if (!offsets.count(i))
            kept.push_back(cues_[std::size_t(i)]);
    cues_ = std::move(kept);
    selected_.clear();
    anchorRow_ = -1;
    renumberCues();
    rebuildRows();
}

// The destination is a gap in the old order, counted with the moved cues still in place. With A B
// C D, moving offset 0 to destination 3 puts B and C before, A in the middle and D after: B C A D,
// with row 2 selected. Scattered offsets end up side by side and keep their relative order.
void CueEditorSheet::moveCues(const std::set<int>& offsets, int destination) {
    std::vector<Cue> before, moved, after;
    for (int i = 0; i < int(cues_.size()); ++i) {
        const auto& cue = cues_[std::size_t(i)];
        if (offsets.count(i))
            moved.push_back(cue);
        else
            (i < destination ? before : after).push_back(cue);
    }
    // Taken now because the next line moves the vector's contents away.
    const int firstMoved = int(before.size());
    cues_ = std::move(before);
    cues_.insert(cues_.end(), moved.begin(), moved.end());
    cues_.insert(cues_.end(), after.begin(), after.end());
    renumberCues();
    // The moved rows stay selected at their new places.
    selected_.clear();
    for (int i = 0; i < int(moved.size()); ++i)
        selected_.insert(firstMoved + i);
    anchorRow_ = moved.empty() ? -1 : firstMoved;
    rebuildRows();
}

// Numbers the cues 1, 2, 3 and so on by position, replacing loaded numbers too: 1, 1.5, 2 become
// 1, 2, 3 after the first removal or move.
void CueEditorSheet::renumberCues() {
    for (std::size_t i = 0; i < cues_.size(); ++i)
        cues_[i].number = double(i + 1);
}

// The cue takes over the name of the chosen scene. If no scene has the id, as with the empty id of
// "None", the cue keeps its earlier name. The row is not rebuilt, since the call comes from its
// own picker, which already shows the choice.
void CueEditorSheet::pickScene(int index, const std::string& sceneConfigId) {
    if (index < 0 || index >= int(cues_.size()))
        return;
    auto& cue = cues_[std::size_t(index)];
    cue.sceneConfigId = sceneConfigId;
    for (const SceneConfig* config : availableScenes())
        if (config->id == sceneConfigId) {
            cue.name = config->name;
            break;
        }
    refreshOutcomes();
}

// Negative counts become 0, which means looping until GO: -3 is stored as 0.
void CueEditorSheet::setLoopCount(int index, long long loops) {
    if (index < 0 || index >= int(cues_.size()))
        return;
    cues_[std::size_t(index)].loopCount = std::max<long long>(0, loops);
    refreshOutcomes();
}

// Stores whole milliseconds, cut off rather than rounded: 2.5 becomes 2500. Zero or less clears
// the override. NaN has its own test because it would pass the range comparison, and converting it
// to an integer is undefined. No outcome text mentions the fade, so nothing is refreshed.
bool CueEditorSheet::setFadeSeconds(int index, double seconds) {
    if (index < 0 || index >= int(cues_.size()) || !std::isfinite(seconds) || std::fabs(seconds) > maxEntrySeconds)
        return false;
    auto& cue = cues_[std::size_t(index)];
    if (seconds > 0)
        cue.transitionOverride = static_cast<std::int64_t>(std::trunc(seconds * 1000.0));
    else
        cue.transitionOverride.reset();
    return true;
}

// Returns false and leaves the cue unchanged for a bad index, a value that is not finite or one
// beyond the limit. The field's handler ignores the result and shows the stored wait again, so a
// refused entry disappears.
bool CueEditorSheet::setWaitSeconds(int index, double seconds) {
    if (index < 0 || index >= int(cues_.size()) || !std::isfinite(seconds) || std::fabs(seconds) > maxEntrySeconds)
        return false;
    cues_[std::size_t(index)].waitTime = seconds;
    refreshOutcomes();
    return true;
}

// A queue without cues may be saved; an empty name or stored cues that failed to decode prevent
// it.
bool CueEditorSheet::canSave() const { return !name_.empty() && !unreadable_; }

// An edited list is changed in place and the same shared object is passed on. A new list is
// created here with a fresh id, and editing_ stays null, so a second call would create another
// list. Without the matching action set, nobody is told of the result.
void CueEditorSheet::save() {
    if (!canSave())
        return;
    if (editing_) {
        editing_->setName(name_);
        editing_->setCues(cues_);
        editing_->setEndBehaviorRaw(std::string(endBehavior_ == CueListEndBehavior::goToBlack ? "goToBlack"
                                                                                             : "holdLastScene"));
        if (actions_.saveCueList)
            actions_.saveCueList(editing_);
        return;
    }
    auto list = std::make_shared<CueList>(newUuid(), name_, cues_, false, endBehavior_);
    if (actions_.createCueList)
        actions_.createCueList(list);
}

void CueEditorSheet::updateConfirm() { confirm_->setEnabled(canSave()); }

// The actions hold copies of id and name, because they outlive the pointers returned by
// availableScenes. With no scenes the menu would open empty, so its button is disabled.
void CueEditorSheet::rebuildMenu() {
    QMenu* menu = addScene_->menu();
    menu->clear();
    const auto scenes = availableScenes();
    for (const SceneConfig* config : scenes) {
        const std::string id = config->id;
        const std::string name = config->name;
        menu->addAction(QString::fromStdString(name), this, [this, id, name] { addCue(id, name); });
    }
    addScene_->setEnabled(!scenes.empty());
}

QString CueEditorSheet::titleText() const { return title_->text(); }

QStringList CueEditorSheet::emptyTexts() const {
    QStringList texts;
    if (cues_.empty())
        for (auto* label : cueArea_->widget(0)->findChildren<QLabel*>(QStringLiteral("emptyLine")))
            texts << label->text();
    return texts;
}

QString CueEditorSheet::warningText() const { return unreadable_ ? warning_->text() : QString(); }

// Finds the field by the object name given in rebuildRows, as the two accessors below do. The row
// must not be negative; one past the end gives null.
QLineEdit* CueEditorSheet::loopField(int row) const {
    return row < int(rows_.size()) ? rows_[std::size_t(row)]->findChild<QLineEdit*>(QStringLiteral("loops")) : nullptr;
}
QLineEdit* CueEditorSheet::fadeField(int row) const {
    return row < int(rows_.size()) ? rows_[std::size_t(row)]->findChild<QLineEdit*>(QStringLiteral("fade")) : nullptr;
}
QLineEdit* CueEditorSheet::waitField(int row) const {
    return row < int(rows_.size()) ? rows_[std::size_t(row)]->findChild<QLineEdit*>(QStringLiteral("wait")) : nullptr;
}

void CueEditorSheet::rebuildRows() {
    // The call may come from a button or an event of one of these rows, so they are hidden now and
    // deleted once control returns to the event loop. Deleting them here would destroy a widget
    // that is still in use further up the call.
    for (auto* row : rows_) {
        row->hide();
        row->deleteLater();
    }
    rows_.clear();
    // Drops selected indices past the end and keeps the rest, so adding a cue or a catalog change
    // preserves the selection. erase returns the next position, which keeps the iteration valid.
    for (auto it = selected_.begin(); it != selected_.end();)
        it = *it >= int(cues_.size()) ? selected_.erase(it) : std::next(it);
    // A press or drag in progress refers to the old rows, so it is ended here.
    pressedRow_ = -1;
    dragging_ = false;
    dropIndicator_->hide();
    cueArea_->setCurrentIndex(cues_.empty() ? 0 : 1);
    const auto scenes = availableScenes();
    const QLocale locale;
    for (int index = 0; index < int(cues_.size()); ++index) {
        const Cue& cue = cues_[std::size_t(index)];
        auto* row = new QWidget(rowsHost_);
        auto* rowColumn = new QVBoxLayout(row);
        rowColumn->setContentsMargins(0, 2, 0, 2);
        rowColumn->setSpacing(0);
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        rowColumn->addLayout(line);

        auto* remove = new QToolButton(row);
        remove->setAutoRaise(true);
        remove->setIcon(QIcon(Icons::pixmap(QStringLiteral("minus.circle.fill"), 14, SystemColor::red(0.7), 2.0)));
        remove->setToolTip(tr("Remove from queue"));
        connect(remove, &QToolButton::clicked, this, [this, index] { removeCue(index); });
        line->addWidget(remove);

        // Shows the number without decimals, so 1.4 appears as 1; the cue keeps its value.
        auto* number = new QLabel(QString::fromStdString(fmt::format("{:.0f}", cue.number)), row);
        QFont numberFont(QStringLiteral("monospace"));
        numberFont.setStyleHint(QFont::Monospace);
        numberFont.setPixelSize(12);
        numberFont.setBold(true);
        number->setFont(numberFont);
        number->setFixedWidth(25);
        number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(number);

        auto* picker = new QComboBox(row);
        picker->setObjectName(QStringLiteral("scene"));
        picker->setMaximumWidth(160);
        picker->addItem(tr("None"), QString());
        for (const SceneConfig* config : scenes)
            picker->addItem(QString::fromStdString(config->name), QString::fromStdString(config->id));
        // A scene id that the catalog does not hold is shown as "None", but the cue keeps that id
        // until the user picks an entry.
        const int current = picker->findData(QString::fromStdString(cue.sceneConfigId));
        picker->setCurrentIndex(current < 0 ? 0 : current);
        // activated reports choices by the user, not setCurrentIndex. The id comes from the item's
        // data because two scenes may share a name.
        connect(picker, &QComboBox::activated, this, [this, index, picker](int item) {
            pickScene(index, picker->itemData(item).toString().toStdString());
        });
        line->addWidget(picker);

        // Adds a caption, an edit field and, if asked, a unit to the current line. The object name
        // matters: loopField, fadeField and waitField search for it.
        auto field = [&](const QString& label, const QString& objectName, const QString& text, int width,
                         bool unit) {
            auto* group = new QHBoxLayout;
            group->setSpacing(2);
            group->addWidget(smallLabel(label, row));
            auto* edit = new QLineEdit(text, row);
            edit->setObjectName(objectName);
            edit->setFixedWidth(width);
            group->addWidget(edit);
            if (unit)
                group->addWidget(smallLabel(QStringLiteral("s"), row));
            line->addLayout(group);
            return edit;
        };
        auto* loops = field(tr("Loops:"), QStringLiteral("loops"), locale.toString(qlonglong(cue.loopCount)), 35, false);
        loops->setToolTip(tr("1 = play once, 0 = loop until GO"));
        auto* fade = field(tr("Fade:"), QStringLiteral("fade"),
                           locale.toString(double(cue.transitionOverride.value_or(0)) / 1000.0, 'f', 1), 40, true);
        auto* wait = field(tr("Wait:"), QStringLiteral("wait"), locale.toString(cue.waitTime, 'f', 1), 40, true);
        wait->setToolTip(tr("Seconds between the end of the scene and the next cue, which then starts by itself"));
        line->addStretch();
        // What the cue does when its scene has played, under the scene picker.
        auto* outcome = smallLabel(QString(), row);
        outcome->setObjectName(QStringLiteral("outcome"));
        outcome->setContentsMargins(55, 0, 0, 0);
        // The row itself takes presses and drags, wherever on it they land.
        outcome->setAttribute(Qt::WA_TransparentForMouseEvents);
        rowColumn->addWidget(outcome);

        // Reads the text by the user's locale. Text that is not a number changes nothing, and the
        // field is then rewritten from the cue either way, so "abc" returns to the stored count
        // and "-2" turns into 0. The index dates from when the row was built, so it is checked
        // against the present cues first. Fade and wait follow the same pattern.
        connect(loops, &QLineEdit::editingFinished, this, [this, index, loops] {
            bool ok = false;
            const qlonglong value = QLocale().toLongLong(loops->text(), &ok);
            if (ok)
                setLoopCount(index, value);
            if (index < int(cues_.size()))
                loops->setText(QLocale().toString(qlonglong(cues_[std::size_t(index)].loopCount)));
        });
        connect(fade, &QLineEdit::editingFinished, this, [this, index, fade] {
            bool ok = false;
            const double value = QLocale().toDouble(fade->text(), &ok);
            if (ok)
                setFadeSeconds(index, value);
            if (index < int(cues_.size()))
                fade->setText(QLocale().toString(
                    double(cues_[std::size_t(index)].transitionOverride.value_or(0)) / 1000.0, 'f', 1));
        });
        connect(wait, &QLineEdit::editingFinished, this, [this, index, wait] {
            bool ok = false;
            const double value = QLocale().toDouble(wait->text(), &ok);
            if (ok)
                setWaitSeconds(index, value);
            if (index < int(cues_.size()))
                wait->setText(QLocale().toString(cues_[std::size_t(index)].waitTime, 'f', 1));
        });

        row->setObjectName(QStringLiteral("cueRow"));
        row->setAutoFillBackground(true);
        // Presses on the labels pass through to the row and reach eventFilter, while the fields,
        // the picker and the button handle their own.
        row->installEventFilter(this);
        rowsLayout_->insertWidget(rowsLayout_->count() - 1, row);
        row->show();
        rows_.push_back(row);
    }
    // Done after the loop because the texts need the complete set of rows and the total number of
    // cues.
    refreshOutcomes();
    paintSelection();
}

// The order of the tests decides the text. A missing scene comes first, then a scene that holds at
// its end, whatever the loop count, then endless looping, and just then the finite plays. Three
// loops and a wait of 2 give "Plays 3 times, waits 2.0 s, then starts the next cue"; on the last
// cue the wait is not mentioned and the end behaviour takes its place.
QString CueEditorSheet::cueOutcomeText(const Cue& cue, const SceneConfig* program, bool isLast,
                                       CueListEndBehavior endBehavior) {
    if (!program)
        return tr("No scene: waits for GO");
    if (program->waitsForGoAtEnd())
        return isLast ? tr("Holds its look (the scene holds)") : tr("Holds its look until GO (the scene holds)");
    if (cue.loopCount == 0)
        return tr("Loops its scene until GO");
    const QString plays = cue.loopCount > 1 ? tr("Plays %1 times").arg(cue.loopCount) : tr("Plays once");
    if (isLast)
        return endBehavior == CueListEndBehavior::goToBlack ? tr("%1, then goes to black").arg(plays)
                                                             : tr("%1, then holds its last step").arg(plays);
    // A wait under one countdown tick (0.2 s) is no wait at all.
    if (cue.waitTime >= 0.2)
        return tr("%1, waits %2 s, then starts the next cue").arg(plays, QLocale().toString(cue.waitTime, 'f', 1));
    return tr("%1, then starts the next cue").arg(plays);
}

// Updates the texts in place, so a field being edited keeps its focus. Each text depends on
// whether its cue is the last one, which is why the whole list is gone through.
void CueEditorSheet::refreshOutcomes() {
    for (int i = 0; i < int(rows_.size()) && i < int(cues_.size()); ++i)
        if (auto* label = rows_[std::size_t(i)]->findChild<QLabel*>(QStringLiteral("outcome"))) {
            const Cue& cue = cues_[std::size_t(i)];
            const SceneConfig* program = cue.sceneConfigId.empty() ? nullptr : catalog_.config(cue.sceneConfigId);
            label->setText(cueOutcomeText(cue, program, i + 1 == int(cues_.size()), endBehavior_));
        }
}

QString CueEditorSheet::outcomeText(int row) const {
    const auto* label = row >= 0 && row < int(rows_.size())
                            ? rows_[std::size_t(row)]->findChild<QLabel*>(QStringLiteral("outcome"))
                            : nullptr;
    return label ? label->text() : QString();
}

// The colour shows because rebuildRows turns on the automatic background fill of each row.
void CueEditorSheet::paintSelection() {
    for (int i = 0; i < int(rows_.size()); ++i) {
        QWidget* row = rows_[std::size_t(i)];
        QPalette palette = row->palette();
        palette.setColor(QPalette::Window, selected_.count(i) ? themeColor(ColorToken::accent, 0.18) : QColor(Qt::transparent));
        row->setPalette(palette);
    }
}

// Shift is tested before Control, so both together select a range. A range leaves the anchor where
// it was: after a click on row 1, Shift on row 3 selects 1 to 3, and Shift on row 0 then selects 0
// and 1. Shift without an anchor acts like a plain click.
void CueEditorSheet::selectRow(int index, Qt::KeyboardModifiers modifiers) {
    if (index < 0 || index >= int(cues_.size()))
        return;
    if (modifiers & Qt::ShiftModifier && anchorRow_ >= 0) {
        selected_.clear();
        for (int i = std::min(anchorRow_, index); i <= std::max(anchorRow_, index); ++i)
            selected_.insert(i);
    } else if (modifiers & Qt::ControlModifier) {
        // erase returns the number removed, so a selected row is taken out and an unselected one
        // is added. The row becomes the anchor in both cases.
        if (!selected_.erase(index))
            selected_.insert(index);
        anchorRow_ = index;
    } else {
        selected_ = {index};
        anchorRow_ = index;
    }
    paintSelection();
}

void CueEditorSheet::deleteSelectedCues() {
    if (selected_.empty())
        return;
    // The offsets are moved into a local set, since deleteCues clears selected_ itself. A
    // moved-from set has no defined contents, hence the explicit clear.
    const std::set<int> offsets = std::move(selected_);
    selected_.clear();
    anchorRow_ = -1;
    deleteCues(offsets);
}

// Counts the rows whose centre lies above y, which is the gap to drop into, from 0 to the number
// of rows. With centres at 18, 48 and 78, y = 50 gives 2. Here y is in the coordinates of
// rowsHost_, so callers map the pointer position first.
int CueEditorSheet::dropOffsetAt(int y) const {
    int offset = 0;
    for (const QWidget* row : rows_)
        if (row->geometry().center().y() < y)
            ++offset;
    return offset;
}

bool CueEditorSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == rowsHost_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) && !selected_.empty()) {
            deleteSelectedCues();
            return true;
        }
        return false;
    }
    // Rows already replaced but not yet deleted are no longer in rows_, so their events go to the
    // base class.
    const auto found = std::find(rows_.begin(), rows_.end(), watched);
    if (found == rows_.end())
        return QDialog::eventFilter(watched, event);
    const int index = int(found - rows_.begin());
    auto* row = static_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        // Takes the focus from a text field, which then commits its entry, and lets the host
        // receive the delete keys afterwards.
        rowsHost_->setFocus(Qt::MouseFocusReason);
        pressedRow_ = index;
        // Kept in host coordinates, as are the later move positions, so that the distance and the
        // drop gap are measured in one frame.
        pressPoint_ = row->mapTo(rowsHost_, mouse->position().toPoint());
        dragging_ = false;
        return true;
    }
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (pressedRow_ < 0 || !(mouse->buttons() & Qt::LeftButton))
            return false;
        const QPoint at = row->mapTo(rowsHost_, mouse->position().toPoint());
        // Movement shorter than the platform's drag distance still counts as a click. Once
        // dragging has begun the test is skipped, so moving back to the start does not cancel the
        // drag.
        if (!dragging_ && (at - pressPoint_).manhattanLength() < QApplication::startDragDistance())
            return true;
        dragging_ = true;
        const int offset = dropOffsetAt(at.y());
        // The marker goes to the top edge of the row after the gap, or below the last row when the
        // gap is at the end. Starting one pixel higher centres the two-pixel line on the edge, and
        // the lower limit of 0 keeps it visible above the first row.
        const int y = offset < int(rows_.size()) ? rows_[std::size_t(offset)]->geometry().top()
                                                  : rows_.back()->geometry().bottom() + 1;
        dropIndicator_->setGeometry(0, std::max(0, y - 1), rowsHost_->width(), 2);
        dropIndicator_->show();
        // The rows were created after the indicator and would otherwise cover it.
        dropIndicator_->raise();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (pressedRow_ < 0 || mouse->button() != Qt::LeftButton)
            return false;
        // Copied and reset first, so that no press is left pending whichever branch follows.
        const int pressed = pressedRow_;
        pressedRow_ = -1;
        dropIndicator_->hide();
        if (!dragging_) {
            // Selection changes on release, not on press. A press on one of several selected rows
            // can therefore start a drag of them all before a click would reduce the selection to
            // one.
            selectRow(pressed, mouse->modifiers());
            return true;
        }
        dragging_ = false;
        // A drag carries the selection when it began on a selected row, else just that row.
        const std::set<int> moving = selected_.count(pressed) ? selected_ : std::set<int>{pressed};
        // Measured before the move, while the rows still have their old places, which is the order
        // moveCues expects its destination in.
        const int destination = dropOffsetAt(row->mapTo(rowsHost_, mouse->position().toPoint()).y());
        // The rows are rebuilt; this one goes later, so the filter may still return through it.
        moveCues(moving, destination);
        return true;
    }
    default:
        return QDialog::eventFilter(watched, event);
    }
}

}  // namespace velumbra
