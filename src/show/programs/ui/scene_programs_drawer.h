#pragma once
// The scenes section's drawer until the full scene-program list is built: the show's programs
// by name under "Examples" and "My Scenes", and the running program's transport at the foot
// while one plays.

#include <QWidget>

class QVBoxLayout;

namespace velumbra {

class AppState;
class SceneConfigPlayerView;

class SceneProgramsDrawer : public QWidget {
    Q_OBJECT
public:
    explicit SceneProgramsDrawer(AppState& state, QWidget* parent = nullptr);

    // The program names as listed, section headers included.
    QStringList listedTexts() const;
    // The transport, shown while a program plays.
    SceneConfigPlayerView* player() const { return player_; }
    bool isPlayerShown() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildList();
    void followPlayback();

    AppState& state_;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QWidget* foot_ = nullptr;
    SceneConfigPlayerView* player_ = nullptr;
};

}  // namespace velumbra
