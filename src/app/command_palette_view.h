#pragma once
// The command palette: a search field over the best-matching commands of the whole
// application, with arrows, Return, hover and clicks, and a confirmation for destructive
// commands. Shown over the whole drawer while the state's showCommandPalette flag is set; made
// anew each time, so it always opens empty with the suggestions.

#include "app/command_catalogue.h"
#include "app/ui/palette_command.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace velumbra {

class AppState;

class CommandPaletteView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxResults = 7;
    static constexpr int kPanelWidth = 640;
    static constexpr int kPanelTop = 96;
    static constexpr int kListMaxHeight = 360;

    // `close` clears the presenting flag.
    CommandPaletteView(AppState& state, std::function<void()> close, QWidget* parent = nullptr,
                       std::shared_ptr<CommandPaletteServices> services = CommandPaletteServices::shared());

    // Computed afresh on every call: the suggestions without a query, else the first 7 ranked.
    std::vector<PaletteCommand> results() const;
    bool hasQuery() const;

    void moveSelection(int step);
    void executeSelected();
    void runConfirmed(const PaletteCommand& command);
    void closePalette();

    QString query() const;
    void setQuery(const QString& query);
    int selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(int index) { setSelection(index, false); }
    const std::optional<PaletteCommand>& pendingConfirmation() const { return pendingConfirmation_; }

    QLineEdit* searchField() const { return search_; }
    QToolButton* clearButton() const { return clear_; }
    QWidget* panel() const { return panel_; }
    QScrollArea* list() const { return list_; }
    // The rows on screen, in order (the header and "No commands" are not rows).
    std::vector<QWidget*> rows() const { return rows_; }
    QLabel* header() const { return header_; }
    QLabel* emptyText() const { return empty_; }
    QMessageBox* confirmation() const { return confirmation_; }
    // How often the list scrolled to the highlighted row.
    int scrolls() const { return scrolls_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool handleKey(int key);
    void rebuild();
    void setSelection(int index, bool scroll);
    void paintRows();
    void run(const PaletteCommand& command);
    void layoutPanel();

    AppState& state_;
    std::function<void()> close_;
    std::shared_ptr<CommandPaletteServices> services_;
    int selectedIndex_ = 0;
    std::optional<PaletteCommand> pendingConfirmation_;
    QPointer<QMessageBox> confirmation_;

    QWidget* panel_ = nullptr;
    QLineEdit* search_ = nullptr;
    QToolButton* clear_ = nullptr;
    QScrollArea* list_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QLabel* header_ = nullptr;
    QLabel* empty_ = nullptr;
    std::vector<QWidget*> rows_;
    int scrolls_ = 0;
    bool closing_ = false;
};

}  // namespace velumbra
