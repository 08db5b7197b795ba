// Reading replies and keeping the history in shape: pure functions of their arguments, so the
// client and its tests share one reading of every rule.

#include "assistant/chat/scene_chat_client.h"
#include "platform/json_writer.h"
#include "platform/log.h"
#include "platform/user_defaults.h"

#include <QLocale>

#include <charconv>
#include <cmath>
#include <unordered_set>

namespace velumbra::SceneChatWire {

namespace {

// Built on first use and then shared by the pruning and clean-up functions below.
const Logger& sceneChatWireLog() {
    static const Logger logger("com.velumbra", "SceneChat");
    return logger;
}

// Text that fails to parse and valid JSON of another type, such as `[1]`, both come back as none,
// so callers need one check before they look up keys.
std::optional<Json> chatParsedObject(std::string_view text) {
    try {
        Json value = parseJson(text);
        if (value.is_object())
            return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// A count that is missing or not an integer reads as 0, so incomplete usage data does not reject a
// reply.
std::int64_t chatUsageCount(const Json& usage, const char* key) {
    const auto it = usage.find(key);
    if (it == usage.end() || !it->is_number_integer())
        return 0;
    // An unsigned value above INT64_MAX is capped there, since a plain cast would turn it
    // negative.
    return it->is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT64_MAX))
                                    : it->get<std::int64_t>();
}

// One entry that is not an object makes the whole list count as no calls. parseResponse relies on
// this when it looks up keys in each entry without checking its type.
bool chatHasToolCalls(const Json& message) {
    const auto it = message.find("tool_calls");
    return it != message.end() && it->is_array() && !it->empty()
           && std::all_of(it->begin(), it->end(), [](const Json& e) { return e.is_object(); });
}

// None compares unequal to any role text, so callers can compare the result directly even for a
// message that is malformed or has no role.
std::optional<std::string> chatRoleOf(const Json& message) {
    if (!message.is_object())
        return std::nullopt;
    const auto it = message.find("role");
    if (it == message.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

// Returns none only when the frame of the reply is wrong: no JSON object, no usable `choices` or
// no `message` object in the first choice. Faults further in are tolerated: of two tool calls
// where one has the arguments text `{`, the other is still returned.
std::optional<APIResponse> parseResponse(std::string_view body) {
    const auto root = chatParsedObject(body);
    if (!root)
        return std::nullopt;
    const auto choices = root->find("choices");
    // Only the first choice is read, but a single entry that is not an object rejects the whole
    // reply.
    if (choices == root->end() || !choices->is_array() || choices->empty()
        || !std::all_of(choices->begin(), choices->end(), [](const Json& c) { return c.is_object(); }))
        return std::nullopt;
    const Json& first = choices->front();
    const auto message = first.find("message");
    if (message == first.end() || !message->is_object())
        return std::nullopt;

    APIResponse out;
    // A null or missing content is no error; a reply made only of tool calls can have none.
    if (const auto content = message->find("content"); content != message->end() && content->is_string())
        out.content = content->get<std::string>();
    if (chatHasToolCalls(*message)) {
        for (const Json& entry : message->at("tool_calls")) {
            const auto id = entry.find("id");
            const auto function = entry.find("function");
            if (id == entry.end() || !id->is_string() || function == entry.end() || !function->is_object())
                continue;
            const auto name = function->find("name");
            const auto arguments = function->find("arguments");
            if (name == function->end() || !name->is_string() || arguments == function->end() || !arguments->is_string())
                continue;
            // The arguments arrive as JSON text inside a string. A call whose text does not give
            // an object is skipped; otherwise the parsed object and the original text are kept
            // side by side.
            auto parsed = chatParsedObject(arguments->get_ref<const std::string&>());
            if (!parsed)
                continue;
            out.toolCalls.push_back({id->get<std::string>(), name->get<std::string>(), std::move(*parsed),
                                     arguments->get<std::string>()});
        }
    }
    if (const auto finish = first.find("finish_reason"); finish != first.end() && finish->is_string())
        out.finishReason = finish->get<std::string>();
    if (const auto usage = root->find("usage"); usage != root->end() && usage->is_object())
        out.usage = TokenUsage{chatUsageCount(*usage, "prompt_tokens"), chatUsageCount(*usage, "completion_tokens"),
                               chatUsageCount(*usage, "total_tokens")};
    return out;
}

std::optional<std::string> apiErrorMessage(std::string_view body) {
    const auto root = chatParsedObject(body);
    if (!root)
        return std::nullopt;
    const auto error = root->find("error");
    if (error == root->end() || !error->is_object())
        return std::nullopt;
    const auto message = error->find("message");
    if (message == error->end() || !message->is_string())
        return std::nullopt;
    return message->get<std::string>();
}

// Accepts a number of seconds or a date measured against `now`, and holds the wait between 1 and
// 30 seconds: "0" gives 1, "2.5" stays 2.5 and "120" gives 30. None means the header is absent or
// could not be read.
std::optional<double> retryAfterDelay(const std::optional<std::string>& header, const QDateTime& now) {
    if (!header)
        return std::nullopt;
    const QString trimmed = QString::fromStdString(*header).trimmed();
    const std::string text = trimmed.toStdString();
    double seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The number has to use up the whole text. "12abc" stops early, falls through to the date
    // branch and ends as none.
    if (!text.empty() && error == std::errc() && end == text.data() + text.size()) {
        // from_chars reads "nan" as a number, and clamp would hand it back unchanged because its
        // comparisons are all false.
        if (std::isnan(seconds))
            return std::nullopt;  // cannot become a wait
        return std::clamp(seconds, 1.0, 30.0);
    }
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    const qsizetype zoneAt = trimmed.lastIndexOf(QLatin1Char(' '));
    if (zoneAt <= 0)
        return std::nullopt;
    const QString zone = trimmed.mid(zoneAt + 1);
    if (zone != QLatin1String("GMT") && zone != QLatin1String("UTC"))
        return std::nullopt;
    // The zone word is cut off because the format has no place for it. The C locale keeps the
    // English day and month names readable whatever language the system uses.
    QDateTime date = QLocale::c().toDateTime(trimmed.left(zoneAt), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
    if (!date.isValid())
        return std::nullopt;
    // The parsed value counts as local time. This relabels the same clock reading as UTC without
    // shifting it; otherwise the delay would be off by the local offset.
    date.setTimeSpec(Qt::UTC);
    const double delay = double(now.msecsTo(date)) / 1000.0;
    // A date already past gives a negative delay, which becomes 1 second.
    return std::clamp(delay, 1.0, 30.0);
}

// The answer comes back unchanged for counts up to 3, when it is not a JSON object and when
// writing it fails, so the guard text never costs the model its tool result. From 4 on, the text
// is added under its own key beside the existing ones.
std::string addLoopGuard(const std::string& answer, std::int64_t unproductiveCount) {
    if (unproductiveCount < 4)
        return answer;
    auto object = chatParsedObject(answer);
    if (!object)
        return answer;
    (*object)["loop_guard"] =
        "No scene content has been created in " + std::to_string(unproductiveCount)
        + " consecutive tool calls. STOP repeating set_scene_metadata / get_available_profiles. If the user asked "
          "for a color, look, or movement, call program_scene NOW with a 'fixtures' field and step 'values'. If what "
          "they asked for is already done, reply with a brief text confirmation and NO further tool call.";
    try {
        return writeJson(*object, true);
    } catch (const std::exception&) {
        return answer;
    }
}

// Keeps the leading system messages and at most the last `window` others, and returns how many
// were removed. With 1 system message, 10 others and a window of 4, the cut starts at index 7. If
// a tool message sits there and a user message at 8, the cut moves to 8: 7 messages go and 3 stay
// besides the system one.
std::size_t pruneConversation(std::vector<Json>& messages, std::size_t window) {
    std::size_t systemCount = 0;
    while (systemCount < messages.size() && chatRoleOf(messages[systemCount]) == "system")
        ++systemCount;
    if (messages.size() - systemCount <= window)
        return 0;
    // The check above ensures that there are more than `window` messages after the system ones, so
    // this cannot wrap below zero and the cut lies past them.
    std::size_t cut = messages.size() - window;
    while (cut < messages.size()) {
        const auto role = chatRoleOf(messages[cut]);
        if (role == "tool") {
            // The assistant message that made this call lies before the cut, so its answer has to
            // go too.
            ++cut;
        } else if (role == "assistant" && chatHasToolCalls(messages[cut])) {
            // A call at the cut is dropped together with the answers that follow it, so the kept
            // part starts with neither half of an exchange. If only such messages remain, the cut
            // runs to the end.
            ++cut;
            while (cut < messages.size() && chatRoleOf(messages[cut]) == "tool")
                ++cut;
        } else {
            break;
        }
    }
    if (systemCount >= cut)
        return 0;
    const std::size_t removed = cut - systemCount;
    messages.erase(messages.begin() + std::ptrdiff_t(systemCount), messages.begin() + std::ptrdiff_t(cut));
    sceneChatWireLog().info(QStringLiteral("[SceneChat] Pruned conversation: removed %1 old messages, %2 remaining")
                                .arg(removed)
                                .arg(messages.size()));
    return removed;
}

// Works in two passes: it collects the call ids of the assistant messages, then erases tool
// messages that name an id not among them. The ids come from the whole list, so the order of call
// and answer is not checked.
std::size_t removeOrphanedToolMessages(std::vector<Json>& messages) {
    std::unordered_set<std::string> callIds;
    for (const Json& message : messages) {
        if (chatRoleOf(message) != "assistant")
            continue;
        const auto calls = message.find("tool_calls");
        if (calls == message.end() || !calls->is_array()
            || !std::all_of(calls->begin(), calls->end(), [](const Json& e) { return e.is_object(); }))
            continue;
        for (const Json& call : *calls)
            if (const auto id = call.find("id"); id != call.end() && id->is_string())
                callIds.insert(id->get<std::string>());
    }
    const auto before = messages.size();
    std::erase_if(messages, [&](const Json& message) {
        if (chatRoleOf(message) != "tool")
            return false;
        const auto id = message.find("tool_call_id");
        // A tool message without a text id is kept, as there is nothing to match it by.
        return id != message.end() && id->is_string() && !callIds.contains(id->get<std::string>());
    });
    const std::size_t removed = before - messages.size();
    if (removed > 0)
        sceneChatWireLog().error(QStringLiteral("[SceneChat] Removed %1 orphaned tool message%2")
                                     .arg(removed)
                                     .arg(removed == 1 ? QString() : QStringLiteral("s")));
    return removed;
}

Json wrapTool(const Json& schema) { return Json{{"type", "function"}, {"function", schema}}; }

QByteArray requestBody(const std::string& model, const std::vector<Json>& messages, const std::vector<Json>& tools,
                       int maxTokens) {
    const Json body{{"model", model},         {"messages", messages},  {"tools", tools},
                    {"tool_choice", "auto"}, {"temperature", 0.1}, {"max_tokens", maxTokens}};
    // Invalid UTF-8 is replaced by U+FFFD; with the default handler, dump would throw on it and no
    // body would be built.
    return QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// A stored value of blanks only counts as unset and gives the default; otherwise the value is used
// without its outer blanks.
QString baseURLSetting(const UserDefaults& defaults) {
    const auto value = defaults.string(QString::fromLatin1(SceneChatClient::kBaseURLSettingKey));
    if (value && !value->trimmed().isEmpty())
        return value->trimmed();
    return QString::fromLatin1(SceneChatClient::kDefaultBaseURL);
}

}  // namespace velumbra::SceneChatWire
