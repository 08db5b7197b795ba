#pragma once
// The current show's palettes grouped by kind, with how many scene programs use each: create
// colour palettes, rename any palette, recolour colour palettes, delete those not built in.
// A view over the show's PaletteStore; it keeps no palette data of its own.

#include "model/colors.h"
#include "show/scenes/palette.h"

#include <QColor>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace velumbra {

class PaletteStore;
class SceneProgramCatalog;
struct SceneConfig;

class PalettesPanelView : public QWidget {
    Q_OBJECT
public:
    PalettesPanelView(PaletteStore& store, SceneProgramCatalog& catalog, bool showHeader, QWidget* parent = nullptr);
    ~PalettesPanelView() override;

    // Palette id -> the number of programs that refer to it in any step's slot (any field).
    static std::map<std::string, int> usageTable(const std::vector<SceneConfig>& programs);
    // The colour as stored bytes: sRGB components × 255, limited to 0...255 and cut (white when
    // the colour cannot be converted).
    static RGBColor storedColor(const QColor& color);

    void addColorPalette();

    // Rows, for tests, by palette id.
    class PaletteRow;
    PaletteRow* row(const std::string& paletteId) const;
    QString errorText() const;      // "" when no error is shown
    QStringList sectionTexts() const;  // headings and empty-section texts, in order

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();

    PaletteStore& store_;
    SceneProgramCatalog& catalog_;
    bool showHeader_;
    QLabel* error_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
    std::map<std::string, PaletteRow*> rows_;
    std::size_t colorCountWhenDrawn_ = 0;
};

// One palette: its swatch or symbol, its name, a usage badge and (unless built in) a delete button.
class PalettesPanelView::PaletteRow : public QWidget {
    Q_OBJECT
public:
    PaletteRow(Palette palette, PaletteStore& store, int usage, QWidget* parent);

    void refreshFrom(const Palette& palette, int usage);
    const Palette& palette() const { return palette_; }
    QLineEdit* nameField() const { return name_; }
    QToolButton* deleteButton() const { return delete_; }
    QString badgeText() const;   // "" without a badge
    QString badgeHelp() const;
    void submitName();
    void chooseColor(const QColor& color);
    QColor wellColor() const;
    void requestDelete();
    // The open delete confirmation, if any.
    QMessageBox* confirmation() const { return confirmation_; }

private:
    Palette palette_;
    PaletteStore& store_;
    int usage_ = 0;
    QLineEdit* name_ = nullptr;
    QWidget* well_ = nullptr;
    QLabel* badge_ = nullptr;
    QToolButton* delete_ = nullptr;
    QPointer<QMessageBox> confirmation_;
};

}  // namespace velumbra
