#pragma once
// A show's plan of DMX universes; its length is the number of universes the engine computes.
// JSON: {"universes": [{"id": 0, "name": "Universe 1", "intent": "..."?}, ...]}.

#include "platform/json_coding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

struct UniverseConfig {
    std::int64_t id = 0;  // the engine's universe index; users see id + 1
    std::string name;
    std::optional<std::string> intent;

    bool operator==(const UniverseConfig&) const = default;
};

struct RigTemplate {
    std::vector<UniverseConfig> universes;

    bool operator==(const RigTemplate&) const = default;

    // Four universes, ids 0 to 3, named "Universe 1" to "Universe 4", no intents.
    static RigTemplate defaultUniverses();
    // The same list with each id replaced by its position.
    static std::vector<UniverseConfig> normalizedUniverses(std::vector<UniverseConfig> universes);

    static constexpr int kDefaultUniverseCount = 4;
    // The engine's universe count for a show's template: its number of universes, 4 without a
    // template; an empty plan keeps `currentCount`, since the engine needs at least one.
    static int engineUniverseCount(const std::optional<RigTemplate>& rigTemplate, int currentCount);
};

void to_json(OrderedJson& json, const UniverseConfig& config);
void to_json(Json& json, const UniverseConfig& config);
void from_json(const Json& json, UniverseConfig& config);
void to_json(OrderedJson& json, const RigTemplate& rigTemplate);
void to_json(Json& json, const RigTemplate& rigTemplate);
void from_json(const Json& json, RigTemplate& rigTemplate);

}  // namespace velumbra
