/*
 * Shows the show's palettes in color, position and gobo sections and turns what the user does in a
 * row into calls on the PaletteStore. Edits do not redraw the panel directly: signals from the
 * store and the scene catalog lead to rebuild(), which counts usage afresh, makes new sections and
 * moves the existing rows into them by palette id. Reusing rows is what lets a half-typed name
 * survive a redraw, so refreshFrom() touches the name field only if the stored name changed. A
 * change of appearance takes the other path: changeEvent() drops the rows, rebuilds and puts typed
 * names back.
 */
#include "show/scenes/ui/palettes_panel_view.h"

#include "ui/alert_box.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "platform/format.h"
#include "show/programs/model/scene_program_catalog.h"
#include "show/scenes/palette_store.h"
#include "show/scenes/ui/palette_link_bar.h"

#include <QColorDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <set>

namespace velumbra {
namespace {

// QLabel draws its text with the WindowText role. The theme color is looked up once, at the call,
// so a label that outlives a change of appearance has to be passed through here again, as
// changeEvent() does.
void paintPanelText(QLabel* label, ColorToken token) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, themeColor(token));
    label->setPalette(palette);
}

// A palette without a color shows as white, the same value storedColor() falls back to.
QColor displayColor(const Palette& palette) {
    return palette.color ? QColor(palette.color->r, palette.color->g, palette.color->b) : QColor(Qt::white);
}

// Gives "Used in 1 scene" but "Used in 3 scenes" and "Used in 0 scenes". It serves both as the
// badge's tooltip and as the start of the delete question.
QString usageHelp(int usage) {
    return QString::fromStdString(fmt::format("Used in {} scene{}", usage, usage == 1 ? "" : "s"));
}

// A colour well: a circle in the palette's colour; a click opens the colour panel, and every
// colour chosen there is reported at once.
class ColorWell : public QWidget {
public:
    ColorWell(QColor color, std::function<void(const QColor&)> onChange, QWidget* parent)
        : QWidget(parent), color_(color), onChange_(std::move(onChange)) {
        // Same width as the symbol label of position and gobo rows, so names line up across
        // sections.
        setFixedSize(20, 20);
        setCursor(Qt::PointingHandCursor);
    }
    // Does not call onChange_, so a color arriving from the store is drawn without being sent back
    // as an edit.
    void setColor(const QColor& color) {
        color_ = color;
        update();
    }
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(color_);
        painter.setPen(QPen(themeColor(ColorToken::border), 1));
        // The one-pixel pen is centered on the outline. Insetting by half a pixel puts the outline
        // at 0.5 to 19.5 in the 20-pixel square, so the stroke is not cut off at the edges.
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        // The dialog belongs to the window, not to the well, so it can outlive the row. The
        // connection below has the well as its receiver and ends with it, which keeps the lambda
        // from using a deleted well.
        auto* dialog = new QColorDialog(color_, window());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setOption(QColorDialog::ShowAlphaChannel, false);
        dialog->setWindowModality(Qt::WindowModal);
        connect(dialog, &QColorDialog::currentColorChanged, this, [this](const QColor& c) { onChange_(c); });
        dialog->open();
    }

private:
    QColor color_;
    std::function<void(const QColor&)> onChange_;
};

}  // namespace

