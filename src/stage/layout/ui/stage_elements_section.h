#pragma once
// The Elements section of the stage settings panel: the element library, whose rows are
// dragged onto the stage (each carries a StageElementDragData), and the elements placed in
// the active layout, oldest first, which are selected with a click and deleted from their
// context menu. It follows the active layout and the element selection.

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QMimeData;
class QVBoxLayout;

namespace velumbra {

class InspectorCard;
class StageEditingContext;
struct StageElement;
struct StageElementTemplate;
struct StageLayout;

// The layout's elements sorted by createdAt, earliest first (stable).
std::vector<StageElement> placedElements(const StageLayout& layout);

class ElementLibraryRow : public QWidget {
    Q_OBJECT
public:
    ElementLibraryRow(const StageElementTemplate& elementTemplate, QWidget* parent = nullptr);
    // "2.0 x 0.2 x 1.0m": the default width, height and depth, one decimal each.
    static QString dimensionsText(const StageElementTemplate& elementTemplate);
    // The drag's data: the element type as StageElementDragData under "application/json".
    QMimeData* makeMimeData() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    int typeIndex_;
    QPoint pressPoint_;
    bool pressed_ = false;
};

class PlacedElementRow : public QWidget {
    Q_OBJECT
public:
    PlacedElementRow(const StageElement& element, bool isSelected, std::function<void(bool additive)> onSelect,
                     std::function<void()> onDelete, QWidget* parent = nullptr);
    bool isSelected() const { return selected_; }
    std::string elementId() const { return id_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    std::string id_;
    bool selected_;
    std::function<void(bool)> onSelect_;
    std::function<void()> onDelete_;
};

class StageElementsSection : public QWidget {
    Q_OBJECT
public:
    explicit StageElementsSection(StageEditingContext& context, QWidget* parent = nullptr);

    InspectorCard* placedCard() const { return placedCard_; }
    QString placedTitle() const;
    std::vector<PlacedElementRow*> placedRows() const;

private:
    void refreshPlaced();

    StageEditingContext& context_;
    InspectorCard* placedCard_ = nullptr;
    QVBoxLayout* placedList_ = nullptr;
};

}  // namespace velumbra
