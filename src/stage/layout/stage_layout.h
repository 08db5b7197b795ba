#pragma once
// One named stage of a show: its configuration, the place of every fixture (keyed by the
// patched fixture's identifier) and the elements standing on it (keyed by element id). A plain
// value compared field by field, time stamps exactly: callers detect changes with ==, so the
// dates are seconds since 2001 kept as doubles and never rounded on the way through JSON.

#include "model/fixture_position.h"
#include "model/stage_configuration.h"
#include "stage/layout/stage_element.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace velumbra {

struct StageLayout {
    std::string id;
    std::string name;
    StageConfiguration stageConfig;
    std::unordered_map<std::string, FixturePosition> fixturePositions;
    std::unordered_map<std::string, StageElement> stageElements;
    double createdAt = 0;  // seconds since 2001
    double updatedAt = 0;

    StageLayout() = default;
    // No positions, no elements, both dates now.
    StageLayout(std::string id, std::string name, StageConfiguration stageConfig);
    // A new identifier and default stage, with the fixtures arranged on `rows` rows.
    static StageLayout make(std::string name, const std::vector<std::string>& fixtureIds, std::int64_t rows);

    // "Default Layout" on the default stage, made once per process; every read is a copy with
    // the same identifiers.
    static StageLayout defaultLayout();

    // The stored position, else the default one (centre, 3 m, overhead, not mounted).
    FixturePosition position(const std::string& fixtureId) const;
    bool hasContent() const { return !fixturePositions.empty() || !stageElements.empty(); }

    // Each change below ends by stamping updatedAt with now.
    void setPosition(const FixturePosition& position, const std::string& fixtureId);
    void removePosition(const std::string& fixtureId);
    // Grid placement from the front row (y 0.15) to the back (y 0.85) across x 0.1...0.9; each
    // fixture gets a whole new default position (its mount is dropped, the elements keep their
    // lists). An empty list changes nothing, not even updatedAt. `rows` must be at least 1.
    void arrangeFixtures(const std::vector<std::string>& fixtureIds, std::int64_t rows);
    void upsertElement(const StageElement& element);
    // Unmounts the fixtures the element lists (those with a position entry), then removes it.
    void removeElement(const std::string& elementId);

    bool operator==(const StageLayout&) const = default;
};

// "stageElements" may be missing or null (no elements); everything else is required.
void to_json(Json& j, const StageLayout& layout);
void from_json(const Json& j, StageLayout& layout);

}  // namespace velumbra
