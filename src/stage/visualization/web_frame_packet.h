#pragma once
// The 3D view's per-snapshot record: parallel columns, one row per fixture of the last scene
// (named by its slot), with side tables only for the fixtures that need them. Write-only JSON.

#include "platform/json_coding.h"
#include "stage/visualization/visualization_snapshot.h"
#include "stage/visualization/web_scene_records.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

// 0xRRGGBB: red in the high byte.
inline std::int64_t packedColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return (std::int64_t(r) << 16) | (std::int64_t(g) << 8) | std::int64_t(b);
}

struct WebLaserColumn {
    std::int64_t s = 0;
    std::int64_t c = 0;
    std::int64_t p = 0;
    double rx = 0, ry = 0, sx = 0, sy = 0, ra = 0, rs = 0;
    bool spin = false;
    bool blank = false;
    double scan = 0;
    bool mx = false;
    bool my = false;
};

struct WebAtmoColumn {
    std::int64_t s = 0;
    double smoke = 0, haze = 0, flame = 0, fan = 0;
};

struct WebEffectColumn {
    std::int64_t s = 0;
    std::int64_t idx = 0;
    double spd = 0;
};

struct WebHeadColumn {
    std::int64_t hi = 0;
    std::int64_t col = 0;
    double intensity = 0;  // "int"
    double tilt = 0;
    double flame = 0;
    std::int64_t laserCol = 0;
    bool laserActive = false;
    std::int64_t laserPattern = 0;
};

struct WebFramePacket {
    enum FxBit : std::int64_t { fxEmitting = 1, fxStrobe = 2, fxLaser = 4, fxLed = 8, fxBlanking = 16 };

    double t = 0;
    std::array<double, 3> amb{};
    std::int64_t n = 0;
    std::vector<std::int64_t> id;
    std::vector<std::int64_t> col;
    std::vector<double> intensity;  // "int"
    std::vector<double> pan;
    std::vector<double> tilt;
    std::vector<double> beam;
    std::vector<std::int64_t> gobo;
    std::vector<double> strobeHz;
    std::vector<std::int64_t> fx;
    std::vector<WebLaserColumn> laser;
    std::vector<WebAtmoColumn> atmo;
    std::vector<WebEffectColumn> eff;
    std::map<std::string, std::vector<WebHeadColumn>> heads;  // slot as decimal text

    static WebFramePacket build(const VisualizationSnapshot& snapshot, const SlotTable& slotTable);
};

void to_json(Json& j, const WebLaserColumn& value);
void to_json(Json& j, const WebAtmoColumn& value);
void to_json(Json& j, const WebEffectColumn& value);
void to_json(Json& j, const WebHeadColumn& value);
// Empty side tables and an empty head map are left out.
void to_json(Json& j, const WebFramePacket& value);

}  // namespace velumbra
