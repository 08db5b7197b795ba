#pragma once
// The authored instruction texts of the assistant's system prompt: a JSON resource
// (":/prompts/<name>.json") mapping section keys to texts, with a version. Loaded once per
// process; a missing or undecodable file gives the built-in fallback, which the chat client
// refuses to send with. Main thread only (the cache has no lock).

#include <map>
#include <optional>
#include <string>

namespace velumbra {

struct PromptTemplateMetadata {
    std::string description;
    std::optional<std::string> changelog;

    bool operator==(const PromptTemplateMetadata&) const = default;
};

struct PromptTemplate {
    std::string version;
    std::map<std::string, std::string> sections;
    PromptTemplateMetadata metadata;

    // The text under the key, or `fallback` when the key is absent (an empty text stays empty).
    std::string section(const std::string& key, const std::string& fallback = {}) const;
    // The section with every "{{name}}" of the variables replaced literally; unknown
    // placeholders stay as written.
    std::string render(const std::string& key, const std::map<std::string, std::string>& variables,
                       const std::string& fallback = {}) const;

    bool operator==(const PromptTemplate&) const = default;
};

// Strict: "version", "sections" (strings only) and "metadata" with "description" are required;
// other keys are ignored. Throws DecodeError.
PromptTemplate decodePromptTemplate(const std::string& jsonText);
// The same keys; "changelog" only when present.
std::string encodePromptTemplate(const PromptTemplate& promptTemplate);

namespace PromptTemplateLoader {

inline constexpr const char* kFallbackVersion = "0.0.0-fallback";
inline constexpr const char* kCurrentTemplateName = "scene-chat-v2";

// Version "0.0.0-fallback", no sections.
const PromptTemplate& fallback();
// The resource of that name (without ".json"), or the fallback; never fails, logs either way.
PromptTemplate load(const std::string& name);
// Loaded on first use and kept for the process.
const PromptTemplate& currentTemplate();
// The current template's version is the fallback's.
bool isFallback();
// Tests: forget the cached template; the next use loads `name`.
void resetForTesting(const std::string& name = kCurrentTemplateName);
// Tests: make this the current template until the next reset.
void setCurrentForTesting(PromptTemplate promptTemplate);

}  // namespace PromptTemplateLoader

}  // namespace velumbra