// The palette argument is moved into palette_ first, so the body must read palette_. The row's
// kind and built-in state decide here which child widgets exist; refreshFrom() later updates
// values but does not add or remove any.
PalettesPanelView::PaletteRow::PaletteRow(Palette palette, PaletteStore& store, int usage, QWidget* parent)
    : QWidget(parent), palette_(std::move(palette)), store_(store), usage_(usage) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(8);
    if (palette_.kind == PaletteKind::color) {
        well_ = new ColorWell(displayColor(palette_), [this](const QColor& c) { chooseColor(c); }, this);
        line->addWidget(well_);
    } else {
        auto* symbol = new QLabel(this);
        symbol->setFixedWidth(20);
        symbol->setPixmap(Icons::pixmap(palette_.kind == PaletteKind::position ? QStringLiteral("scope")
                                                                               : QStringLiteral("circle.grid.2x2"),
                                        14, themeColor(ColorToken::accent), 2.0));
        line->addWidget(symbol);
    }
    name_ = new QLineEdit(QString::fromStdString(palette_.name), this);
    name_->setPlaceholderText(tr("Name"));
    name_->setFrame(false);
    name_->setFont(themeFont(FontToken::body));
    name_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; }")
                             .arg(themeColor(ColorToken::textPrimary).name()));
    line->addWidget(name_, 1);
    badge_ = new QLabel(this);
    badge_->setFont(themeFont(FontToken::caption));
    badge_->setContentsMargins(6, 1, 6, 1);
    paintPanelText(badge_, ColorToken::textTertiary);
    badge_->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 6px; }")
                              .arg(themeColor(ColorToken::surface).name()));
    line->addWidget(badge_);
    // delete_ stays null for a built-in palette, and deleteButton() then returns null.
    if (!palette_.isBuiltIn) {
        delete_ = new QToolButton(this);
        delete_->setAutoRaise(true);
        delete_->setIcon(QIcon(Icons::pixmap(QStringLiteral("trash"), 11, themeColor(ColorToken::textTertiary), 2.0)));
        delete_->setToolTip(tr("Delete palette"));
        connect(delete_, &QToolButton::clicked, this, &PaletteRow::requestDelete);
        line->addWidget(delete_);
    }
    connect(name_, &QLineEdit::returnPressed, this, &PaletteRow::submitName);
    // Fills in the badge. The name counts as unchanged here because the row is compared with its
    // own palette; the field already got its text above.
    refreshFrom(palette_, usage);
}

// Takes over the palette's current state without disturbing typing. If the user has typed "Warm"
// over "Amber" and the usage goes from 1 to 2, the name is still "Amber" in the store, so the
// field keeps "Warm". A new stored name does replace the text.
void PalettesPanelView::PaletteRow::refreshFrom(const Palette& palette, int usage) {
    // Must be compared before palette_ is overwritten, or a change would not be seen.
    const bool nameChanged = palette.name != palette_.name;
    palette_ = palette;
    usage_ = usage;
    if (nameChanged)
        name_->setText(QString::fromStdString(palette_.name));
    // well_ is null in position and gobo rows; the cast then gives null and the step is skipped.
    if (auto* well = dynamic_cast<ColorWell*>(well_))
        well->setColor(displayColor(palette_));
    // At zero the badge is hidden but still gets the text "0", which is why badgeText() checks
    // visibility first.
    badge_->setVisible(usage_ >= 1);
    badge_->setText(QString::number(usage_));
    badge_->setToolTip(usageHelp(usage_));
}

// isVisibleTo() asks whether the badge itself is hidden, so the answer holds even while the panel
// is not on screen.
QString PalettesPanelView::PaletteRow::badgeText() const { return badge_->isVisibleTo(this) ? badge_->text() : QString(); }
QString PalettesPanelView::PaletteRow::badgeHelp() const { return badge_->toolTip(); }

// Ignores a name that is blank or equal to the stored one after trimming: " Amber " over "Amber"
// sends nothing. palette_ is left alone; the new name reaches it through refreshFrom().
void PalettesPanelView::PaletteRow::submitName() {
    const QString trimmed = trimmedSpacesAndTabs(name_->text());
    if (trimmed.isEmpty() || trimmed.toStdString() == palette_.name)
        return;
    store_.rename(palette_.id, trimmed.toStdString());
}

// Sends a copy of the whole palette with the new color and leaves palette_ and the well as they
// are until refreshFrom(). The color dialog reports each color passed over while dragging, hence
// the debounced call.
void PalettesPanelView::PaletteRow::chooseColor(const QColor& color) {
    Palette changed = palette_;
    changed.color = storedColor(color);
    store_.upsertDebounced(std::move(changed));
}

// An invalid QColor means the row has no well.
QColor PalettesPanelView::PaletteRow::wellColor() const {
    auto* well = dynamic_cast<ColorWell*>(well_);
    return well ? well->color() : QColor();
}

