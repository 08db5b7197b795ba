#pragma once
// The console's side drawer: a "Console" header over the widget palette and the inspector,
// all on the same console store.

#include <QWidget>

class QLabel;

namespace velumbra {

class ConsoleViewContext;
class VCWidgetInspector;
class VCWidgetPaletteView;

class VCEditorDrawer : public QWidget {
    Q_OBJECT
public:
    explicit VCEditorDrawer(ConsoleViewContext& context, QWidget* parent = nullptr);
    VCWidgetPaletteView* palette() const { return palette_; }
    VCWidgetInspector* inspector() const { return inspector_; }
    QString headerText() const;

private:
    VCWidgetPaletteView* palette_ = nullptr;
    VCWidgetInspector* inspector_ = nullptr;
    QLabel* title_ = nullptr;
};

}  // namespace velumbra
