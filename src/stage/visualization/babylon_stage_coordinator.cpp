/*
 * Keeps the 3D stage in a web page in step with the application and turns the page's messages into
 * callbacks and binding writes. Inputs come in through update and are just kept until the page
 * reports viewReady; then the whole scene is built, and later updates send what differs from the
 * values remembered in the last... members. Light frames take a separate path, from the engine's
 * change signal to pushFrame, with one script under way at a time. Messages from the page are
 * queued by receiveScriptMessage and carried out by handleEvent.
 */
#include "stage/visualization/babylon_stage_coordinator.h"

#include "logging/error_logger.h"
#include "platform/format.h"
#include "platform/log.h"
#include "stage/visualization/visualization_engine.h"
#include "stage/visualization/web_frame_packet.h"

#include <QJsonArray>
#include <QStringDecoder>

#include <algorithm>
#include <utility>

namespace velumbra {

namespace {

const Logger& pageLog() {
    static const Logger log("com.velumbra", "BabylonStageView");
    return log;
}

QString utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The compact JSON of an id set, in the set's own order.
QString idArray(const IdSet& ids) {
    return utf8(dumpJson(Json(ids)));
}

// A proposed drop or move position: the given place, 3 m overhead, not mounted.
FixturePosition proposedPosition(double x, double y) {
    return FixturePosition(x, y, 0, 0, 3.0, true);
}

// This reader and the two below return nothing both for a missing key and for a value of another
// type, so a caller can tell a malformed message from a real empty text, 0 or false.
std::optional<QString> stringValue(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<double> numberValue(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return std::nullopt;
    return v.toDouble();
}

std::optional<bool> boolValue(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isBool())
        return std::nullopt;
    return v.toBool();
}

// An array of exactly three numbers, as floats.
std::optional<Simd3> vectorValue(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isArray())
        return std::nullopt;
    const QJsonArray a = v.toArray();
    // A shorter or longer array is refused rather than filled up or cut.
    if (a.size() != 3)
        return std::nullopt;
    for (const QJsonValue& item : a)
        if (!item.isDouble())
            return std::nullopt;
    return Simd3{float(a[0].toDouble()), float(a[1].toDouble()), float(a[2].toDouble())};
}

std::optional<QString> validUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    // A plain conversion would put replacement characters in place of bad bytes and pass the
    // damaged text on; here the whole payload is refused.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Without additive the id becomes the whole selection, even if it was already selected. With
// additive it changes sides: {a, b} and b give {a}, {a, b} and c give {a, b, c}.
void toggle(IdSet& set, const std::string& id, bool additive) {
    if (!additive) {
        set = {id};
    } else if (!set.erase(id)) {
        set.insert(id);
    }
}

}  // namespace

namespace StagePageScript {

// Builds a single-quoted script string; it's becomes 'it\'s'. Each character is looked at once, so
// the added backslashes are not escaped again. A raw line break would end the literal with a
// syntax error, and older script engines count U+2028 and U+2029 as line breaks too.
QString stringLiteral(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    out += QLatin1Char('\'');
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'\'': out += QLatin1String("\\'"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case 0x2028: out += QLatin1String("\\u2028"); break;
        case 0x2029: out += QLatin1String("\\u2029"); break;
        default: out += c;
        }
    }
    out += QLatin1Char('\'');
    return out;
}

// Gives the shortest text that reads back as the same double, with a point whatever the locale. 3
// becomes "3.0", while 0.5 and 1e+20 already show what they are and stay.
QString number(double value) {
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".eEn") == std::string::npos)  // whole numbers; "nan"/"inf" stay as they are
        text += ".0";
    return QString::fromStdString(text);
}

