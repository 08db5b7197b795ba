/*
 * Turns controller models into names and loads their layouts and instructions from a resource
 * folder. A layout request looks in the shared cache first; on a miss it reads the file, parses
 * the JSON and decodes it, and only a complete result is stored. The folder and the cache are
 * process-wide state behind two accessors, and they are changed together because cache entries
 * don't record which folder they came from.
 */
#include "inputs/midi_device_catalog.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cctype>
#include <map>

namespace velumbra {

std::string midiDeviceModelRawValue(MIDIDeviceModel model) {
    return std::string(enumName(model));
}

std::optional<MIDIDeviceModel> midiDeviceModelFromRawValue(std::string_view raw) {
    return enumFromName<MIDIDeviceModel>(raw);
}

std::string midiDeviceModelDisplayName(MIDIDeviceModel model) {
    switch (model) {
    case MIDIDeviceModel::akaiMPD218: return "AKAI MPD218";
    case MIDIDeviceModel::generic: return "Generic MIDI Device";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast; the caller then
    // gets an empty name.
    return {};
}

MIDIDeviceModel detectMIDIDeviceModel(std::string_view sourceName) {
    std::string lower(sourceName);
    // The lambda takes unsigned char because std::tolower is undefined for negative values such as
    // a plain char can give for a non-ASCII byte.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower.find("mpd218") != std::string::npos ? MIDIDeviceModel::akaiMPD218 : MIDIDeviceModel::generic;
}

// Scans the arrays by their real sizes, not by bankCount and padsPerBank, so banks may differ in
// length. Notes compare as int: 300 matches nothing instead of wrapping into a byte.
std::optional<MIDIPadLocation> MIDIDeviceLayout::locatePad(int note) const {
    for (std::size_t bank = 0; bank < padNotesByBank.size(); ++bank) {
        const auto& notes = padNotesByBank[bank];
        for (std::size_t pad = 0; pad < notes.size(); ++pad)
            if (notes[pad] == note)
                return MIDIPadLocation{int(bank), int(pad)};
    }
    return std::nullopt;
}

std::optional<int> MIDIDeviceLayout::locateKnob(int controller) const {
    for (std::size_t i = 0; i < knobCCs.size(); ++i)
        if (knobCCs[i] == controller)
            return int(i);
    return std::nullopt;
}

void from_json(const Json& j, MIDIDeviceLayout& layout) {
    // Decoding fills a local that is moved out at the end, so a throw halfway leaves the caller's
    // layout as it was.
    MIDIDeviceLayout l;
    l.model = requireField<MIDIDeviceModel>(j, "model");
    l.displayName = requireField<std::string>(j, "displayName");
    l.bankCount = requireField<int>(j, "bankCount");
    l.padsPerBank = requireField<int>(j, "padsPerBank");
    l.knobCount = requireField<int>(j, "knobCount");
    const Json banks = requireField<Json>(j, "padNotesByBank");
    if (!banks.is_array())
        throw DecodeError("Field \"padNotesByBank\": expected an array");
    for (const Json& bank : banks) {
        if (!bank.is_array())
            throw DecodeError("Field \"padNotesByBank\": expected arrays of notes");
        std::vector<std::uint8_t> notes;
        for (const Json& note : bank)
            notes.push_back(decodeInteger<std::uint8_t>(note, "padNotesByBank"));
        l.padNotesByBank.push_back(std::move(notes));
    }
    const Json knobs = requireField<Json>(j, "knobCCs");
    if (!knobs.is_array())
        throw DecodeError("Field \"knobCCs\": expected an array");
    for (const Json& cc : knobs)
        l.knobCCs.push_back(decodeInteger<std::uint8_t>(cc, "knobCCs"));
    l.defaultChannel = requireField<std::uint8_t>(j, "defaultChannel");
    layout = std::move(l);
}

namespace MIDIDeviceCatalog {

namespace {

QString& folder() {
    static QString value = QStringLiteral(":/midi");
    return value;
}

std::map<MIDIDeviceModel, MIDIDeviceLayout>& cache() {
    static std::map<MIDIDeviceModel, MIDIDeviceLayout> value;
    return value;
}

// For the generic model and the layout suffix the default path is ":/midi/generic-layout.json". An
// empty file still gives an empty array; nullopt means that it could not be opened.
std::optional<QByteArray> readResource(MIDIDeviceModel model, const char* suffix) {
    QFile file(folder() + '/' + QString::fromStdString(midiDeviceModelRawValue(model)) + QLatin1String(suffix));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

}  // namespace

std::optional<MIDIDeviceLayout> layout(MIDIDeviceModel model) {
    if (auto it = cache().find(model); it != cache().end())
        return it->second;
    const auto bytes = readResource(model, "-layout.json");
    if (!bytes)
        return std::nullopt;
    try {
        auto decoded = parseJson(std::string_view(bytes->constData(), std::size_t(bytes->size()))).get<MIDIDeviceLayout>();
        // Stored only after parsing and decoding have succeeded, so a throw leaves no entry and
        // the next call reads the file again.
        cache()[model] = decoded;
        return decoded;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> instructions(MIDIDeviceModel model) {
    const auto bytes = readResource(model, "-instructions.md");
    if (!bytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoder call is lazy: converting its result to QString does the decoding. The type must
    // therefore be spelled out, and hasError() asked only afterwards.
    const QString text = decoder(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text.toStdString();
}

void setResourceFolder(const QString& value) {
    folder() = value;
    cache().clear();
}

QString resourceFolder() {
    return folder();
}

}  // namespace MIDIDeviceCatalog

}  // namespace velumbra
