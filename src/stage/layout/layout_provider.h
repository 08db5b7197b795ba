#pragma once
// How the visualisation and control parts reach the stage without knowing its owner (the
// layout coordinator).

#include "stage/layout/stage_layout.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class LayoutProvider {
public:
    virtual ~LayoutProvider() = default;

    // A copy of the active layout (the default layout when none matches).
    virtual StageLayout activeLayout() const = 0;
    // Replaces the stored layout with the same id and schedules its save; dropped when none has it.
    virtual void setActiveLayout(const StageLayout& layout) = 0;
    // Reads, lets `change` edit the copy, writes it back.
    void modifyActiveLayout(const std::function<void(StageLayout&)>& change) {
        StageLayout layout = activeLayout();
        change(layout);
        setActiveLayout(layout);
    }
    virtual const std::vector<StageLayout>& stageLayouts() const = 0;
    virtual std::optional<std::string> activeLayoutId() const = 0;
};

}  // namespace velumbra