// Two layouts with equal signatures need no element update. The text covers id, type, position,
// rotation and size; a change of anything else, such as a name or the mounted fixtures, leaves it
// the same. A field that the page should follow has to be added here.
std::string elementsSignature(const StageLayout& layout) {
    std::vector<const StageElement*> elements;
    elements.reserve(layout.stageElements.size());
    for (const auto& [id, element] : layout.stageElements)
        elements.push_back(&element);
    // Sorted by id so that the order in which the container yields its elements cannot make equal
    // layouts differ.
    std::sort(elements.begin(), elements.end(), [](auto* a, auto* b) { return a->id < b->id; });
    std::string out;
    for (const StageElement* e : elements) {
        if (!out.empty())
            out += ';';
        out += fmt::format("{}|{}|{},{},{}|{}|{},{},{}", e->id, enumName(e->type), e->position.x, e->position.y,
                           e->position.z, e->rotation, e->width, e->height, e->depth);
    }
    return out;
}

// A change of profile or of mode gives another key. With no mode chosen the key ends in the bare
// bar.
std::string modeKey(const PatchedFixtureAttributes& fixture) {
    return fixture.profileId + "|" + fixture.selectedModeId.value_or("");
}

}  // namespace StagePageScript

BabylonStageCoordinator::BabylonStageCoordinator(BabylonStageInputs inputs, QObject* parent)
    : QObject(parent), parent_(std::move(inputs)) {
    errorReporter_ = [](const std::string& message) {
        ErrorLogger::shared().logMessage(message, "general", ErrorSeverity::error);
    };
}

// A frame's completion callback can arrive after this object is gone. It holds a weak reference to
// this flag and does nothing once the flag is cleared or freed.
BabylonStageCoordinator::~BabylonStageCoordinator() {
    *alive_ = false;
}

// Without a channel the script is dropped, not kept for later.
void BabylonStageCoordinator::evaluate(const QString& script) {
    if (channel_)
        channel_->evaluate(script);
}

// The pointers lead into the current inputs, so they must not be kept beyond the next update,
// which replaces the fixtures.
std::vector<const PatchedFixtureAttributes*> BabylonStageCoordinator::enabledFixtures() const {
    std::vector<const PatchedFixtureAttributes*> out;
    for (const auto& f : parent_.fixtures)
        if (f.isEnabled)
            out.push_back(&f);
    return out;
}

void BabylonStageCoordinator::update(BabylonStageInputs inputs) {
    parent_ = std::move(inputs);
    // A view built before its host knew the engine (the stage area makes its 3D view before it
    // fills the inputs) follows the engine it is given later; otherwise it would never get a frame.
    if (channel_ && parent_.visualizationEngine != subscribedEngine_)
        subscribeToSnapshots(parent_.visualizationEngine);
    // Before viewReady the page could not take a call. Nothing is lost by returning, as the scene
    // is then built from the newest inputs.
    if (!ready_)
        return;
    // Has to come first: a rebuild refreshes the remembered values, so the syncs after it find no
    // difference and do not send the same state twice.
    rebuildSceneIfNeeded();
    syncFixturePositions();
    syncStageConfig();
    syncElements();
    syncCameraPreset();
    syncSelectionState();
}

// A rebuild is needed when the set of enabled fixtures changes or a known fixture gets another
// profile or mode. Going from {A, B} to {A} rebuilds; moving A does not and is left to
// syncFixturePositions. A new fixture has no earlier key, but the changed id set already covers
// it.
bool BabylonStageCoordinator::rebuildSceneIfNeeded() {
    std::set<std::string> ids;
    bool modeChanged = false;
    for (const auto* f : enabledFixtures()) {
        ids.insert(f->id);
        const auto last = lastModeKeys_.find(f->id);
        if (last != lastModeKeys_.end() && last->second != StagePageScript::modeKey(*f))
            modeChanged = true;
    }
    if (ids == lastFixtureIds_ && !modeChanged)
        return false;
    buildScene();
    return true;
}

