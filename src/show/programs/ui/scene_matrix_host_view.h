#pragma once
// The second-level panel of the scene editor until the full editor is built: the program's
// name, a close button and the step-by-slot grid over a private copy of the program. Edits
// mark the copy dirty (mirrored into the selection manager) and preview the playhead step;
// nothing is saved from here.

#include "show/programs/ui/matrix_grid_edits.h"

#include <QWidget>

#include <optional>
#include <string>

namespace velumbra {

class AppState;
class MatrixGridView;

class SceneMatrixHostView : public QWidget {
    Q_OBJECT
public:
    // `configId` names a stored program; none (or an id nobody has) starts a new one.
    SceneMatrixHostView(AppState& state, const std::optional<std::string>& configId, QWidget* parent = nullptr);
    ~SceneMatrixHostView() override;

    const matrix::GridDocument& document() const { return doc_; }
    MatrixGridView* grid() const { return grid_; }
    bool isNewConfig() const { return isNewConfig_; }
    bool isDirty() const { return isDirty_; }
    void refreshPreview();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppState& state_;
    matrix::GridDocument doc_;
    MatrixGridView* grid_ = nullptr;
    bool isNewConfig_ = false;
    bool isDirty_ = false;
};

}  // namespace velumbra
