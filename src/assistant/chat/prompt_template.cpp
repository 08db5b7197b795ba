/*
 * Turns JSON prompt templates from the application's Qt resources into named text sections and
 * fills in their placeholders. The first request for the current template loads it into a
 * process-wide cache, where it stays until a test replaces or resets it. A template that cannot be
 * opened or decoded gives way to a built-in one without sections, so lookups then return the
 * fallback text their callers pass.
 */
#include "assistant/chat/prompt_template.h"

#include "platform/json_coding.h"
#include "platform/log.h"

#include <QFile>

#include <fmt/format.h>

namespace velumbra {

namespace {

const Logger& promptTemplateLog() {
    static const Logger logger("com.velumbra", "PromptTemplate");
    return logger;
}

struct PromptTemplateCache {
    std::optional<PromptTemplate> current;
    std::string name = PromptTemplateLoader::kCurrentTemplateName;
};

PromptTemplateCache& promptTemplateCache() {
    static PromptTemplateCache cache;
    return cache;
}

}  // namespace

// Only a missing key gives the fallback; a section that is present but empty is returned empty.
std::string PromptTemplate::section(const std::string& key, const std::string& fallback) const {
    const auto it = sections.find(key);
    return it == sections.end() ? fallback : it->second;
}

// Variables are applied in ascending name order, one pass each. An inserted value is not searched
// again for its own placeholder, so the loop ends even if it contains it, but placeholders of
// later names inside it are filled. Those without a variable stay as they are.
std::string PromptTemplate::render(const std::string& key, const std::map<std::string, std::string>& variables,
                                   const std::string& fallback) const {
    std::string text = section(key, fallback);
    for (const auto& [name, value] : variables) {
        const std::string placeholder = "{{" + name + "}}";
        std::string out;
        std::size_t from = 0;
        for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, from)) {
            // For "Hi {{n}}!" the match is at 3: "Hi " and the value are copied, and the search
            // resumes at 8, leaving "!" for the final append.
            out.append(text, from, at - from);
            out += value;
            from = at + placeholder.size();
        }
        out.append(text, from, std::string::npos);
        text = std::move(out);
    }
    return text;
}

// Throws when a required field is missing or has the wrong type; only the changelog may be absent.
PromptTemplate decodePromptTemplate(const std::string& jsonText) {
    const Json json = parseJson(jsonText);
    PromptTemplate result;
    result.version = requireField<std::string>(json, "version");
    const Json sections = requireField<Json>(json, "sections");
    if (!sections.is_object())
        throw DecodeError("Field \"sections\": expected an object");
    for (auto it = sections.begin(); it != sections.end(); ++it)
        result.sections.emplace(it.key(), decodeValue<std::string>(it.value(), "Section \"" + it.key() + "\""));
    const Json metadata = requireField<Json>(json, "metadata");
    if (!metadata.is_object())
        throw DecodeError("Field \"metadata\": expected an object");
    result.metadata.description = requireField<std::string>(metadata, "description");
    result.metadata.changelog = optionalField<std::string>(metadata, "changelog");
    return result;
}

std::string encodePromptTemplate(const PromptTemplate& promptTemplate) {
    Json metadata{{"description", promptTemplate.metadata.description}};
    putOptional(metadata, "changelog", promptTemplate.metadata.changelog);
    // Starts as an object so that a template without sections is written as {} and not null, which
    // decoding would reject.
    Json sections = Json::object();
    for (const auto& [key, text] : promptTemplate.sections)
        sections[key] = text;
    return dumpJson(Json{{"version", promptTemplate.version}, {"sections", sections}, {"metadata", metadata}});
}

namespace PromptTemplateLoader {

const PromptTemplate& fallback() {
    static const PromptTemplate value{kFallbackVersion, {}, {"Built-in fallback (JSON template not loaded)", std::nullopt}};
    return value;
}

PromptTemplate load(const std::string& name) {
    QFile file(QStringLiteral(":/prompts/%1.json").arg(QString::fromStdString(name)));
    if (!file.open(QIODevice::ReadOnly)) {
        promptTemplateLog().error(fmt::format("[PromptTemplate] {}.json not found in bundle, using fallback", name));
        return fallback();
    }
    const QByteArray bytes = file.readAll();
    try {
        PromptTemplate loaded = decodePromptTemplate(bytes.toStdString());
        promptTemplateLog().info(fmt::format("[PromptTemplate] Loaded {} template v{}", name, loaded.version));
        return loaded;
    } catch (const std::exception& error) {
        promptTemplateLog().error(fmt::format("[PromptTemplate] Failed to decode {}.json: {}", name, error.what()));
        return fallback();
    }
}

// A fallback is cached too, so a failed load is not retried. The reference points into the cache
// and must not be kept across a reset.
const PromptTemplate& currentTemplate() {
    auto& cache = promptTemplateCache();
    if (!cache.current)
        cache.current = load(cache.name);
    return *cache.current;
}

// Compares versions only, and loads the template if that has not happened yet.
bool isFallback() { return currentTemplate().version == kFallbackVersion; }

void resetForTesting(const std::string& name) {
    auto& cache = promptTemplateCache();
    cache.current.reset();
    cache.name = name;
}

void setCurrentForTesting(PromptTemplate promptTemplate) { promptTemplateCache().current = std::move(promptTemplate); }

}  // namespace PromptTemplateLoader

}  // namespace velumbra
