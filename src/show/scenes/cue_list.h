#pragma once
// A stored cue list (a "queue" to the operator): a named sequence of cues, each playing a scene
// program, and what happens after the last one. A record of the local object store shared by
// reference (see LightingScene); the cues live as a JSON array in cuesData, decoded afresh on
// every read. Every write of the cues stamps updatedAt. Main thread only.

#include "platform/json_coding.h"
#include "show/scenes/stored_record.h"

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

enum class CueListEndBehavior { holdLastScene, goToBlack };
VELUMBRA_JSON_ENUM(CueListEndBehavior, {{CueListEndBehavior::holdLastScene, "holdLastScene"},
                                        {CueListEndBehavior::goToBlack, "goToBlack"}})

struct Cue {
    std::string id;
    double number = 0;
    std::string name;
    std::string sceneConfigId;  // the scene program played; empty for none
    std::int64_t loopCount = 1;  // 0 repeats until the next GO
    double waitTime = 0;         // seconds
    std::optional<std::int64_t> transitionOverride;  // milliseconds

    bool operator==(const Cue&) const = default;
};

// Writes "id", "number", "name", "sceneConfigId", "loopCount", "waitTime" and
// "transitionOverride" (only when present), in this order; never the older "sceneId".
void to_json(OrderedJson& j, const Cue& cue);
// "id", "number", "name" required; "sceneConfigId" falls back to "sceneId", then to empty;
// "loopCount" 1 and "waitTime" 0 when missing or null.
void from_json(const Json& j, Cue& cue);

struct CueListAttributes {
    std::string id;
    std::string name;
    std::optional<QByteArray> cuesData;
    double createdAt = 0;  // seconds since 2001-01-01
    double updatedAt = 0;
    bool isActive = false;
    std::optional<std::string> endBehaviorRaw;

    bool operator==(const CueListAttributes&) const = default;
};

class CueList;
using CueListPtr = std::shared_ptr<CueList>;

class CueList : public QObject, public StoredRecord {
    Q_OBJECT

public:
    // A new list, not yet stored; createdAt and then updatedAt read the clock.
    CueList(std::string id, std::string name, const std::vector<Cue>& cues, bool isActive,
            CueListEndBehavior endBehavior, QObject* parent = nullptr);
    explicit CueList(CueListAttributes attributes, QObject* parent = nullptr);

    const std::string& id() const override { return a_.id; }
    const std::string& name() const { return a_.name; }
    const std::optional<QByteArray>& cuesData() const { return a_.cuesData; }
    double createdAt() const { return a_.createdAt; }
    double updatedAt() const { return a_.updatedAt; }
    bool isActive() const { return a_.isActive; }
    const std::optional<std::string>& endBehaviorRaw() const { return a_.endBehaviorRaw; }
    const CueListAttributes& attributes() const { return a_; }

    void setId(std::string value);
    void setName(std::string value);
    void setCuesData(std::optional<QByteArray> value);
    void setCreatedAt(double value);
    void setUpdatedAt(double value);
    void setIsActive(bool value);
    void setEndBehaviorRaw(std::optional<std::string> value);

    // Empty when the data is absent or any cue does not decode (never a partial list).
    std::vector<Cue> cues() const;
    // Encodes into cuesData (absent when encoding fails), then stamps updatedAt.
    void setCues(const std::vector<Cue>& cues);
    template <typename Change>
    void changeCues(Change&& change) {
        auto list = cues();
        change(list);
        setCues(list);
    }
    std::size_t cueCount() const { return cues().size(); }

    // goToBlack only for exactly "goToBlack"; holdLastScene for anything else.
    CueListEndBehavior endBehavior() const;
    // Sets endBehaviorRaw; updatedAt is left alone.
    void setEndBehavior(CueListEndBehavior behavior);

    bool operator==(const CueList& other) const { return isSameRecord(other); }

    static std::optional<QByteArray> encodeCues(const std::vector<Cue>& cues);
    // Throws DecodeError.
    static std::vector<Cue> decodeCues(const QByteArray& data);

signals:
    void idChanged();
    void nameChanged();
    void cuesDataChanged();
    void createdAtChanged();
    void updatedAtChanged();
    void isActiveChanged();
    void endBehaviorRawChanged();
    void attributesChanged();

private:
    CueListAttributes a_;
};

}  // namespace velumbra
