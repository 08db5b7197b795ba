#pragma once
// An invite code waiting to be used, captured from a velumbra://invite link.

#include <QObject>

#include <optional>
#include <string>

namespace velumbra {

class PendingInvite : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<std::string>& code() const { return code_; }
    // Trims white space, upper-cases, and accepts 6 to 12 ASCII letters or digits; false (and
    // nothing published) otherwise.
    bool captureCode(const std::string& raw);
    void clear();

Q_SIGNALS:
    void codeChanged();

private:
    std::optional<std::string> code_;
};

}  // namespace velumbra
