#pragma once
// Where a managed deployment could supply the OpenAI key. The default never supplies one.

#include <optional>
#include <string>

namespace velumbra {

class ManagedKeyProvider {
public:
    virtual ~ManagedKeyProvider() = default;
    virtual std::optional<std::string> managedOpenAIKey() const = 0;
};

class NoOpManagedKeyProvider final : public ManagedKeyProvider {
public:
    std::optional<std::string> managedOpenAIKey() const override { return std::nullopt; }
};

}  // namespace velumbra
