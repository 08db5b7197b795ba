#include "show/console/vc_group_members.h"

#include "fixtures/library/fixture_manager.h"
#include "show/scenes/fixture_group.h"
#include "show/scenes/fixture_provider.h"

#include <QObject>

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace velumbra {

namespace {

// The decoded ids of one group, a child of the group.
class VCKeptMemberIds : public QObject {
public:
    explicit VCKeptMemberIds(QObject* group) : QObject(group) { setObjectName(QStringLiteral("vcKeptMemberIds")); }
    std::optional<std::optional<QByteArray>> source;  // shares the bytes the ids were decoded from
    std::vector<std::string> ids;
};

// Mode-applied profiles by profile and mode id, a child of the fixture manager, emptied
// whenever the library changes.
class VCKeptProfiles : public QObject {
public:
    explicit VCKeptProfiles(FixtureManager* manager) : QObject(manager) {
        setObjectName(QStringLiteral("vcKeptProfiles"));
        connect(manager, &FixtureManager::profilesChanged, this, [this] { profiles.clear(); });
    }
    std::map<std::pair<std::string, std::optional<std::string>>, std::shared_ptr<const FixtureProfile>> profiles;
};

template <typename Kept, typename Owner>
Kept& keptBeside(const Owner& owner, const QString& name) {
    // The caches are not part of the owner's value; they hang off it only to share its life.
    auto* mutableOwner = const_cast<Owner*>(&owner);
    if (auto* found = dynamic_cast<Kept*>(mutableOwner->template findChild<QObject*>(name, Qt::FindDirectChildrenOnly)))
        return *found;
    return *new Kept(mutableOwner);
}

}  // namespace

const std::vector<std::string>& VCGroupMembers::memberIds(const FixtureGroup& group) {
    auto& kept = keptBeside<VCKeptMemberIds>(group, QStringLiteral("vcKeptMemberIds"));
    if (!kept.source || *kept.source != group.fixtureIdsData()) {
        kept.ids = group.fixtureIds();
        kept.source = group.fixtureIdsData();
    }
    return kept.ids;
}

std::shared_ptr<const FixtureProfile> VCGroupMembers::profile(const FixtureManager& manager,
                                                              const PatchedFixture& fixture) {
    auto& kept = keptBeside<VCKeptProfiles>(manager, QStringLiteral("vcKeptProfiles"));
    auto key = std::make_pair(fixture.profileId(), fixture.selectedModeId());
    if (auto it = kept.profiles.find(key); it != kept.profiles.end())
        return it->second;
    const FixtureProfile* base = manager.baseProfile(fixture);
    if (!base)
        return nullptr;
    auto applied = std::make_shared<const FixtureProfile>(base->applyingMode(fixture.selectedModeId()));
    kept.profiles.emplace(std::move(key), applied);
    return applied;
}

void VCGroupMembers::forEachResolvable(const FixtureGroup& group, const VirtualConsoleContext& context,
                                       const std::function<bool(PatchedFixture&, const FixtureProfile&)>& visit) {
    if (!context.fixtures || !context.fixtureManager)
        return;
    const auto& fixtures = context.fixtures->fixtures();
    const std::vector<std::string>& ids = memberIds(group);
    auto run = [&](PatchedFixture* fixture) {
        if (!fixture)
            return true;
        const auto applied = profile(*context.fixtureManager, *fixture);
        return !applied || visit(*fixture, *applied);
    };
    if (ids.size() <= kIndexFrom) {
        for (const std::string& id : ids) {
            auto it = std::find_if(fixtures.begin(), fixtures.end(),
                                   [&](const PatchedFixturePtr& f) { return f && f->id() == id; });
            if (!run(it == fixtures.end() ? nullptr : it->get()))
                return;
        }
        return;
    }
    std::unordered_map<std::string_view, PatchedFixture*> byId;
    byId.reserve(ids.size());
    for (const std::string& id : ids)
        byId.emplace(id, nullptr);
    for (const auto& f : fixtures) {
        if (!f)
            continue;
        auto it = byId.find(f->id());
        if (it != byId.end() && !it->second)
            it->second = f.get();
    }
    for (const std::string& id : ids)
        if (!run(byId.at(id)))
            return;
}

}  // namespace velumbra
