#pragma once
// The scenes section's drawer: the show's scene programs under "Examples" and "My Scenes" in
// the chosen order, or folded into a narrow rail of names. Opens programs in the editor,
// plays, duplicates and deletes them, and keeps a multi-selection of the show's own programs
// with Shift/Ctrl clicks and the list's keys. The running program's transport sits at its foot.

#include "show/programs/model/scene_config.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <set>
#include <string>

class QMessageBox;
class QStackedLayout;
class QVBoxLayout;

namespace velumbra {

class AppState;
class SceneConfigPlayerView;

class SceneConfigListView : public QWidget {
    Q_OBJECT
public:
    explicit SceneConfigListView(AppState& state, QWidget* parent = nullptr);
    ~SceneConfigListView() override;

    // Operations of the rows, the header and the rail.
    void openConfig(const SceneConfig& config);
    void startNewScene();
    void setSceneListCollapsed(bool collapsed);
    void confirmDiscardAndSwitch();
    void cancelPendingSwitch();
    void handleRowTap(const SceneConfig& config, bool isExample, Qt::KeyboardModifiers modifiers);
    void togglePlayback(const SceneConfig& config, bool running);
    void playConfig(const SceneConfig& config);
    void duplicateConfig(const SceneConfig& config);
    void deleteConfigs(const std::set<std::string>& ids);
    void setSortOrder(const QString& raw);
    // The context menu's delete item: the whole selection, or this program alone.
    void requestDelete(const std::string& configId, bool wholeSelection);
    QString sortOrder() const;

    // What is shown, for tests and snapshots.
    bool isCollapsedLayout() const;
    // Section headers (upper case) and program names, in order; the rail's names when folded.
    QStringList listedTexts() const;
    // The status and date lines of a program's row ("Step 2/5", "3 steps", "Edited ...").
    QStringList rowDetailTexts(const std::string& configId) const;
    // The row's context menu item texts.
    QStringList contextMenuTexts(const std::string& configId) const;
    QWidget* rowWidget(const std::string& configId) const;
    QWidget* railItem(const std::string& configId) const;
    QWidget* collapseButton() const { return collapseButton_; }
    QWidget* expandButton() const { return expandButton_; }
    QMessageBox* discardAlert() const { return discardAlert_; }
    QMessageBox* deleteConfirmation() const { return deleteConfirmation_; }
    SceneConfigPlayerView* player() const { return player_; }
    bool isPlayerShown() const;
    bool isKeyMonitorInstalled() const { return keyMonitorInstalled_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    void rebuildExpanded();
    void rebuildCollapsed();
    void followPlayback();
    void stopPlayback();
    void showDiscardAlert();
    void showDeleteConfirmation();
    void updateKeyMonitor();
    bool isActive(const SceneConfig& config) const;
    bool isRunning(const SceneConfig& config) const;
    std::vector<std::string> ownOrder() const;
    void openLevelTwo(std::optional<std::string> configId);

    AppState& state_;
    QStackedLayout* stack_ = nullptr;
    QWidget* expanded_ = nullptr;
    QWidget* collapsed_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QWidget* rail_ = nullptr;
    QVBoxLayout* railLayout_ = nullptr;
    QWidget* collapseButton_ = nullptr;
    QWidget* expandButton_ = nullptr;
    QWidget* foot_ = nullptr;
    SceneConfigPlayerView* player_ = nullptr;
    QPointer<QMessageBox> discardAlert_;
    QPointer<QMessageBox> deleteConfirmation_;
    // The program waiting for the discard alert; a pending new program is an empty optional.
    std::optional<std::optional<std::string>> pendingSwitch_;
    std::optional<std::string> hoveredConfigId_;
    bool keyMonitorInstalled_ = false;
    bool rebuildQueued_ = false;
    std::string seenSelectionKey_;
};

}  // namespace velumbra
