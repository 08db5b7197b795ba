#pragma once
// The frame of the fixture inspector that floats over the stage's leading edge while fixtures
// are selected: a header with the title and a close button, then the inspector itself. The
// title follows the selection without rebuilding the frame.

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QLabel;

namespace velumbra {

class AppState;
class ViewFactories;

class FixtureInspectorOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 360;

    FixtureInspectorOverlay(AppState& state, ViewFactories& factories, QWidget* parent = nullptr);

    // "Fixture Inspector" for one fixture, else "<count> Fixtures".
    static QString titleFor(std::size_t selectedCount);
    QString title() const;
    QAbstractButton* closeButton() const { return close_; }
    // "View Manual": shown for one fixture whose profile has a manual, while a viewer is registered.
    QAbstractButton* manualButton() const { return manual_; }
    QWidget* inspector() const { return inspector_; }

    // Reads the selection again.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppState& state_;
    ViewFactories& factories_;
    QLabel* title_ = nullptr;
    QAbstractButton* close_ = nullptr;
    QAbstractButton* manual_ = nullptr;
    QWidget* header_ = nullptr;
    QPointer<QWidget> inspector_;
};

}  // namespace velumbra
