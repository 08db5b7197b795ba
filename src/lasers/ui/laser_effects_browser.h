#pragma once
// "Laser Effects": the built-in laser effects as cards, narrowed by a category pill and a search
// text, played on one fixture through the shared effects engine, with a now-playing bar that
// follows the engine (also for an effect started elsewhere). Closing it leaves the effect playing.

#include "lasers/laser_effect.h"
#include "model/fixture_profile.h"
#include "model/patched_fixture.h"

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QVariantAnimation;

namespace velumbra {

class AppState;
class LaserAdaptiveGrid;
class LaserEffectsEngine;
class PlainButton;

namespace LaserEffectsBrowserRules {

// Library order; the category, then the search text (case-insensitive, in the name or the
// description, never the id; not trimmed).
std::vector<LaserEffect> filteredEffects(std::optional<LaserEffectCategory> category, const QString& search);
// The progress × 100 truncated, within 0...100; NaN gives 0.
int progressPercent(double progress);
QColor categoryColor(LaserEffectCategory category);

}  // namespace LaserEffectsBrowserRules

// The capsule filter button of the category bar.
class LaserCategoryPill : public QAbstractButton {
    Q_OBJECT
public:
    LaserCategoryPill(QString name, QString iconName, QColor color, bool isSelected, std::function<void()> action,
                      QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return isSelected_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString iconName_;
    QColor color_;
    bool isSelected_;
    bool isHovered_ = false;
};

// One effect: category icon and badge, name, description, duration, steps, and Play / Stop.
class LaserEffectCard : public QWidget {
    Q_OBJECT
public:
    LaserEffectCard(LaserEffect effect, bool isPlaying, std::function<void()> onPlay, std::function<void()> onStop,
                    QWidget* parent = nullptr);

    // "999ms", "1.0s", "12.3s".
    static QString formatDuration(std::int64_t milliseconds);

    const LaserEffect& effect() const { return effect_; }
    bool isPlaying() const { return isPlaying_; }
    void setPlaying(bool playing);
    QAbstractButton* playButton() const { return play_; }
    QLabel* durationLabel() const { return duration_; }
    QLabel* stepsLabel() const { return steps_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    LaserEffect effect_;
    bool isPlaying_;
    bool isHovered_ = false;
    QAbstractButton* play_ = nullptr;
    QLabel* duration_ = nullptr;
    QLabel* steps_ = nullptr;
};

class LaserEffectsBrowser : public QWidget {
    Q_OBJECT
public:
    LaserEffectsBrowser(AppState& state, PatchedFixturePtr fixture, FixtureProfile profile, QWidget* parent = nullptr);

    void setCategory(std::optional<LaserEffectCategory> category);
    void setSearchText(const QString& text);
    std::optional<LaserEffectCategory> selectedCategory() const { return category_; }
    void playEffect(const LaserEffect& effect);
    void stopPlayback();

    const std::vector<LaserEffectCard*>& cards() const { return cards_; }
    LaserEffectCard* card(const std::string& effectId) const;
    // "All" first, then one per category.
    const std::vector<LaserCategoryPill*>& pills() const { return pills_; }
    QLineEdit* searchField() const { return search_; }
    QAbstractButton* closeButton() const { return close_; }
    // Null while nothing of the library plays.
    QWidget* nowPlayingBar() const;
    QLabel* nowPlayingName() const { return playingName_; }
    QLabel* nowPlayingProgress() const { return playingProgress_; }

Q_SIGNALS:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LaserEffectsEngine* engine() const;
    void rebuildGrid();
    void followEngine();
    void showProgress();

    AppState& state_;
    PatchedFixturePtr fixture_;
    FixtureProfile profile_;
    std::optional<LaserEffectCategory> category_;
    QString searchText_;
    std::vector<LaserCategoryPill*> pills_;
    QLineEdit* search_ = nullptr;
    QAbstractButton* clearSearch_ = nullptr;
    QAbstractButton* close_ = nullptr;
    LaserAdaptiveGrid* grid_ = nullptr;
    std::vector<LaserEffectCard*> cards_;
    QWidget* bar_ = nullptr;
    QLabel* playingName_ = nullptr;
    QLabel* playingProgress_ = nullptr;
    QWidget* dot_ = nullptr;
    QVariantAnimation* pulse_ = nullptr;
};

}  // namespace velumbra
