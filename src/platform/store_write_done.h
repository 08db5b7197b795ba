#pragma once
// How a store's write ends for its caller: with the text the store set in its `lastError` for
// this write, or none on success. Callers that only wait for the end may pass a callable that
// takes nothing.

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace velumbra {

class StoreWriteDone {
public:
    using Error = std::optional<std::string>;

    StoreWriteDone() = default;
    StoreWriteDone(std::nullptr_t) {}
    // (Written without concepts: Qt's moc reads this header and cannot parse them.)
    template <typename F, std::enable_if_t<std::is_invocable_v<F&, Error>, int> = 0>
    StoreWriteDone(F f) : run_(std::move(f)) {}
    template <typename F, std::enable_if_t<std::is_invocable_v<F&> && !std::is_invocable_v<F&, Error>, int> = 0>
    StoreWriteDone(F f) : run_([f = std::move(f)](Error) mutable { f(); }) {}

    explicit operator bool() const { return bool(run_); }
    void operator()(Error error) const {
        if (run_)
            run_(std::move(error));
    }

private:
    std::function<void(Error)> run_;
};

}  // namespace velumbra
