/*
 * Flattens a visualization snapshot into parallel columns for the 3D page, then converts them to
 * JSON. The slot table drives the build: it decides which fixtures may get a row, in which order
 * and under which number, while the snapshot supplies the values. Side tables refer back to a
 * fixture by slot. Non-finite numbers pass through the build unnoticed and are caught only during
 * JSON conversion, where a single one costs the whole packet. The table must belong to the scene
 * the page holds, or rows would name other fixtures.
 */
#include "stage/visualization/web_frame_packet.h"

#include "platform/format.h"

namespace velumbra {

// Each pass either skips before the first push or appends one value to all nine main columns, so
// an index means the same fixture in each of them. A new column needs its push on that same
// unconditional path. Rows follow the table's key order, not slot order: bar 7, haze 1, laser 4,
// par 0 gives id [7,1,4,0].
WebFramePacket WebFramePacket::build(const VisualizationSnapshot& snapshot, const SlotTable& slotTable) {
    WebFramePacket p;
    const std::size_t capacity = slotTable.size();
    for (auto* column : {&p.id, &p.col, &p.gobo, &p.fx})
        column->reserve(capacity);
    // A separate loop, because a braced list of pointers must have one element type and these
    // columns hold doubles.
    for (auto* column : {&p.intensity, &p.pan, &p.tilt, &p.beam, &p.strobeHz})
        column->reserve(capacity);

    for (const auto& [fixtureId, slot] : slotTable) {
        const auto* s = snapshot.state(fixtureId);
        if (!s)
            continue;
        p.id.push_back(slot);
        p.col.push_back(packedColor(s->colorR, s->colorG, s->colorB));
        p.intensity.push_back(double(s->intensity));
        p.pan.push_back(s->panAngle);
        p.tilt.push_back(s->tiltAngle);
        p.beam.push_back(s->beamAngle);
        p.gobo.push_back(s->goboIndex);
        p.strobeHz.push_back(double(s->strobeFrequency));
        // The flags add up: a laser that is emitting (1), active (4) and blanking (16) sends 21.
        std::int64_t bits = 0;
        if (s->isEmitting())
            bits |= fxEmitting;
        if (s->strobeActive)
            bits |= fxStrobe;
        if (s->laserActive)
            bits |= fxLaser;
        if (s->ledActive)
            bits |= fxLed;
        if (s->laserBlanking)
            bits |= fxBlanking;
        p.fx.push_back(bits);

        switch (s->category) {
        // The row is filled by position, so its order must match the WebLaserColumn fields; two
        // swapped doubles would still compile.
        case FixtureCategory::laser:
            // The page draws a laser's lines wherever its colour is not black: a laser the
            // derivation finds dark (blacked out, beams off) goes out black.
            p.laser.push_back({slot, s->laserActive ? packedColor(s->laserR, s->laserG, s->laserB) : 0, s->laserPattern,
                               s->laserXPosition, s->laserYPosition, double(s->laserSizeX), double(s->laserSizeY),
                               double(s->laserRotationAngle), double(s->laserRotationSpeed), s->laserRotationIsSpin,
                               s->laserBlanking, double(s->laserScanSpeed), s->laserMirrorX, s->laserMirrorY});
            break;
        case FixtureCategory::smokeMachine:
        case FixtureCategory::hazeMachine:
        case FixtureCategory::flameThrower:
            p.atmo.push_back({slot, double(s->smokeOutput), double(s->hazeOutput), double(s->flameOutput),
                              double(s->fanOutput)});
            break;
        default:
            break;
        }
        // Index zero or below means no row, so the page sees only fixtures with an effect
        // selected.
        if (s->builtInEffectIndex > 0)
            p.eff.push_back({slot, s->builtInEffectIndex, double(s->builtInEffectSpeed)});
        if (s->headStates && !s->headStates->empty()) {
            auto& columns = p.heads[fmt::format("{}", slot)];
            // Should two table entries share a slot, the later fixture's heads replace the earlier
            // ones instead of joining them.
            columns.clear();
            columns.reserve(s->headStates->size());
            for (const auto& h : *s->headStates)
                columns.push_back({h.headIndex, packedColor(h.colorR, h.colorG, h.colorB), double(h.intensity),
                                   h.tiltAngle, double(h.flameOutput), packedColor(h.laserR, h.laserG, h.laserB),
                                   h.laserActive, h.laserPattern});
        }
    }
    p.t = snapshot.timestamp;
    p.amb = {double(snapshot.ambientHaze), double(snapshot.ambientSmoke), double(snapshot.ambientFlame)};
    // Counts rows written, not table entries: five slots with one lacking a state give 4.
    p.n = static_cast<std::int64_t>(p.id.size());
    return p;
}

// ---------------------------------------------------------------------------------------
// JSON

namespace {

double frameNum(double value, const char* what) { return finiteForJson(value, what); }

// Starting from an explicit array makes an empty column come out as [] and not null. The reserve
// goes through the underlying vector because Json has no reserve of its own.
Json numbers(const std::vector<double>& values, const char* what) {
    Json array = Json::array();
    array.get_ref<Json::array_t&>().reserve(values.size());
    for (const double v : values)
        array.push_back(frameNum(v, what));
    return array;
}

}  // namespace

void to_json(Json& j, const WebLaserColumn& v) {
    j = Json{{"s", v.s},
             {"c", v.c},
             {"p", v.p},
             {"rx", frameNum(v.rx, "rx")},
             {"ry", frameNum(v.ry, "ry")},
             {"sx", frameNum(v.sx, "sx")},
             {"sy", frameNum(v.sy, "sy")},
             {"ra", frameNum(v.ra, "ra")},
             {"rs", frameNum(v.rs, "rs")},
             {"spin", v.spin},
             {"blank", v.blank},
             {"scan", frameNum(v.scan, "scan")},
             {"mx", v.mx},
             {"my", v.my}};
}

void to_json(Json& j, const WebAtmoColumn& v) {
    j = Json{{"s", v.s},
             {"smoke", frameNum(v.smoke, "smoke")},
             {"haze", frameNum(v.haze, "haze")},
             {"flame", frameNum(v.flame, "flame")},
             {"fan", frameNum(v.fan, "fan")}};
}

void to_json(Json& j, const WebEffectColumn& v) { j = Json{{"s", v.s}, {"idx", v.idx}, {"spd", frameNum(v.spd, "spd")}}; }

void to_json(Json& j, const WebHeadColumn& v) {
    j = Json{{"hi", v.hi},
             {"col", v.col},
             {"int", frameNum(v.intensity, "int")},
             {"tilt", frameNum(v.tilt, "tilt")},
             {"flame", frameNum(v.flame, "flame")},
             {"laserCol", v.laserCol},
             {"laserActive", v.laserActive},
             {"laserPattern", v.laserPattern}};
}

void to_json(Json& j, const WebFramePacket& v) {
    j = Json::object();
    j["t"] = frameNum(v.t, "t");
    // Three plain numbers in braces become a JSON array, not an object.
    j["amb"] = {frameNum(v.amb[0], "amb"), frameNum(v.amb[1], "amb"), frameNum(v.amb[2], "amb")};
    j["n"] = v.n;
    j["id"] = v.id;
    j["col"] = v.col;
    j["int"] = numbers(v.intensity, "int");
    j["pan"] = numbers(v.pan, "pan");
    j["tilt"] = numbers(v.tilt, "tilt");
    j["beam"] = numbers(v.beam, "beam");
    j["gobo"] = v.gobo;
    j["strobeHz"] = numbers(v.strobeHz, "strobeHz");
    j["fx"] = v.fx;
    if (!v.laser.empty())
        j["laser"] = v.laser;
    if (!v.atmo.empty())
        j["atmo"] = v.atmo;
    if (!v.eff.empty())
        j["eff"] = v.eff;
    if (!v.heads.empty())
        j["heads"] = v.heads;
}

}  // namespace velumbra