// Deletes at once if no scene used the palette at the last refresh; otherwise it asks first,
// naming the number of scenes affected.
void PalettesPanelView::PaletteRow::requestDelete() {
    if (usage_ < 1) {
        store_.deletePalette(palette_.id);
        return;
    }
    // One question at a time. The box deletes itself on closing, which clears this QPointer, so a
    // later click can ask again.
    if (confirmation_)
        return;
    const Confirmation question = makeConfirmation(
        window(), QStringLiteral("Delete \u201C") + QString::fromStdString(palette_.name) + QStringLiteral("\u201D?"),
        usageHelp(usage_) + QStringLiteral(". They'll fall back to each step's own values."), tr("Delete"));
    QMessageBox* box = question.box;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // The row may be replaced while the box is open, so the lambda carries its own copy of the id
    // and a pointer to the store instead of the row. The store has to outlive the box.
    const std::string id = palette_.id;
    PaletteStore* store = &store_;
    connect(question.confirm, &QAbstractButton::clicked, box, [store, id] { store->deletePalette(id); });
    confirmation_ = box;
    box->open();
}

// Both the store and the catalog are held by reference and must outlive the panel. rebuild() comes
// last because it uses error_, body_ and bodyLayout_.
PalettesPanelView::PalettesPanelView(PaletteStore& store, SceneProgramCatalog& catalog, bool showHeader, QWidget* parent)
    : QWidget(parent), store_(store), catalog_(catalog), showHeader_(showHeader) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (showHeader_) {
        auto* header = new QWidget(this);
        // The name limits the style sheet to this widget, so the title does not inherit the
        // background, and lets changeEvent() find the header again.
        header->setObjectName(QStringLiteral("palettesHeader"));
        header->setAttribute(Qt::WA_StyledBackground);
        header->setStyleSheet(QStringLiteral("#palettesHeader { background: %1; }")
                                  .arg(themeColor(ColorToken::surfaceSecondary).name()));
        auto* line = new QHBoxLayout(header);
        line->setContentsMargins(12, 8, 12, 8);
        auto* title = new QLabel(tr("Palettes"), header);
        title->setFont(themeFont(FontToken::headline));
        paintPanelText(title, ColorToken::textPrimary);
        line->addWidget(title);
        line->addStretch();
        column->addWidget(header);
    }
    error_ = new QLabel(this);
    error_->setFont(themeFont(FontToken::caption));
    error_->setContentsMargins(12, 4, 12, 4);
    error_->setWordWrap(true);
    paintPanelText(error_, ColorToken::danger);
    column->addWidget(error_);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    body_ = new QWidget(scroll);
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(12, 12, 12, 12);
    bodyLayout_->setSpacing(16);
    // The scroll area takes ownership of body_. Its layout is already set, as QScrollArea expects.
    scroll->setWidget(body_);
    column->addWidget(scroll, 1);

    connect(&store_, &PaletteStore::collectionChanged, this, &PalettesPanelView::rebuild);
    connect(&store_, &PaletteStore::lastErrorChanged, this, &PalettesPanelView::rebuild);
    connect(&store_, &PaletteStore::loadedChanged, this, &PalettesPanelView::rebuild);
    connect(&catalog_, &SceneProgramCatalog::sceneConfigsChanged, this, &PalettesPanelView::rebuild);
    rebuild();
}

PalettesPanelView::~PalettesPanelView() = default;

// Ids without any use are absent from the table, so a reader must take a missing id as 0. Ids are
// not checked against the store.
std::map<std::string, int> PalettesPanelView::usageTable(const std::vector<SceneConfig>& programs) {
    std::map<std::string, int> table;
    for (const auto& program : programs) {
        // The set makes a program count once however often it refers to a palette: two steps of
        // one program and one step of another give 2, not 3.
        std::set<std::string> referenced;
        for (const auto& step : program.steps)
            for (const auto& [slot, values] : step.values)
                for (const auto* id : {&values.colorPaletteId, &values.positionPaletteId, &values.goboPaletteId})
                    if (*id && !(*id)->empty())
                        referenced.insert(**id);
        for (const auto& id : referenced)
            ++table[id];
    }
    return table;
}

