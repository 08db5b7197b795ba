#pragma once
// The detail editor of one step/slot cell: the slot's swatch, name and profile, the step's
// fade and hold, the control cards over the step store (visual) or the live channel faders
// of the slot's fixture (raw), "Reset to inherited", and the solo preview that lights the
// slot while the inspector is open ("sceneEditorSoloActive" survives inspectors and launches).

#include "show/programs/ui/matrix_grid_edits.h"
#include "show/programs/ui/matrix_grid_view.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAbstractButton;
class QLineEdit;
class QVBoxLayout;

namespace velumbra {

class AppState;
class SceneStepControlStore;
class ThemedLabel;

class SceneStepSlotInspector : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kSoloKey = "sceneEditorSoloActive";

    struct Callbacks {
        std::function<void()> onDirty;
        std::function<void()> onRefreshPreview;
        std::function<void()> onClose;
    };
    // Shown for `document`'s cursor cell, which must exist; `document` outlives the view.
    SceneStepSlotInspector(AppState& state, matrix::GridDocument& document, MatrixGridView::DisplayMode mode,
                           Callbacks callbacks, QWidget* parent = nullptr);
    ~SceneStepSlotInspector() override;

    // The host takes the inspector away: a running solo preview stops (the host calls it before
    // deleting the view, so the state's signals never reach a window being torn down).
    void removed();

    int stepIndex() const { return stepIndex_; }
    const std::string& slotName() const { return slotName_; }
    // The cursor moved to another cell (solo follows), or the program changed elsewhere.
    void cursorChanged();
    void documentChanged();
    void setDisplayMode(MatrixGridView::DisplayMode mode);

    bool soloActive() const;
    void setSoloActive(bool active);
    void resetToInherited();
    // Fade or hold as typed: below 1 stores 0; text that is no integer changes nothing.
    void commitFade(const QString& text);
    void commitHold(const QString& text);

    SceneStepControlStore& store() const { return *store_; }
    QString stepTitle() const;
    QString profileText() const;
    static QString categoryIcon(std::optional<FixtureCategory> category);
    // The swatch's colour and glow opacity as drawn now.
    QColor swatchColor() const;
    double glowOpacity() const;

    QLineEdit* fadeField() const { return fade_; }
    QLineEdit* holdField() const { return hold_; }
    QAbstractButton* soloButton() const { return solo_; }
    QAbstractButton* closeButton() const { return close_; }
    // Null while the step holds no own values for the slot, or in raw mode.
    QAbstractButton* resetButton() const { return reset_; }
    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void startSolo();
    void stopSolo(const std::string& slotName);
    void rebuildContent();
    void refreshHeader();
    void refreshReset();
    void commitTime(const QString& text, bool fade);

    AppState& state_;
    matrix::GridDocument& doc_;
    MatrixGridView::DisplayMode mode_;
    Callbacks callbacks_;
    int stepIndex_;
    std::string slotName_;
    std::unique_ptr<SceneStepControlStore> store_;

    QWidget* swatch_ = nullptr;
    ThemedLabel* slotLabel_ = nullptr;
    ThemedLabel* stepLabel_ = nullptr;
    ThemedLabel* profileLabel_ = nullptr;
    QLineEdit* fade_ = nullptr;
    QLineEdit* hold_ = nullptr;
    QAbstractButton* solo_ = nullptr;
    QAbstractButton* close_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    QWidget* content_ = nullptr;
    QAbstractButton* reset_ = nullptr;
    std::string contentKey_;
};

}  // namespace velumbra
