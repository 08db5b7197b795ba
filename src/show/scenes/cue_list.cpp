/*
 * Turns cues into the bytes of a JSON array and back, and keeps the record's fields behind setters
 * that signal only real changes. An edit of the cues is a full round: cues() decodes the bytes,
 * the caller changes the copy, and setCues() encodes the whole list again and stamps the time.
 * Encoding reports failure by an absent value, while decoding throws and cues() turns that into an
 * empty list.
 */
#include "show/scenes/cue_list.h"

namespace velumbra {

void to_json(OrderedJson& j, const Cue& cue) {
    j = OrderedJson::object();
    j["id"] = cue.id;
    j["number"] = finiteForJson(cue.number, "number");
    j["name"] = cue.name;
    j["sceneConfigId"] = cue.sceneConfigId;
    j["loopCount"] = cue.loopCount;
    j["waitTime"] = finiteForJson(cue.waitTime, "waitTime");
    if (cue.transitionOverride)
        j["transitionOverride"] = *cue.transitionOverride;
}

void from_json(const Json& j, Cue& cue) {
    cue.id = requireField<std::string>(j, "id");
    cue.number = requireField<double>(j, "number");
    cue.name = requireField<std::string>(j, "name");
    // "sceneId" is the older name, read only when the current one is missing.
    auto sceneConfigId = optionalField<std::string>(j, "sceneConfigId");
    if (!sceneConfigId)
        sceneConfigId = optionalField<std::string>(j, "sceneId");
    cue.sceneConfigId = sceneConfigId.value_or(std::string());
    cue.loopCount = fieldOr<std::int64_t>(j, "loopCount", 1);
    cue.waitTime = fieldOr<double>(j, "waitTime", 0.0);
    cue.transitionOverride = optionalField<std::int64_t>(j, "transitionOverride");
}

CueList::CueList(std::string id, std::string name, const std::vector<Cue>& cues, bool isActive,
                 CueListEndBehavior endBehavior, QObject* parent)
    : QObject(parent) {
    // The fields are filled directly and not through the setters, so building a list emits no
    // signal.
    a_.id = std::move(id);
    a_.name = std::move(name);
    a_.cuesData = encodeCues(cues);
    a_.createdAt = storedRecordNow();
    a_.updatedAt = storedRecordNow();
    a_.isActive = isActive;
    a_.endBehaviorRaw = std::string(enumName(endBehavior));
}

CueList::CueList(CueListAttributes attributes, QObject* parent) : QObject(parent), a_(std::move(attributes)) {}

// The field is written before either signal goes out, so a slot reads the new value. Setting an
// equal value returns early, which keeps two objects bound to each other from signalling back and
// forth.
#define VELUMBRA_SETTER(Setter, field, Type, signal) \
    void CueList::Setter(Type value) {                \
        if (a_.field == value)                        \
            return;                                   \
        a_.field = std::move(value);                  \
        emit signal();                                \
        emit attributesChanged();                     \
    }

VELUMBRA_SETTER(setId, id, std::string, idChanged)
VELUMBRA_SETTER(setName, name, std::string, nameChanged)
VELUMBRA_SETTER(setCuesData, cuesData, std::optional<QByteArray>, cuesDataChanged)
VELUMBRA_SETTER(setCreatedAt, createdAt, double, createdAtChanged)
VELUMBRA_SETTER(setUpdatedAt, updatedAt, double, updatedAtChanged)
VELUMBRA_SETTER(setIsActive, isActive, bool, isActiveChanged)
VELUMBRA_SETTER(setEndBehaviorRaw, endBehaviorRaw, std::optional<std::string>, endBehaviorRawChanged)
#undef VELUMBRA_SETTER

std::optional<QByteArray> CueList::encodeCues(const std::vector<Cue>& cues) {
    try {
        OrderedJson array = OrderedJson::array();
        for (const auto& cue : cues)
            array.push_back(cue);
        // Strict handling makes dump throw on text that is not valid UTF-8, so one bad cue name
        // fails the whole encoding instead of being stored altered.
        const auto text = array.dump(-1, ' ', false, OrderedJson::error_handler_t::strict);
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<Cue> CueList::decodeCues(const QByteArray& data) {
    Json array;
    try {
        // Parser errors are rethrown as DecodeError, so a caller need not know the JSON library's
        // own exception types.
        array = parseJson(std::string_view(data.constData(), std::size_t(data.size())));
    } catch (const Json::exception& e) {
        throw DecodeError(e.what());
    }
    if (!array.is_array())
        throw DecodeError("Expected an array of cues");
    // The vector is local until the return: if the third of five cues throws, the two already read
    // are dropped with it.
    std::vector<Cue> cues(array.size());
    for (std::size_t i = 0; i < array.size(); ++i)
        from_json(array[i], cues[i]);
    return cues;
}

std::vector<Cue> CueList::cues() const {
    if (!a_.cuesData)
        return {};
    try {
        return decodeCues(*a_.cuesData);
    } catch (const std::exception&) {
        return {};
    }
}

void CueList::setCues(const std::vector<Cue>& cues) {
    // The stamp follows even when the cues encode to the same bytes. A slot on cuesDataChanged
    // still reads the old updatedAt, because that is set second.
    setCuesData(encodeCues(cues));
    setUpdatedAt(storedRecordNow());
}

CueListEndBehavior CueList::endBehavior() const {
    // An absent value compares unequal to the literal, so it too gives holdLastScene.
    return a_.endBehaviorRaw == "goToBlack" ? CueListEndBehavior::goToBlack : CueListEndBehavior::holdLastScene;
}

void CueList::setEndBehavior(CueListEndBehavior behavior) { setEndBehaviorRaw(std::string(enumName(behavior))); }

}  // namespace velumbra
