#pragma once
// The small live stage view that floats over the console: a panel dragged by its title bar,
// with hover-only controls to step the camera and switch between a small and a large size.
// Size and offsets live in the user defaults. The 3D view comes from the view context and
// exists only while the preview does.

#include "stage/visualization/camera_preset.h"

#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <array>
#include <functional>
#include <string>

class QHBoxLayout;
class QToolButton;

namespace velumbra {

class ConsoleViewContext;
class UserDefaults;

// A panel with a title bar over its content's top edge; the title bar's handle area moves it.
// The host gives it its resting place; the panel keeps its own offset from there.
class MovableStagePanel : public QWidget {
    Q_OBJECT
public:
    static constexpr double titleBarHeight = 24;
    // How much of the title bar stays inside the host when the stored offset points outside.
    static constexpr double minimumVisibleTitle = 48;

    MovableStagePanel(double cornerRadius, QString offsetXKey, QString offsetYKey, UserDefaults& defaults,
                      QWidget* parent = nullptr);

    double committedX() const;
    double committedY() const;
    QSizeF dragTranslation() const { return dragTranslation_; }
    bool isHovering() const { return isHovering_; }
    QWidget* handleArea() const { return handle_; }
    QWidget* contentHolder() const { return content_; }
    // Lays the panel out at `resting` (its top-left corner when not moved) shifted by the
    // offsets, kept so that part of the title bar stays inside `area`.
    void placeAt(QPointF resting, QSizeF area);

Q_SIGNALS:
    void hoveringChanged(bool hovering);
    void moved();

protected:
    // The content's size: the panel is this size.
    void setContentSize(QSize size);
    QHBoxLayout* controlsRow() const { return controls_; }
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();
    void applyTitleMaterial();

    double cornerRadius_;
    QString offsetXKey_;
    QString offsetYKey_;
    UserDefaults& defaults_;
    QWidget* content_ = nullptr;
    QWidget* titleBar_ = nullptr;
    QWidget* handle_ = nullptr;
    QHBoxLayout* controls_ = nullptr;
    QSizeF dragTranslation_{0, 0};
    bool isHovering_ = false;
    bool dragging_ = false;
    QPointF pressGlobal_;
    QPointF resting_;
    QSizeF area_;
};

class VCStagePreview : public MovableStagePanel {
    Q_OBJECT
public:
    static constexpr const char* expandedKey = "vcStagePreviewExpanded";
    static constexpr const char* offsetXKey = "vcStagePreviewOffsetX";
    static constexpr const char* offsetYKey = "vcStagePreviewOffsetY";

    VCStagePreview(ConsoleViewContext& context, UserDefaults& defaults, QWidget* parent = nullptr);

    bool isExpanded() const;
    QSize previewSize() const;
    CameraPreset cameraPreset() const { return cameraPreset_; }
    // The hosted 3D view (null when the application registers none).
    QWidget* stageView() const { return stageView_; }
    QToolButton* cameraButton() const { return cameraButton_; }
    QToolButton* sizeButton() const { return sizeButton_; }

    void cycleCamera();
    void toggleExpanded();

Q_SIGNALS:
    void sizeChanged();

private:
    void refreshControls();

    ConsoleViewContext& context_;
    UserDefaults& defaults_;
    QPointer<QWidget> stageView_;
    CameraPreset cameraPreset_ = CameraPreset::audience;
    QToolButton* cameraButton_ = nullptr;
    QToolButton* sizeButton_ = nullptr;
};

}  // namespace velumbra
