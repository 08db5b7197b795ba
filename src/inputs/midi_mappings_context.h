#pragma once
// What the MIDI mappings view reads of the show beyond the MIDI manager and the mapping store:
// the cue lists, the scene programs and the virtual console's widgets it offers for binding,
// and the controller's active pad bank. The application state implements it; by default the
// lists are empty and the bank is kept here. Main thread only.

#include <QObject>
#include <QUuid>

#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class MIDIMappingsContext : public QObject {
    Q_OBJECT

public:
    struct NamedItem {
        std::string id;
        std::string name;
        bool operator==(const NamedItem&) const = default;
    };

    // A virtual-console widget as far as bindings see it.
    struct ConsoleWidget {
        enum class Kind { activateScene, cueGo, cueBack, toggleBlackout, slider, xyPad };
        QUuid id;
        std::optional<std::string> label;
        Kind kind = Kind::cueGo;
        bool isButton() const { return kind != Kind::slider && kind != Kind::xyPad; }
        bool operator==(const ConsoleWidget&) const = default;
    };

    using QObject::QObject;

    virtual std::vector<NamedItem> cueLists() const { return {}; }
    virtual std::vector<NamedItem> sceneConfigs() const { return {}; }
    // Every page's widgets, in stored order.
    virtual std::vector<ConsoleWidget> consoleWidgets() const { return {}; }

    // The bank note events are looked up under, as the last pad press set it.
    virtual int activeMidiBank() const { return activeMidiBank_; }
    virtual void setActiveMidiBank(int bank) {
        if (activeMidiBank_ == bank)
            return;
        activeMidiBank_ = bank;
        emit activeMidiBankChanged();
    }

    // The first scene program with that id; the first console widget with that id.
    std::optional<NamedItem> sceneConfig(const std::string& id) const;
    std::optional<ConsoleWidget> consoleWidget(const QUuid& id) const;

Q_SIGNALS:
    void activeMidiBankChanged();
    // The lists changed.
    void contentChanged();

private:
    int activeMidiBank_ = 0;
};

}  // namespace velumbra