void BabylonStageCoordinator::buildScene() {
    const std::string mode = parent_.cameraControlOnly ? "cameraOnly" : "full";
    static const ProfileMap noProfiles;
    // The slot table passed here is the one pushFrame hands to the frame packets, which ties the
    // frames to this scene.
    const WebSceneStatic scene =
        WebSceneStatic::build(parent_.layout, parent_.fixtures, parent_.profiles ? *parent_.profiles : noProfiles,
                              mode, parent_.enableDebugLabels, slotTable_);

    lastFixtureIds_.clear();
    lastModeKeys_.clear();
    for (const auto* f : enabledFixtures()) {
        lastFixtureIds_.insert(f->id);
        lastModeKeys_[f->id] = StagePageScript::modeKey(*f);
    }
    // The scene record is made from this same layout, so its configuration, elements and positions
    // count as sent.
    lastStageConfig_ = parent_.layout.stageConfig;
    lastElementsSignature_ = StagePageScript::elementsSignature(parent_.layout);
    lastPositions_.clear();
    for (const auto& f : parent_.fixtures)
        lastPositions_[f.id] = parent_.layout.position(f.id);

    if (auto json = encodeWebRecord(scene))
        evaluate(QStringLiteral("window.Velumbra.buildScene(") + utf8(*json) + QLatin1Char(')'));
    // A scene built anew draws nothing until a frame reaches it, and a still look sends none
    // by itself: the newest frame goes at once (the engine's, not the one the inputs carried
    // when they were made, which may predate a restored look).
    const auto* engine = subscribedEngine_.data();
    // The snapshot from the inputs serves when there is no engine or it has no frame yet.
    if (engine && engine->currentSnapshot())
        pushFrame(engine->currentSnapshot());
    else if (parent_.snapshot)
        pushFrame(parent_.snapshot);
    syncSelectionState();
    syncCameraPreset();
}

// Sends the changed positions of the enabled fixtures in one call. During a drag in the page it
// does nothing, as the application's position would pull the fixture back from under the pointer.
// The remembered positions stay untouched meanwhile, so the first update after the drag still
// finds the difference.
void BabylonStageCoordinator::syncFixturePositions() {
    if (jsDragInFlight_)
        return;
    Json updates = Json::array();
    for (const auto* f : enabledFixtures()) {
        const FixturePosition position = parent_.layout.position(f->id);
        const auto last = lastPositions_.find(f->id);
        if (last != lastPositions_.end() && last->second == position)
            continue;
        lastPositions_[f->id] = position;
        updates.push_back(Json(WebPositionUpdate::make(f->id, parent_.layout)));
    }
    if (updates.empty())
        return;
    // Encoding can throw; the exception is held here so that the remaining syncs of the update
    // still run.
    try {
        evaluate(QStringLiteral("window.Velumbra.updateFixturePositions(") + utf8(dumpJson(updates)) +
                 QLatin1Char(')'));
    } catch (const EncodeError&) {
    }
}

void BabylonStageCoordinator::syncStageConfig() {
    if (lastStageConfig_ && *lastStageConfig_ == parent_.layout.stageConfig)
        return;
    lastStageConfig_ = parent_.layout.stageConfig;
    if (auto json = encodeWebRecord(WebStageConfig(parent_.layout.stageConfig)))
        evaluate(QStringLiteral("window.Velumbra.setStageConfig(") + utf8(*json) + QLatin1Char(')'));
}

void BabylonStageCoordinator::syncElements() {
    std::string signature = StagePageScript::elementsSignature(parent_.layout);
    if (signature == lastElementsSignature_)
        return;
    lastElementsSignature_ = std::move(signature);
    // Any difference in the signature sends the descriptors of the whole element list, not just of
    // the element that changed.
    if (auto json = encodeWebRecord(WebElementDescriptor::descriptors(parent_.layout.stageElements)))
        evaluate(QStringLiteral("window.Velumbra.updateElements(") + utf8(*json) + QLatin1Char(')'));
}

void BabylonStageCoordinator::syncCameraPreset() {
    const CameraPreset preset = parent_.cameraPreset.value();
    if (lastCameraPreset_ == preset)
        return;
    lastCameraPreset_ = preset;
    evaluate(QStringLiteral("window.Velumbra.setCameraPreset('") +
             QString::fromLatin1(CameraPresets::scriptName(preset)) + QStringLiteral("')"));
}

