#pragma once
// The virtual console of a show as plain values: widgets on pages of a cell grid, what each
// widget does, and the one stored format of a console (the console document).

#include "model/vc_page.h"
#include "platform/document_value.h"
#include "platform/json_coding.h"

#include <QUuid>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velumbra {

namespace VCGrid {
inline constexpr std::int64_t defaultColumns = 12;
inline constexpr std::int64_t defaultRows = 8;
inline constexpr std::int64_t maxColumns = 32;
inline constexpr std::int64_t maxRows = 24;
}  // namespace VCGrid

enum class VCWidgetType { button, slider, xyPad };
VELUMBRA_JSON_ENUM(VCWidgetType, {{VCWidgetType::button, "button"},
                                  {VCWidgetType::slider, "slider"},
                                  {VCWidgetType::xyPad, "xyPad"}})

enum class VCSliderTarget { masterIntensity, sceneSpeed };
VELUMBRA_JSON_ENUM(VCSliderTarget, {{VCSliderTarget::masterIntensity, "masterIntensity"},
                                    {VCSliderTarget::sceneSpeed, "sceneSpeed"}})

std::string displayName(VCSliderTarget target);

struct VCButtonAction {
    struct ActivateScene {
        std::string id;
        bool operator==(const ActivateScene&) const = default;
    };
    struct CueGo {
        bool operator==(const CueGo&) const = default;
    };
    struct CueBack {
        bool operator==(const CueBack&) const = default;
    };
    struct ToggleBlackout {
        bool operator==(const ToggleBlackout&) const = default;
    };
    std::variant<ActivateScene, CueGo, CueBack, ToggleBlackout> value;

    static VCButtonAction activateScene(std::string id) { return {ActivateScene{std::move(id)}}; }
    static VCButtonAction cueGo() { return {CueGo{}}; }
    static VCButtonAction cueBack() { return {CueBack{}}; }
    static VCButtonAction toggleBlackout() { return {ToggleBlackout{}}; }

    std::string displayName() const;
    std::string kindName() const;
    bool operator==(const VCButtonAction&) const = default;
};

// What an XY pad drives: the pan and tilt of one fixture group.
struct VCXYTarget {
    std::string fixtureGroupId;
    bool operator==(const VCXYTarget&) const = default;
};

struct VCWidgetAction {
    std::variant<VCButtonAction, VCSliderTarget, VCXYTarget> value;

    static VCWidgetAction button(VCButtonAction action) { return {std::move(action)}; }
    static VCWidgetAction slider(VCSliderTarget target) { return {target}; }
    static VCWidgetAction xyPad(VCXYTarget target) { return {std::move(target)}; }

    const VCButtonAction* buttonAction() const { return std::get_if<VCButtonAction>(&value); }
    const VCSliderTarget* sliderTarget() const { return std::get_if<VCSliderTarget>(&value); }
    const VCXYTarget* xyTarget() const { return std::get_if<VCXYTarget>(&value); }
    bool operator==(const VCWidgetAction&) const = default;
};

std::string displayName(VCWidgetType type);
std::string symbolName(VCWidgetType type);
// Width and height in cells.
std::pair<std::int64_t, std::int64_t> defaultSize(VCWidgetType type);
VCWidgetAction defaultAction(VCWidgetType type);

struct VCWidget {
    QUuid id;
    QUuid pageId;
    VCWidgetType type = VCWidgetType::button;
    VCWidgetAction action = VCWidgetAction::button(VCButtonAction::toggleBlackout());
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t w = 1;
    std::int64_t h = 1;
    std::optional<std::string> label;
    std::optional<std::string> tintHex;

    VCWidget() = default;
    // Raises x and y to at least 0 and w and h to at least 1.
    VCWidget(QUuid id, QUuid pageId, VCWidgetType type, VCWidgetAction action, std::int64_t x, std::int64_t y,
             std::int64_t w, std::int64_t h, std::optional<std::string> label = std::nullopt,
             std::optional<std::string> tintHex = std::nullopt);

    // Same page, another id, and the half-open cell rectangles intersect.
    bool overlaps(const VCWidget& other) const;
    bool operator==(const VCWidget&) const = default;
};

struct VirtualConsoleLayout {
    std::vector<VCPage> pages;
    std::vector<VCWidget> widgets;

    // One page "Page 1" of 12 x 8 with a new random id, no widgets.
    static VirtualConsoleLayout makeDefault();

    const VCWidget* widget(const QUuid& id) const;
    std::vector<VCWidget> widgetsOnPage(const QUuid& pageId) const;
    // The lowest sortOrder, first among equals; the built-in default page when there are none.
    VCPage firstPage() const;
    bool operator==(const VirtualConsoleLayout&) const = default;
};

struct VirtualConsoleDocument {
    VirtualConsoleLayout layout;
    Timestamp updatedAt;
    std::optional<std::string> updatedBy;
    bool operator==(const VirtualConsoleDocument&) const = default;
};

void to_json(Json& j, const VCButtonAction& action);
void from_json(const Json& j, VCButtonAction& action);
void to_json(Json& j, const VCXYTarget& target);
void from_json(const Json& j, VCXYTarget& target);
void to_json(Json& j, const VCWidgetAction& action);
void from_json(const Json& j, VCWidgetAction& action);
void to_json(Json& j, const VCWidget& widget);
void from_json(const Json& j, VCWidget& widget);
void to_json(Json& j, const VirtualConsoleLayout& layout);
void from_json(const Json& j, VirtualConsoleLayout& layout);
void to_json(Json& j, const VirtualConsoleDocument& document);
void from_json(const Json& j, VirtualConsoleDocument& document);

}  // namespace velumbra
