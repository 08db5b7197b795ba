#pragma once
// A stored fixture group: a named, ordered set of patched fixtures. A record of the local object
// store shared by reference (see LightingScene); the member ids live as a JSON array in
// fixtureIdsData, decoded once per change of it (a console drag reads them on every step).
// Every write of the members stamps updatedAt. Main thread only.

#include "model/fixture_group_ref.h"
#include "show/scenes/stored_record.h"

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

struct FixtureGroupAttributes {
    std::string id;
    std::string name;
    std::optional<QByteArray> fixtureIdsData;
    std::int64_t sortOrder = 0;
    double createdAt = 0;  // seconds since 2001-01-01
    double updatedAt = 0;

    bool operator==(const FixtureGroupAttributes&) const = default;
};

class FixtureGroup;
using FixtureGroupPtr = std::shared_ptr<FixtureGroup>;

class FixtureGroup : public QObject, public StoredRecord {
    Q_OBJECT

public:
    // A new group, not yet stored; createdAt and then updatedAt read the clock.
    FixtureGroup(std::string id, std::string name, const std::vector<std::string>& fixtureIds, std::int64_t sortOrder,
                 QObject* parent = nullptr);
    explicit FixtureGroup(FixtureGroupAttributes attributes, QObject* parent = nullptr);

    const std::string& id() const override { return a_.id; }
    const std::string& name() const { return a_.name; }
    const std::optional<QByteArray>& fixtureIdsData() const { return a_.fixtureIdsData; }
    std::int64_t sortOrder() const { return a_.sortOrder; }
    double createdAt() const { return a_.createdAt; }
    double updatedAt() const { return a_.updatedAt; }
    const FixtureGroupAttributes& attributes() const { return a_; }

    void setId(std::string value);
    void setName(std::string value);
    void setFixtureIdsData(std::optional<QByteArray> value);
    void setSortOrder(std::int64_t value);
    void setCreatedAt(double value);
    void setUpdatedAt(double value);

    // Empty when the data is absent or is not a JSON array of text.
    std::vector<std::string> fixtureIds() const { return memberIds(); }
    // The same ids without a copy, valid until fixtureIdsData changes.
    const std::vector<std::string>& memberIds() const;
    // Encodes into fixtureIdsData, then stamps updatedAt.
    void setFixtureIds(const std::vector<std::string>& ids);
    template <typename Change>
    void changeFixtureIds(Change&& change) {
        auto ids = fixtureIds();
        change(ids);
        setFixtureIds(ids);
    }

    std::size_t fixtureCount() const { return memberIds().size(); }
    bool containsFixture(const std::string& fixtureId) const;
    // Appends the id unless it is a member already (then nothing is written).
    void addFixture(const std::string& fixtureId);
    // Removes every occurrence; writes (and stamps) even when the id was no member.
    void removeFixture(const std::string& fixtureId);

    // What the engine and the fixture registry resolve group names with.
    FixtureGroupRef fixtureGroupRef() const { return {a_.id, a_.name, fixtureIds()}; }

    bool operator==(const FixtureGroup& other) const { return isSameRecord(other); }

    // Compact JSON array of the ids; none when it cannot be encoded.
    static std::optional<QByteArray> encodeFixtureIds(const std::vector<std::string>& ids);

signals:
    void idChanged();
    void nameChanged();
    void fixtureIdsDataChanged();
    void sortOrderChanged();
    void createdAtChanged();
    void updatedAtChanged();
    void attributesChanged();

private:
    static std::vector<std::string> decodeFixtureIds(const std::optional<QByteArray>& data);

    FixtureGroupAttributes a_;
    mutable std::optional<std::vector<std::string>> decodedIds_;  // reset whenever fixtureIdsData changes
};

std::vector<FixtureGroupRef> fixtureGroupRefs(const std::vector<FixtureGroupPtr>& groups);

}  // namespace velumbra