// Sends the preset even if it equals the last one, so choosing it again can bring back a camera
// that has been moved since. Remembering it keeps the next update from repeating the call when the
// bound preset has the same value.
void BabylonStageCoordinator::goToCameraPreset(CameraPreset preset) {
    lastCameraPreset_ = preset;
    evaluate(QStringLiteral("window.Velumbra.setCameraPreset('") +
             QString::fromLatin1(CameraPresets::scriptName(preset)) + QStringLiteral("')"));
}

// A step is relative, so equal steps in a row must each be sent and there is nothing to compare
// with.
void BabylonStageCoordinator::stepCamera(OrbitKey key, double delta) {
    evaluate(QStringLiteral("window.Velumbra.stepCamera(%1, %2)").arg(int(key)).arg(delta));
}

void BabylonStageCoordinator::syncSelectionState() {
    // Each of the four id sets has its own remembered copy, so a change of hover sends the hover
    // call and leaves the selection calls out. The call text already contains the opening bracket.
    const auto sync = [this](const IdSet& current, IdSet& last, const char* call) {
        if (current == last)
            return;
        last = current;
        evaluate(QLatin1String(call) + idArray(current) + QLatin1Char(')'));
    };
    sync(parent_.selectedFixtureIds.value(), lastSelectedIds_, "window.Velumbra.setSelection(");
    sync(parent_.aiTargetedFixtureIds, lastAITargetedIds_, "window.Velumbra.setAITargeted(");
    sync(parent_.hoveredFixtureIds, lastHoveredIds_, "window.Velumbra.setHovered(");
    sync(parent_.selectedElementIds.value(), lastSelectedElementIds_, "window.Velumbra.setElementSelection(");
}

void BabylonStageCoordinator::pushFrame(const std::optional<VisualizationSnapshot>& snapshot) {
    if (!ready_ || !snapshot || !channel_)
        return;
    // While the page is still busy with a frame, the newest one waits in a single place. If frames
    // 1, 2 and 3 arrive during frame 0, then 1 and 2 are overwritten and 3 is sent next, so a slow
    // page skips frames instead of falling behind.
    if (isEvaluating_) {
        pendingSnapshot_ = snapshot;
        return;
    }
    const auto json = encodeWebRecord(WebFramePacket::build(*snapshot, slotTable_));
    if (!json)
        return;
    // Set after the encoding succeeded, because without a script no completion would come to clear
    // it, and before the call, because a channel that completes at once would otherwise leave it
    // set.
    isEvaluating_ = true;
    channel_->evaluate(QStringLiteral("window.Velumbra.pushFrame(") + utf8(*json) + QLatin1Char(')'),
                       [this, alive = std::weak_ptr<bool>(alive_)] {
                           if (auto a = alive.lock(); a && *a)
                               frameEvaluationFinished();
                       });
}

void BabylonStageCoordinator::frameEvaluationFinished() {
    // Must be cleared before the waiting frame is pushed, or pushFrame would put that frame back
    // in the waiting place and nothing would send it.
    isEvaluating_ = false;
    if (pendingSnapshot_) {
        auto next = std::move(pendingSnapshot_);
        // An optional that was moved from still counts as filled. Without the reset the emptied
        // frame would be taken for a waiting one and sent after this one.
        pendingSnapshot_.reset();
        pushFrame(next);
    }
}

// Follows one engine at a time: the old connections are cut first, and a null engine leaves the
// view without a source of frames.
void BabylonStageCoordinator::subscribeToSnapshots(VisualizationEngine* engine) {
    for (const auto& c : cancellables_)
        disconnect(c);
    cancellables_.clear();
    subscribedEngine_ = engine;
    if (!engine)
        return;
    // Delivery is queued, so the engine may be gone by the time it runs; the weak pointer is then
    // null and nothing is pushed.
    QPointer<VisualizationEngine> weak(engine);
    const auto deliver = [this, weak] {
        if (weak)
            pushFrame(weak->currentSnapshot());
    };
    // The snapshot is read on delivery, not when the signal is sent, so several queued signals
    // send the newest state and not old ones.
    cancellables_.push_back(
        connect(engine, &VisualizationEngine::currentSnapshotChanged, this, deliver, Qt::QueuedConnection));
    // One delivery without waiting for a change, since a still look may not signal any.
    QMetaObject::invokeMethod(this, deliver, Qt::QueuedConnection);
}