RGBColor PalettesPanelView::storedColor(const QColor& color) {
    // Colors picked in another model, such as HSV, are converted first so that the red, green and
    // blue read below are meaningful.
    const QColor rgb = color.isValid() ? color.convertTo(QColor::Rgb) : QColor();
    if (!rgb.isValid())
        return RGBColor::white;
    // Cuts rather than rounds: 0.5 gives 127.5 and is stored as 127, while 1.2 gives 306 and is
    // held to 255. Non-finite values become 0 first, since converting NaN to an integer is
    // undefined.
    auto byte = [](float component) {
        const float scaled = component * 255.0f;
        return static_cast<std::uint8_t>(std::trunc(std::clamp(std::isfinite(scaled) ? scaled : 0.0f, 0.0f, 255.0f)));
    };
    return RGBColor{byte(rgb.redF()), byte(rgb.greenF()), byte(rgb.blueF())};
}

void PalettesPanelView::addColorPalette() {
    Palette palette;
    palette.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    palette.kind = PaletteKind::color;
    // Numbered from the count at the last rebuild: with three color palettes drawn, the new one is
    // "Color 4". Palettes are told apart by id, not by this name.
    palette.name = fmt::format("Color {}", colorCountWhenDrawn_ + 1);
    palette.color = RGBColor::white;
    palette.createdAt = palette.updatedAt = ReferenceDate::now();
    store_.upsert(std::move(palette));
}

// Returns null for an unknown id. The pointer should not be kept: a rebuild deletes rows whose
// palette is gone, and a change of appearance replaces them all.
PalettesPanelView::PaletteRow* PalettesPanelView::row(const std::string& paletteId) const {
    const auto it = rows_.find(paletteId);
    return it == rows_.end() ? nullptr : it->second;
}

QString PalettesPanelView::errorText() const { return error_->isVisibleTo(this) ? error_->text() : QString(); }

QStringList PalettesPanelView::sectionTexts() const {
    QStringList texts;
    // Sections replaced by rebuild() remain children of body_ until their deferred deletion runs.
    // They are hidden, so the visibility test leaves their texts out.
    for (auto* label : body_->findChildren<QLabel*>(QStringLiteral("sectionText")))
        if (label->isVisibleTo(body_))
            texts << label->text();
    return texts;
}

