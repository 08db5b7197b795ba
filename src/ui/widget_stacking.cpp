#include "ui/widget_stacking.h"

#include <QWidget>

#include <vector>

namespace velumbra {

void raiseInOrder(std::initializer_list<QWidget*> widgets) {
    std::vector<QWidget*> wanted;
    for (QWidget* w : widgets)
        if (w)
            wanted.push_back(w);
    if (wanted.empty())
        return;
    QWidget* parent = wanted.front()->parentWidget();
    bool inPlace = parent != nullptr;
    if (inPlace) {
        // Only widgets stack; other children (timers, animations) do not count.
        std::vector<QWidget*> stack;
        for (QObject* child : parent->children())
            if (child->isWidgetType())
                stack.push_back(static_cast<QWidget*>(child));
        inPlace = stack.size() >= wanted.size() && std::equal(wanted.begin(), wanted.end(), stack.end() - long(wanted.size()));
    }
    if (inPlace)
        return;
    for (QWidget* w : wanted)
        w->raise();
}

}  // namespace velumbra