// Afterwards evaluate and pushFrame return without sending, so a late call from the owner has no
// effect on the page.
void BabylonStageCoordinator::teardown() {
    for (const auto& c : cancellables_)
        disconnect(c);
    cancellables_.clear();
    subscribedEngine_ = nullptr;
    channel_ = nullptr;
}

void BabylonStageCoordinator::receiveScriptMessage(const QJsonObject& body) {
    const QJsonValue event = body.value(QLatin1String("event"));
    if (!event.isString())
        return;
    // Queued so that a handler, which may call back into the page or change the application's
    // state, does not run inside the page's own message call. The type and body are copied for
    // that, and messages keep their order, so dragBegan is handled before the moves that follow
    // it.
    QMetaObject::invokeMethod(
        this, [this, type = event.toString(), body] { handleEvent(type, body); }, Qt::QueuedConnection);
}

// A message that lacks a required field, or has it with the wrong type, changes nothing; optional
// fields get a default.
void BabylonStageCoordinator::handleEvent(const QString& type, const QJsonObject& p) {
    const auto& in = parent_;
    if (type == u"viewReady") {
        // Has to be set before the scene is built, because pushFrame refuses frames until then and
        // the new scene would stay without one. A repeated viewReady builds the scene again
        // without any comparison.
        ready_ = true;
        buildScene();
        // A missing flag does not compare equal to false, so an explicit false is needed. The
        // exchange lets the signal go out once, even if the page reports again.
        if (boolValue(p, "webgl") == false && std::exchange(webGLAvailable_, false))
            Q_EMIT webGLUnavailable();
    } else if (type == u"fixtureSelected" || type == u"elementSelected") {
        const auto id = stringValue(p, "id");
        if (!id)
            return;
        const bool additive = boolValue(p, "additive").value_or(false);
        const bool fixture = type == u"fixtureSelected";
        const auto& callback = fixture ? in.onFixtureSelect : in.onElementSelect;
        // A callback takes over the selection entirely and the binding is left alone. Without one,
        // the set is changed here and written back as a whole.
        if (callback) {
            callback(id->toStdString(), additive);
        } else {
            const auto& binding = fixture ? in.selectedFixtureIds : in.selectedElementIds;
            IdSet set = binding.value();
            toggle(set, id->toStdString(), additive);
            binding.assign(set);
        }
    } else if (type == u"selectionCleared") {
        in.selectedFixtureIds.assign({});
        in.selectedElementIds.assign({});
    } else if (type == u"fixtureMoved") {
        const auto x = numberValue(p, "x"), y = numberValue(p, "y");
        const auto id = stringValue(p, "id");
        if (!x || !y || !id || !in.onPositionChange)
            return;
        // Values the page leaves out become rotation 0, tilt 0, 3 m and overhead; they are not
        // taken from the fixture's earlier position.
        FixturePosition position(*x, *y, numberValue(p, "rot").value_or(0), numberValue(p, "tilt").value_or(0),
                                 numberValue(p, "height").value_or(3.0), boolValue(p, "isOverhead").value_or(true));
        in.onPositionChange(id->toStdString(), position);
    } else if (type == u"fixtureMounted") {
        const auto fixtureId = stringValue(p, "fixtureId"), elementId = stringValue(p, "elementId");
        const auto offset = vectorValue(p, "localOffset");
        if (fixtureId && elementId && offset && in.onFixtureMount)
            in.onFixtureMount(fixtureId->toStdString(), elementId->toStdString(), *offset);
    } else if (type == u"fixtureDropped" || type == u"dropPreviewQuery") {
        const auto profileId = stringValue(p, "profileId");
        const auto x = numberValue(p, "x"), y = numberValue(p, "y");
        if (!profileId || !x || !y)
            return;
        if (type == u"fixtureDropped") {
            // The page names just the profile, so the name, category and last field of the drag
            // data are fillers and a receiver can rely on the profile id alone.
            if (in.onFixtureDrop)
                in.onFixtureDrop(FixtureDragData{profileId->toStdString(), "", FixtureCategory::other, 0},
                                 proposedPosition(*x, *y));
        } else if (in.onResolveDropPreview) {
            // The proposed place may be changed by the callback, for example moved to a nearby
            // spot, and the page is told the resulting x and y so that its preview shows them.
            const FixturePosition resolved = in.onResolveDropPreview(profileId->toStdString(), proposedPosition(*x, *y));
            evaluate(QStringLiteral("window.Velumbra.setDropPreviewResolved(") + StagePageScript::number(resolved.x) +
                     QLatin1Char(',') + StagePageScript::number(resolved.y) + QLatin1Char(')'));
        }
    } else if (type == u"elementDropped") {
        const auto typeName = stringValue(p, "type");
        const auto pos = vectorValue(p, "pos");
        if (!typeName || !pos)
            return;
        // A type name that matches no element type gives nothing, and the drop is ignored.
        const auto elementType = enumFromName<StageElementType>(typeName->toStdString());
        if (elementType && in.onElementDrop)
            in.onElementDrop(*elementType, *pos);
    } else if (type == u"elementMoved") {
        const auto id = stringValue(p, "id");
        const auto pos = vectorValue(p, "pos");
        if (!id || !pos)
            return;
        // The move is applied to a copy of the element from the current layout, so its size, name
        // and mounted fixtures are kept, and its rotation too if the message has none. An id that
        // is no longer in the layout, such as one deleted during the drag, is ignored.
        const auto it = in.layout.stageElements.find(id->toStdString());
        if (it == in.layout.stageElements.end() || !in.onElementPositionChange)
            return;
        StageElement element = it->second;
        element.position = *pos;
        if (const auto rotation = numberValue(p, "rotation"))
            element.rotation = float(*rotation);
        in.onElementPositionChange(element.id, element);
    } else if (type == u"dragBegan") {
        jsDragInFlight_ = true;
    } else if (type == u"dragEnded") {
        // Ending the drag sends nothing itself; positions that still differ go out with the next
        // update.
        jsDragInFlight_ = false;
    } else if (type == u"log" || type == u"error") {
        const QString message = stringValue(p, "msg").value_or(QString());
        // An error is logged here like a plain message and then also handed to the reporter.
        pageLog().info(QStringLiteral("[Babylon] ") + message);
        if (type == u"error" && errorReporter_)
            errorReporter_("Babylon: " + message.toStdString());
    }
    // "cameraChanged" and unknown events change nothing.
}

