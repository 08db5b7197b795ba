#pragma once
// The main window's "Controllers" section: a header with the Console/MIDI switch, the
// Operate/Edit switch and the stage-preview toggle, over the console grid or the MIDI mapping
// view, with the stage preview floating in the bottom-right corner while it is switched on.

#include <QPointer>
#include <QWidget>

class QLabel;
class QToolButton;

namespace velumbra {

class ConsoleViewContext;
class SegmentedControl;
class UserDefaults;
class VCGridView;
class VCStagePreview;

class ControllersSectionView : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* showStagePreviewKey = "vcShowStagePreview";
    static constexpr double previewInset = 12;
    static constexpr int midiMaximumWidth = 760;

    ControllersSectionView(ConsoleViewContext& context, UserDefaults& defaults, QWidget* parent = nullptr);
    // On the process's user defaults.
    explicit ControllersSectionView(ConsoleViewContext& context, QWidget* parent = nullptr);

    bool showStagePreview() const;
    void setShowStagePreview(bool show);

    QString headerSymbol() const;
    SegmentedControl* modeSwitch() const { return modeSwitch_; }
    SegmentedControl* editSwitch() const { return editSwitch_; }
    QToolButton* previewToggle() const { return previewToggle_; }
    VCGridView* grid() const { return grid_; }
    QWidget* midiHolder() const { return midiHolder_; }
    QWidget* contentArea() const { return content_; }
    // Null while the preview is hidden or this view is off screen.
    VCStagePreview* stagePreview() const { return preview_; }
    // How far from the trailing edge a control of the host floats over this view (the
    // assistant's pill): the pads and the console's grid end before it.
    void setCoveredTrailing(int width);
    int coveredTrailing() const { return coveredTrailing_; }
    // The header's least width; in MIDI mode also what the mappings view needs whole.
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void syncPreview();
    void placePreview();

    ConsoleViewContext& context_;
    UserDefaults& defaults_;
    QLabel* icon_ = nullptr;
    SegmentedControl* modeSwitch_ = nullptr;
    SegmentedControl* editSwitch_ = nullptr;
    QToolButton* previewToggle_ = nullptr;
    QWidget* content_ = nullptr;
    VCGridView* grid_ = nullptr;
    QWidget* midiHolder_ = nullptr;
    QPointer<QWidget> midiView_;
    QPointer<VCStagePreview> preview_;
    int coveredTrailing_ = 0;
};

}  // namespace velumbra
