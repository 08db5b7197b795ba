#pragma once
// What the editor shows in place of the grid while the program has no slots: three starter
// templates and "Add fixture slot manually". It edits nothing; the editor acts on the choice.

#include "show/programs/model/scene_config.h"

#include <QWidget>

#include <functional>

class QAbstractButton;

namespace velumbra {

class ThemedLabel;

class MatrixEmptyState : public QWidget {
    Q_OBJECT
public:
    enum class Template { solidRedWash, chaseAcrossPars, colorCycle };

    MatrixEmptyState(std::function<void()> onAddSlot, std::function<void(Template)> onApplyTemplate,
                     QWidget* parent = nullptr);

    // The template cards top to bottom, then the manual button.
    const std::vector<QAbstractButton*>& templateCards() const { return cards_; }
    QAbstractButton* addSlotButton() const { return addSlot_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QAbstractButton*> cards_;
    QAbstractButton* addSlot_ = nullptr;
};

StarterPattern starterPattern(MatrixEmptyState::Template chosen);
// The starter program for the template (its slots, steps and loop are what the editor takes).
std::optional<SceneConfig> buildTemplateConfig(const std::string& name, const std::map<std::string, FixtureProfile>& profiles,
                                               MatrixEmptyState::Template chosen, double now);

// The first-use tour of the matrix: three tips over a dimmed backdrop. "Skip", or advancing
// past the last tip, calls `onDismiss`; the host hides the overlay and remembers it.
class MatrixCoachMarks : public QWidget {
    Q_OBJECT
public:
    explicit MatrixCoachMarks(std::function<void()> onDismiss, QWidget* parent = nullptr);

    int currentTip() const { return current_; }
    static int tipCount();
    static QString tipTitle(int index);
    static QString tipBody(int index);
    // "Tip 1 of 3", and "Next" or "Done".
    QString positionText() const;
    QAbstractButton* nextButton() const { return next_; }
    QAbstractButton* skipButton() const { return skip_; }
    void advance();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void refresh();

    std::function<void()> onDismiss_;
    int current_ = 0;
    QWidget* card_ = nullptr;
    ThemedLabel* position_ = nullptr;
    ThemedLabel* title_ = nullptr;
    ThemedLabel* body_ = nullptr;
    QWidget* dots_ = nullptr;
    QAbstractButton* next_ = nullptr;
    QAbstractButton* skip_ = nullptr;
};

}  // namespace velumbra
