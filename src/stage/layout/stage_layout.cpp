/*
 * Keeps a stage layout's two tables, fixture positions and stage elements, and converts the whole
 * to and from JSON. The editing methods change a table and then stamp updatedAt, which is how a
 * change shows even when the table ends up the same. Mounting is recorded on both sides, as a list
 * in the element and as a reference in the fixture's position; removeElement clears matching
 * references, while the other edits leave the opposite side alone. Decoding fills a separate
 * layout and hands it over once every field has been accepted.
 */
#include "stage/layout/stage_layout.h"

#include "platform/date_codec.h"
#include "platform/format.h"

#include <algorithm>
#include <cmath>

namespace velumbra {

StageLayout::StageLayout(std::string id_, std::string name_, StageConfiguration stageConfig_)
    : id(std::move(id_)), name(std::move(name_)), stageConfig(std::move(stageConfig_)) {
    // One clock reading serves both dates, so a new layout has them exactly equal.
    createdAt = updatedAt = ReferenceDate::now();
}

StageLayout StageLayout::make(std::string name, const std::vector<std::string>& fixtureIds, std::int64_t rows) {
    StageLayout layout(newUUIDString(), std::move(name), StageConfiguration::makeDefault());
    // Arranging a non-empty list stamps updatedAt again, so it may end up later than createdAt.
    layout.arrangeFixtures(fixtureIds, rows);
    return layout;
}

StageLayout StageLayout::defaultLayout() {
    // Kept static because each construction draws a new identifier and new dates; two separate
    // ones would never compare equal.
    static const StageLayout layout(newUUIDString(), "Default Layout", StageConfiguration::makeDefault());
    return layout;
}

FixturePosition StageLayout::position(const std::string& fixtureId) const {
    // Uses find so that asking for an unknown fixture doesn't add an entry to the table.
    auto it = fixturePositions.find(fixtureId);
    return it == fixturePositions.end() ? FixturePosition() : it->second;
}

void StageLayout::setPosition(const FixturePosition& position, const std::string& fixtureId) {
    fixturePositions.insert_or_assign(fixtureId, position);
    updatedAt = ReferenceDate::now();
}

void StageLayout::removePosition(const std::string& fixtureId) {
    fixturePositions.erase(fixtureId);
    // Stamped even when the fixture had no entry to erase.
    updatedAt = ReferenceDate::now();
}

void StageLayout::arrangeFixtures(const std::vector<std::string>& fixtureIds, std::int64_t rows) {
    const auto n = static_cast<std::int64_t>(fixtureIds.size());
    if (n == 0)
        return;
    // Rounding up makes room for every fixture, and the last row may be short. Five fixtures on 2
    // rows give 3 columns and a columnStep of 0.4: three at x 0.1, 0.5 and 0.9, then two at 0.1
    // and 0.5.
    const auto columns = static_cast<std::int64_t>(std::ceil(double(n) / double(rows)));
    // The lower bound of 1 avoids dividing by zero for a single column or row; such a column or
    // row is centred at 0.5 below.
    const double columnStep = 0.8 / double(std::max<std::int64_t>(columns - 1, 1));
    const double rowStep = 0.7 / double(std::max<std::int64_t>(rows - 1, 1));
    for (std::int64_t i = 0; i < n; ++i) {
        const auto column = i % columns;
        const auto row = i / columns;
        const double x = columns == 1 ? 0.5 : 0.1 + double(column) * columnStep;
        const double y = rows == 1 ? 0.5 : 0.15 + double(row) * rowStep;
        fixturePositions.insert_or_assign(fixtureIds[std::size_t(i)], FixturePosition(x, y, 0, 0, 3.0, true));
    }
    updatedAt = ReferenceDate::now();
}

void StageLayout::upsertElement(const StageElement& element) {
    // Replaces any element with the same identifier as a whole; fixture positions that refer to it
    // are not touched.
    stageElements.insert_or_assign(element.id, element);
    updatedAt = ReferenceDate::now();
}

void StageLayout::removeElement(const std::string& elementId) {
    if (auto it = stageElements.find(elementId); it != stageElements.end()) {
        // Runs before the erase, because the list of fixtures belongs to the element being
        // removed.
        for (const auto& fixtureId : it->second.mountedFixtureIds) {
            auto position = fixturePositions.find(fixtureId);
            // A fixture mounted elsewhere since keeps that mount.
            if (position == fixturePositions.end() || position->second.mountedOnElementId != elementId)
                continue;
            // The reference and the offset are cleared together, while the fixture keeps its
            // place, height and angles.
            position->second.mountedOnElementId.reset();
            position->second.mountOffset.reset();
        }
        stageElements.erase(it);
    }
    updatedAt = ReferenceDate::now();
}

void to_json(Json& j, const StageLayout& layout) {
    j = Json::object();
    j["id"] = layout.id;
    j["name"] = layout.name;
    j["stageConfig"] = layout.stageConfig;
    // Starting from an explicit object makes an empty table come out as {} and not null, which
    // decoding would refuse for the positions.
    Json positions = Json::object();
    for (const auto& [fixtureId, position] : layout.fixturePositions)
        positions[fixtureId] = position;
    j["fixturePositions"] = std::move(positions);
    Json elements = Json::object();
    for (const auto& [elementId, element] : layout.stageElements)
        elements[elementId] = element;
    j["stageElements"] = std::move(elements);
    j["createdAt"] = DateCodec::encode(layout.createdAt, DateForm::referenceSeconds);
    j["updatedAt"] = DateCodec::encode(layout.updatedAt, DateForm::referenceSeconds);
}

namespace {

template <typename T>
std::unordered_map<std::string, T> decodeTable(const Json& table, std::string_view what) {
    if (!table.is_object())
        throw DecodeError("Field \"" + std::string(what) + "\": expected an object");
    std::unordered_map<std::string, T> out;
    out.reserve(table.size());
    for (auto it = table.begin(); it != table.end(); ++it)
        out.emplace(it.key(), decodeValue<T>(it.value(), std::string(what) + "." + it.key()));
    return out;
}

}  // namespace

void from_json(const Json& j, StageLayout& layout) {
    if (!j.is_object())
        throw DecodeError("Expected an object for StageLayout");
    // Decoding goes into a local value; if any field throws, the caller's layout keeps its former
    // contents.
    StageLayout d;
    d.id = requireField<std::string>(j, "id");
    d.name = requireField<std::string>(j, "name");
    d.stageConfig = requireField<StageConfiguration>(j, "stageConfig");
    auto positions = j.find("fixturePositions");
    // Only absence is caught here. A null gets past this check and is refused by decodeTable as
    // not being an object.
    if (positions == j.end())
        throw DecodeError("Missing field \"fixturePositions\"");
    d.fixturePositions = decodeTable<FixturePosition>(*positions, "fixturePositions");
    if (auto elements = j.find("stageElements"); elements != j.end() && !elements->is_null())
        d.stageElements = decodeTable<StageElement>(*elements, "stageElements");
    auto requireDate = [&](const char* key) {
        auto it = j.find(key);
        if (it == j.end())
            throw DecodeError("Missing field \"" + std::string(key) + "\"");
        return DateCodec::decode(*it, DateForm::referenceSeconds, key);
    };
    d.createdAt = requireDate("createdAt");
    d.updatedAt = requireDate("updatedAt");
    layout = std::move(d);
}

}  // namespace velumbra
