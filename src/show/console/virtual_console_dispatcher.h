#pragma once
// Turns a console interaction (a button fired, a slider moved, an XY pad dragged) into its
// effect on the live show. Stateless; failures come back as values and change nothing.
// Main thread only.

#include "show/console/virtual_console_context.h"
#include "show/console/virtual_console_layout.h"

#include <optional>
#include <string>
#include <variant>

namespace velumbra {

struct VCDispatchError {
    struct UnresolvedTarget {
        std::string target;
        bool operator==(const UnresolvedTarget&) const = default;
    };
    struct TypeMismatch {
        bool operator==(const TypeMismatch&) const = default;
    };
    std::variant<UnresolvedTarget, TypeMismatch> value;

    static VCDispatchError unresolvedTarget(std::string target) { return {UnresolvedTarget{std::move(target)}}; }
    static VCDispatchError typeMismatch() { return {TypeMismatch{}}; }

    std::string message() const;
    bool operator==(const VCDispatchError&) const = default;
};

// Success when no error is held.
struct VCDispatchResult {
    std::optional<VCDispatchError> error;

    static VCDispatchResult success() { return {}; }
    static VCDispatchResult failure(VCDispatchError e) { return {std::move(e)}; }
    bool ok() const { return !error.has_value(); }
    bool operator==(const VCDispatchResult&) const = default;
};

namespace VirtualConsoleDispatcher {

VCDispatchResult trigger(const VCWidget& widget, const VirtualConsoleContext& context);
VCDispatchResult runButtonAction(const VCButtonAction& action, const VirtualConsoleContext& context);
VCDispatchResult setSlider(const VCWidget& widget, double value, const VirtualConsoleContext& context);
VCDispatchResult setXY(const VCWidget& widget, double x, double y, const VirtualConsoleContext& context);

// 0.25 x 2^(4v) in single precision, v limited to 0...1 (NaN counts as 0).
float speedMultiplierForSlider(double value);

}  // namespace VirtualConsoleDispatcher

}  // namespace velumbra
