#pragma once
// A minimal publish-subscribe subject for the output thread: send() takes the handler list
// under its own short lock (a reference-count increment, no allocation) and calls the
// handlers with no lock held. Handlers run on the sender's thread; UI subscribers move
// delivery to the main thread themselves.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace velumbra {

// Cancels its subscription when destroyed or when cancel() is called.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel() {
        if (auto c = std::exchange(cancel_, {}))
            c();
    }

private:
    std::function<void()> cancel_;
};

template <typename T>
class Subject {
public:
    using Handler = std::function<void(const T&)>;

    Subject() : state_(std::make_shared<State>()) {}
    Subject(const Subject&) = delete;
    Subject& operator=(const Subject&) = delete;

    [[nodiscard]] Subscription subscribe(Handler handler) {
        std::lock_guard guard(state_->mutex);
        const int id = ++state_->nextId;
        auto next = std::make_shared<List>(*state_->handlers);
        next->emplace_back(id, std::move(handler));
        state_->handlers = std::move(next);
        return Subscription([weak = std::weak_ptr<State>(state_), id] {
            if (auto state = weak.lock()) {
                std::shared_ptr<const List> old;
                std::lock_guard guard(state->mutex);
                auto next = std::make_shared<List>();
                for (const auto& entry : *state->handlers)
                    if (entry.first != id)
                        next->push_back(entry);
                old = std::exchange(state->handlers, std::move(next));
            }
        });
    }

    void send(const T& value) const {
        std::shared_ptr<const List> handlers;
        {
            std::lock_guard guard(state_->mutex);
            handlers = state_->handlers;
        }
        for (const auto& entry : *handlers)
            entry.second(value);
    }

private:
    using List = std::vector<std::pair<int, Handler>>;
    struct State {
        std::mutex mutex;
        int nextId = 0;
        std::shared_ptr<const List> handlers = std::make_shared<const List>();
    };
    std::shared_ptr<State> state_;
};

}  // namespace velumbra