// The payload goes in as a quoted script string and not as script, so quotes or line breaks in it
// cannot end the call early.
void BabylonStageCoordinator::previewDrop(const QByteArray& payload, double x, double y) {
    const auto text = validUtf8(payload);
    if (!text)
        return;
    evaluate(QStringLiteral("window.Velumbra.dropPreviewAt(") + StagePageScript::number(x) + QLatin1Char(',') +
             StagePageScript::number(y) + QLatin1Char(',') + StagePageScript::stringLiteral(*text) + QLatin1Char(')'));
}

// True means that the payload was readable text and was passed on, not that anything was placed. A
// placement comes back later as a fixtureDropped or elementDropped message.
bool BabylonStageCoordinator::commitDrop(const QByteArray& payload, double x, double y) {
    const auto text = validUtf8(payload);
    if (!text)
        return false;
    evaluate(QStringLiteral("window.Velumbra.commitDropAt(") + StagePageScript::number(x) + QLatin1Char(',') +
             StagePageScript::number(y) + QLatin1Char(',') + StagePageScript::stringLiteral(*text) + QLatin1Char(')'));
    return true;
}

void BabylonStageCoordinator::clearDropPreview() {
    evaluate(QStringLiteral("window.Velumbra.clearDropPreview()"));
}

}  // namespace velumbra
