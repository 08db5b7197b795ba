#pragma once
// The panel of the selected stage elements: with one element its position, rotation,
// dimensions, connectors and mounted fixtures, editable and deletable; with several a "Delete
// All"; with none a note. Every edit is written at once into the active layout through the
// layout coordinator (whose debounce stores and uploads it); the panel buffers nothing.

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace velumbra {

class StageEditingContext;
class SteppableFloatField;
struct StageElement;

class StageElementInspectorView : public QWidget {
    Q_OBJECT
public:
    enum class Field { x, y, z, rotation, width, height, depth };

    explicit StageElementInspectorView(StageEditingContext& context, QWidget* parent = nullptr);
    ~StageElementInspectorView() override;

    // The selected ids that name an element of the active layout, read now.
    std::vector<StageElement> selectedElements() const;
    // Writes one field's value into the panel's copy of the single element and stores it.
    void updateElement(Field field, float value);
    void deleteAll();

    SteppableFloatField* field(Field field) const;
    QString headerText() const;
    QString bodyText() const;  // the note of the empty and the several views

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void rebuild();
    QWidget* buildSingle(const StageElement& element);
    QWidget* numericField(Field which, const QString& label, float step, const QString& unit);
    void fillLists();

    StageEditingContext& context_;
    QVBoxLayout* root_;
    QWidget* header_ = nullptr;
    QWidget* body_ = nullptr;
    QLabel* headerLabel_ = nullptr;
    QLabel* bodyLabel_ = nullptr;
    QVBoxLayout* connectorsList_ = nullptr;
    QVBoxLayout* mountedList_ = nullptr;
    std::vector<SteppableFloatField*> fields_;
    std::unique_ptr<StageElement> element_;  // the panel's copy of the single element
    std::string shownKey_;                   // what the current widgets were built for
};

}  // namespace velumbra