// Works in three stages: take the old sections apart while saving their rows, build one section
// per kind from saved or new rows, then delete the rows nobody claimed. During the second stage
// rows_ holds the rows not yet claimed and kept those in use.
void PalettesPanelView::rebuild() {
    const auto& error = store_.lastError();
    error_->setVisible(error.has_value());
    error_->setText(error ? QString::fromStdString(*error) : QString());

    const auto usage = usageTable(catalog_.sceneConfigs());
    auto usageOf = [&](const std::string& id) {
        const auto it = usage.find(id);
        return it == usage.end() ? 0 : it->second;
    };

    // Rows are kept by palette id, so a row being edited keeps its text.
    std::map<std::string, PaletteRow*> kept;
    // takeAt() hands over the layout item, which is deleted below; that does not delete its
    // widget. The trailing stretch has no widget, hence the null check.
    while (QLayoutItem* item = bodyLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            if (widget->objectName() == QLatin1String("section")) {
                // Rows must leave the section before it goes, or they would be deleted with it as
                // its children.
                for (auto* row : widget->findChildren<PaletteRow*>())
                    row->setParent(body_);
                widget->deleteLater();
                // deleteLater() waits for the event loop, so the old section is hidden now to keep
                // it from showing beside the new one.
                widget->hide();
            }
        }
        delete item;
    }
    const auto& palettes = store_.collection();
    colorCountWhenDrawn_ = palettes.palettesOfKind(PaletteKind::color).size();
    for (const PaletteKind kind : {PaletteKind::color, PaletteKind::position, PaletteKind::gobo}) {
        auto* section = new QWidget(body_);
        section->setObjectName(QStringLiteral("section"));
        auto* stack = new QVBoxLayout(section);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(4);
        auto* heading = new QHBoxLayout;
        const QString kindTitle = kind == PaletteKind::color ? QStringLiteral("Color")
                                  : kind == PaletteKind::position ? QStringLiteral("Position")
                                                                  : QStringLiteral("Gobo");
        auto* title = new QLabel(kindTitle.toUpper(), section);
        title->setObjectName(QStringLiteral("sectionText"));
        title->setFont(themeFont(FontToken::captionStrong));
        paintPanelText(title, ColorToken::textTertiary);
        heading->addWidget(title);
        heading->addStretch();
        // Left out while loading; the rebuild on loadedChanged brings the button in once the store
        // has finished.
        if (kind == PaletteKind::color && !store_.isLoading()) {
            auto* add = new QToolButton(section);
            add->setObjectName(QStringLiteral("addColorPalette"));
            add->setAutoRaise(true);
            add->setIcon(QIcon(Icons::pixmap(QStringLiteral("plus"), 11, themeColor(ColorToken::accent), 2.0)));
            add->setToolTip(tr("New color palette"));
            connect(add, &QToolButton::clicked, this, &PalettesPanelView::addColorPalette);
            heading->addWidget(add);
        }
        stack->addLayout(heading);
        const auto ofKind = palettes.palettesOfKind(kind);
        for (const auto& palette : ofKind) {
            PaletteRow* row = nullptr;
            // A row is reused only for the same kind, because its swatch or symbol was fixed when
            // it was made. Erasing the entry marks the row as claimed.
            if (const auto it = rows_.find(palette.id); it != rows_.end() && it->second->palette().kind == kind) {
                row = it->second;
                row->refreshFrom(palette, usageOf(palette.id));
                rows_.erase(it);
            } else {
                row = new PaletteRow(palette, store_, usageOf(palette.id), section);
            }
            // Giving a widget a new parent hides it, so a reused row needs the show() below.
            row->setParent(section);
            // Palettes not read yet are shown, not edited: the edit would be refused.
            row->setEnabled(!store_.isLoading());
            row->show();
            stack->addWidget(row);
            kept[palette.id] = row;
        }
        if (ofKind.empty()) {
            const QString text = kind == PaletteKind::color
                                     ? QStringLiteral("No palettes yet \u2014 tap + to add one.")
                                     : QStringLiteral("Create from a fixture's ") + kindTitle.toLower() +
                                           QStringLiteral(" controls in the scene editor (Save as palette).");
            auto* empty = new QLabel(text, section);
            empty->setObjectName(QStringLiteral("sectionText"));
            empty->setFont(themeFont(FontToken::caption));
            empty->setWordWrap(true);
            paintPanelText(empty, ColorToken::textTertiary);
            stack->addWidget(empty);
        }
        bodyLayout_->addWidget(section);
    }
    bodyLayout_->addStretch();
    // What is left has no matching palette any more. Deletion is deferred because this may be
    // running inside a signal set off by the row's own delete button.
    for (auto& [id, row] : rows_)
        row->deleteLater();
    rows_ = std::move(kept);
}

void PalettesPanelView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        // Missing when the panel was made without a header.
        if (auto* header = findChild<QWidget*>(QStringLiteral("palettesHeader"))) {
            header->setStyleSheet(QStringLiteral("#palettesHeader { background: %1; }")
                                      .arg(themeColor(ColorToken::surfaceSecondary).name()));
            if (auto* title = header->findChild<QLabel*>())
                paintPanelText(title, ColorToken::textPrimary);
        }
        paintPanelText(error_, ColorToken::danger);
        // Rows are drawn in the colours of the appearance they were made in, so they are made
        // anew; a name being typed and its cursor carry over to the new row.
        std::map<std::string, std::pair<QString, int>> typed;
        // Remembers text only where it differs from the stored name, so untouched rows simply show
        // the stored name again.
        for (auto& [id, row] : rows_) {
            const QLineEdit* field = row->nameField();
            if (field->text() != QString::fromStdString(row->palette().name))
                typed[id] = {field->text(), field->cursorPosition()};
            row->deleteLater();
        }
        // With the map empty, rebuild() finds nothing to reuse and makes each row anew. The old
        // rows still sit in the old sections; rebuild() moves them out, which hides them until
        // they are deleted.
        rows_.clear();
        rebuild();
        for (const auto& [id, edit] : typed) {
            // The lookup gives null if the palette is no longer in the store, and its typed text
            // is then dropped.
            if (PaletteRow* fresh = row(id)) {
                fresh->nameField()->setText(edit.first);
                fresh->nameField()->setCursorPosition(edit.second);
            }
        }
    }
}

void PalettesPanelView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The color is read at each paint, so the background needs no handling in changeEvent().
    painter.fillRect(rect(), themeColor(ColorToken::surface));
}

}  // namespace velumbra
