/*
 * Keeps a group's fixture ids as the text of a JSON array, decoded on first read and cached until
 * that text changes. Member edits copy the ids, change the copy and go through setFixtureIds(),
 * which encodes, stores and then stamps updatedAt. A setter given an equal value emits nothing; a
 * real change emits the field's own signal and then attributesChanged().
 */
#include "show/scenes/fixture_group.h"

#include "platform/json_coding.h"

#include <algorithm>

namespace velumbra {

FixtureGroup::FixtureGroup(std::string id, std::string name, const std::vector<std::string>& fixtureIds,
                           std::int64_t sortOrder, QObject* parent)
    : QObject(parent) {
    a_.id = std::move(id);
    a_.name = std::move(name);
    a_.fixtureIdsData = encodeFixtureIds(fixtureIds);
    a_.sortOrder = sortOrder;
    a_.createdAt = storedRecordNow();
    a_.updatedAt = storedRecordNow();
}

// Takes a record's attributes as they are, timestamps included; the constructor above makes new
// ones.
FixtureGroup::FixtureGroup(FixtureGroupAttributes attributes, QObject* parent)
    : QObject(parent), a_(std::move(attributes)) {}

#define VELUMBRA_SETTER(Setter, field, Type, signal) \
    void FixtureGroup::Setter(Type value) {           \
        if (a_.field == value)                        \
            return;                                   \
        a_.field = std::move(value);                  \
        emit signal();                                \
        emit attributesChanged();                     \
    }

VELUMBRA_SETTER(setId, id, std::string, idChanged)
VELUMBRA_SETTER(setName, name, std::string, nameChanged)
VELUMBRA_SETTER(setSortOrder, sortOrder, std::int64_t, sortOrderChanged)
VELUMBRA_SETTER(setCreatedAt, createdAt, double, createdAtChanged)
VELUMBRA_SETTER(setUpdatedAt, updatedAt, double, updatedAtChanged)
#undef VELUMBRA_SETTER

void FixtureGroup::setFixtureIdsData(std::optional<QByteArray> value) {
    if (a_.fixtureIdsData == value)
        return;
    a_.fixtureIdsData = std::move(value);
    // Cleared before the signals, so a slot that reads memberIds() gets the new members.
    decodedIds_.reset();
    emit fixtureIdsDataChanged();
    emit attributesChanged();
}

std::optional<QByteArray> FixtureGroup::encodeFixtureIds(const std::vector<std::string>& ids) {
    try {
        // The strict handler throws on an id that is not valid UTF-8, and the result is then none
        // rather than altered text.
        const auto text = Json(ids).dump(-1, ' ', false, Json::error_handler_t::strict);
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The reference is good only until the data next changes, as that destroys the cached vector.
const std::vector<std::string>& FixtureGroup::memberIds() const {
    if (!decodedIds_)
        decodedIds_ = decodeFixtureIds(a_.fixtureIdsData);
    return *decodedIds_;
}

std::vector<std::string> FixtureGroup::decodeFixtureIds(const std::optional<QByteArray>& data) {
    if (!data)
        return {};
    try {
        const auto j = parseJson(std::string_view(data->constData(), std::size_t(data->size())));
        if (!j.is_array())
            return {};
        std::vector<std::string> ids;
        ids.reserve(j.size());
        for (const auto& element : j) {
            // One element that is no string empties the result: ["a",1] gives no ids, not just
            // "a".
            if (!element.is_string())
                return {};
            ids.push_back(element.get<std::string>());
        }
        return ids;
    } catch (const std::exception&) {
        return {};
    }
}

void FixtureGroup::setFixtureIds(const std::vector<std::string>& ids) {
    setFixtureIdsData(encodeFixtureIds(ids));
    // Stamps even when the ids are the same and the call above changed nothing.
    setUpdatedAt(storedRecordNow());
}

bool FixtureGroup::containsFixture(const std::string& fixtureId) const {
    const auto& ids = memberIds();
    return std::find(ids.begin(), ids.end(), fixtureId) != ids.end();
}

void FixtureGroup::addFixture(const std::string& fixtureId) {
    auto ids = fixtureIds();
    if (std::find(ids.begin(), ids.end(), fixtureId) != ids.end())
        return;
    ids.push_back(fixtureId);
    setFixtureIds(ids);
}

void FixtureGroup::removeFixture(const std::string& fixtureId) {
    auto ids = fixtureIds();
    // Takes out each copy of the id. There is no early return as in addFixture(), so removing an
    // absent id still stamps the group.
    std::erase(ids, fixtureId);
    setFixtureIds(ids);
}

// Null groups are skipped, so the result can be shorter than the input and positions need not
// match.
std::vector<FixtureGroupRef> fixtureGroupRefs(const std::vector<FixtureGroupPtr>& groups) {
    std::vector<FixtureGroupRef> refs;
    refs.reserve(groups.size());
    for (const auto& group : groups)
        if (group)
            refs.push_back(group->fixtureGroupRef());
    return refs;
}

}  // namespace velumbra
