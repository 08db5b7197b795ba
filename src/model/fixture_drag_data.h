#pragma once
// The payload of a fixture profile dragged out of the fixture palette onto the stage: its JSON
// encoding travels under the "application/json" drag type.

#include "model/fixture_category.h"
#include "platform/json_coding.h"

#include <cstdint>
#include <string>

namespace velumbra {

struct FixtureDragData {
    std::string profileId;
    std::string profileName;
    FixtureCategory category = FixtureCategory::other;
    std::int64_t channelCount = 0;

    bool operator==(const FixtureDragData&) const = default;
};

inline void to_json(Json& j, const FixtureDragData& d) {
    j = Json{{"profileId", d.profileId}, {"profileName", d.profileName}, {"category", d.category},
             {"channelCount", d.channelCount}};
}

inline void from_json(const Json& j, FixtureDragData& d) {
    d.profileId = requireField<std::string>(j, "profileId");
    d.profileName = requireField<std::string>(j, "profileName");
    d.category = requireField<FixtureCategory>(j, "category");
    d.channelCount = requireField<std::int64_t>(j, "channelCount");
}

}  // namespace velumbra
