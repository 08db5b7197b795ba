/*
 * Names, default shapes and queries for console widgets, and the JSON conversion of the whole
 * console document. Decoding runs from the document down through the layout to pages, widgets and
 * their actions, and an error at a lower level ends the whole read. The constructor adjusts widget
 * geometry, while decoding assigns the fields directly and so bypasses that adjustment. Queries
 * work on the layout's two plain vectors, and widgets refer to their page by id.
 */
#include "show/console/virtual_console_layout.h"

#include <algorithm>

namespace velumbra {

std::string displayName(VCSliderTarget target) {
    return target == VCSliderTarget::masterIntensity ? "Master Intensity" : "Scene Speed";
}

// std::visit needs an overload for each alternative, so a new button action does not compile until
// it is named here.
std::string VCButtonAction::displayName() const {
    struct {
        std::string operator()(const ActivateScene&) const { return "Activate Scene"; }
        std::string operator()(const CueGo&) const { return "Cue GO"; }
        std::string operator()(const CueBack&) const { return "Cue BACK"; }
        std::string operator()(const ToggleBlackout&) const { return "Blackout"; }
    } name;
    return std::visit(name, value);
}

// These words equal the case names in the JSON functions below but are spelled out separately, so
// a rename has to touch both.
std::string VCButtonAction::kindName() const {
    struct {
        std::string operator()(const ActivateScene&) const { return "activateScene"; }
        std::string operator()(const CueGo&) const { return "cueGo"; }
        std::string operator()(const CueBack&) const { return "cueBack"; }
        std::string operator()(const ToggleBlackout&) const { return "toggleBlackout"; }
    } name;
    return std::visit(name, value);
}

std::string displayName(VCWidgetType type) {
    switch (type) {
    case VCWidgetType::button: return "Button";
    case VCWidgetType::slider: return "Slider";
    case VCWidgetType::xyPad: return "XY Pad";
    }
    // Reached only by a value outside the enumerators, for example one made by a cast.
    return {};
}

std::string symbolName(VCWidgetType type) {
    switch (type) {
    case VCWidgetType::button: return "rectangle.fill";
    case VCWidgetType::slider: return "slider.vertical.3";
    case VCWidgetType::xyPad: return "dot.squareshape.split.2x2";
    }
    return {};
}

std::pair<std::int64_t, std::int64_t> defaultSize(VCWidgetType type) {
    switch (type) {
    case VCWidgetType::button: return {2, 1};
    case VCWidgetType::slider: return {2, 3};
    case VCWidgetType::xyPad: return {3, 3};
    }
    return {1, 1};
}

VCWidgetAction defaultAction(VCWidgetType type) {
    switch (type) {
    case VCWidgetType::button: return VCWidgetAction::button(VCButtonAction::toggleBlackout());
    case VCWidgetType::slider: return VCWidgetAction::slider(VCSliderTarget::masterIntensity);
    case VCWidgetType::xyPad: return VCWidgetAction::xyPad(VCXYTarget{""});
    }
    // A value-initialised action holds the first alternative of each variant, which is an
    // activateScene button and not the blackout toggle.
    return {};
}

// Limits apply at the low end only, because the page is known here just by its id and not by its
// columns and rows. An x of -1 becomes 0 and a w of 0 becomes 1. std::max is given its type since
// a plain 0 is an int and deduction would fail.
VCWidget::VCWidget(QUuid id_, QUuid pageId_, VCWidgetType type_, VCWidgetAction action_, std::int64_t x_,
                   std::int64_t y_, std::int64_t w_, std::int64_t h_, std::optional<std::string> label_,
                   std::optional<std::string> tintHex_)
    : id(id_),
      pageId(pageId_),
      type(type_),
      action(std::move(action_)),
      x(std::max<std::int64_t>(0, x_)),
      y(std::max<std::int64_t>(0, y_)),
      w(std::max<std::int64_t>(1, w_)),
      h(std::max<std::int64_t>(1, h_)),
      label(std::move(label_)),
      tintHex(std::move(tintHex_)) {}

// Skipping an equal id lets a moved copy of a widget be tested against the layout that still holds
// its old position.
bool VCWidget::overlaps(const VCWidget& other) const {
    if (pageId != other.pageId || id == other.id)
        return false;
    // Strict comparisons let neighbours touch: x 0 with w 2 against x 2 fails on 2 < 0 + 2, while
    // against x 1 the columns intersect.
    return x < other.x + other.w && other.x < x + w && y < other.y + other.h && other.y < y + h;
}

VirtualConsoleLayout VirtualConsoleLayout::makeDefault() {
    return VirtualConsoleLayout{{VCPage::makeNewLayoutPage()}, {}};
}

// Linear search that gives the first match, or null when the id is absent. The pointer refers into
// widgets, so adding or removing widgets can invalidate it.
const VCWidget* VirtualConsoleLayout::widget(const QUuid& id) const {
    auto it = std::find_if(widgets.begin(), widgets.end(), [&](const VCWidget& w) { return w.id == id; });
    return it == widgets.end() ? nullptr : &*it;
}

// Returns copies in stored order; changing them does not change the layout.
std::vector<VCWidget> VirtualConsoleLayout::widgetsOnPage(const QUuid& pageId) const {
    std::vector<VCWidget> result;
    std::copy_if(widgets.begin(), widgets.end(), std::back_inserter(result),
                 [&](const VCWidget& w) { return w.pageId == pageId; });
    return result;
}

// Returns by value because the fallback page is not an element of pages.
VCPage VirtualConsoleLayout::firstPage() const {
    if (pages.empty())
        return VCPage::defaultPage();
    // min_element keeps the first of equal keys, as a stable sort would.
    return *std::min_element(pages.begin(), pages.end(),
                             [](const VCPage& a, const VCPage& b) { return a.sortOrder < b.sortOrder; });
}

// ---------------------------------------------------------------------------------------
// JSON

void to_json(Json& j, const VCButtonAction& action) {
    // The case name is the single key and its fields are the body, as in {"activateScene": {"id":
    // "scene-a"}}; a case without fields gets an empty body, as in {"cueGo": {}}.
    struct {
        Json operator()(const VCButtonAction::ActivateScene& a) const {
            return encodeCaseFields("activateScene", Json{{"id", a.id}});
        }
        Json operator()(const VCButtonAction::CueGo&) const { return encodeCaseFields("cueGo"); }
        Json operator()(const VCButtonAction::CueBack&) const { return encodeCaseFields("cueBack"); }
        Json operator()(const VCButtonAction::ToggleBlackout&) const { return encodeCaseFields("toggleBlackout"); }
    } encode;
    j = std::visit(encode, action.value);
}

void from_json(const Json& j, VCButtonAction& action) {
    // Only the listed names come back, so the last else below can mean toggleBlackout alone. A new
    // case needs both an entry here and its own branch, or it would be read as a blackout toggle.
    const auto c = decodeCaseAmong(j, "VCButtonAction", {"activateScene", "cueGo", "cueBack", "toggleBlackout"});
    if (c.name == "activateScene")
        action = VCButtonAction::activateScene(requireField<std::string>(*c.body, "id"));
    else if (c.name == "cueGo")
        action = VCButtonAction::cueGo();
    else if (c.name == "cueBack")
        action = VCButtonAction::cueBack();
    else
        action = VCButtonAction::toggleBlackout();
}

void to_json(Json& j, const VCXYTarget& target) {
    j = encodeCaseFields("fixtureGroup", Json{{"id", target.fixtureGroupId}});
}

void from_json(const Json& j, VCXYTarget& target) {
    const auto c = decodeCaseAmong(j, "VCXYTarget", {"fixtureGroup"});
    target.fixtureGroupId = requireField<std::string>(*c.body, "id");
}

// Unlike the button cases, the payload here sits under "_0", as in {"slider": {"_0":
// "sceneSpeed"}}. Once button and slider are ruled out the variant holds an XY target, so the last
// branch dereferences without a check.
void to_json(Json& j, const VCWidgetAction& action) {
    if (const auto* button = action.buttonAction())
        j = encodeCase("button", Json(*button));
    else if (const auto* slider = action.sliderTarget())
        j = encodeCase("slider", Json(*slider));
    else
        j = encodeCase("xyPad", Json(*action.xyTarget()));
}

void from_json(const Json& j, VCWidgetAction& action) {
    const auto c = decodeCaseAmong(j, "VCWidgetAction", {"button", "slider", "xyPad"});
    const Json& payload = c.payload();
    if (c.name == "button")
        action = VCWidgetAction::button(payload.get<VCButtonAction>());
    else if (c.name == "slider")
        action = VCWidgetAction::slider(payload.get<VCSliderTarget>());
    else
        action = VCWidgetAction::xyPad(payload.get<VCXYTarget>());
}

void to_json(Json& j, const VCWidget& widget) {
    j = Json::object();
    j["id"] = consoleUUIDText(widget.id);
    j["pageId"] = consoleUUIDText(widget.pageId);
    j["type"] = widget.type;
    j["action"] = widget.action;
    j["x"] = widget.x;
    j["y"] = widget.y;
    j["w"] = widget.w;
    j["h"] = widget.h;
    // An unset optional leaves its key out and does not write null.
    putOptional(j, "label", widget.label);
    putOptional(j, "tintHex", widget.tintHex);
}

void from_json(const Json& j, VCWidget& widget) {
    // Reading does not clamp: a stored widget keeps its geometry.
    widget.id = requireConsoleUUID(j, "id");
    widget.pageId = requireConsoleUUID(j, "pageId");
    widget.type = requireField<VCWidgetType>(j, "type");
    auto action = j.find("action");
    // Only an absent key is reported here; a null value goes on to the action decoder.
    if (action == j.end())
        throw DecodeError("Field \"action\" is missing");
    widget.action = action->get<VCWidgetAction>();
    widget.x = requireField<std::int64_t>(j, "x");
    widget.y = requireField<std::int64_t>(j, "y");
    widget.w = requireField<std::int64_t>(j, "w");
    widget.h = requireField<std::int64_t>(j, "h");
    widget.label = optionalField<std::string>(j, "label");
    widget.tintHex = optionalField<std::string>(j, "tintHex");
}

void to_json(Json& j, const VirtualConsoleLayout& layout) {
    j = Json::object();
    // Both arrays are created before the loops so that an empty list is still written as [].
    j["pages"] = Json::array();
    for (const auto& page : layout.pages)
        j["pages"].push_back(page);
    j["widgets"] = Json::array();
    for (const auto& widget : layout.widgets)
        j["widgets"].push_back(widget);
}

void from_json(const Json& j, VirtualConsoleLayout& layout) {
    // Needed because find on a non-object just returns end, and a string or number would then read
    // as an empty console.
    if (!j.is_object())
        throw DecodeError("Expected an object for VirtualConsoleLayout");
    // readArray appends, so entries already in the target would otherwise survive next to the
    // decoded ones.
    layout.pages.clear();
    layout.widgets.clear();
    // A missing or null key leaves the list empty, while another non-array value throws. The
    // element type is taken from the target vector, so one lambda serves pages and widgets and
    // keeps their order.
    auto readArray = [&](const char* key, auto& out) {
        auto it = j.find(key);
        if (it == j.end() || it->is_null())
            return;
        if (!it->is_array())
            throw DecodeError(std::string("Field \"") + key + "\": expected an array");
        for (const auto& element : *it)
            out.push_back(element.get<typename std::decay_t<decltype(out)>::value_type>());
    };
    readArray("pages", layout.pages);
    readArray("widgets", layout.widgets);
    // A decoded console always has a page.
    if (layout.pages.empty())
        layout.pages.push_back(VCPage::defaultPage());
}

void to_json(Json& j, const VirtualConsoleDocument& document) {
    j = Json::object();
    j["layout"] = document.layout;
    j["updatedAt"] = document.updatedAt;
    putOptional(j, "updatedBy", document.updatedBy);
}

void from_json(const Json& j, VirtualConsoleDocument& document) {
    // A non-object and a missing key end in the same error. A null layout is found here and then
    // rejected by the layout decoder.
    auto layout = j.is_object() ? j.find("layout") : j.end();
    if (!j.is_object() || layout == j.end())
        throw DecodeError("Field \"layout\" is missing");
    document.layout = layout->get<VirtualConsoleLayout>();
    document.updatedAt = requireField<Timestamp>(j, "updatedAt");
    document.updatedBy = optionalField<std::string>(j, "updatedBy");
}

}  // namespace velumbra
