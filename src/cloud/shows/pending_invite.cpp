/*
 * Normalises a raw invite code into one held value and announces each accepted capture, even of
 * the same code, with codeChanged.
 */
#include "cloud/shows/pending_invite.h"

#include <cctype>

namespace velumbra {

bool PendingInvite::captureCode(const std::string& raw) {
    std::size_t begin = 0, end = raw.size();
    // The cast is needed because std::isspace is undefined for negative char values.
    while (begin < end && std::isspace(static_cast<unsigned char>(raw[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(raw[end - 1])))
        --end;
    std::string code = raw.substr(begin, end - begin);
    if (code.size() < 6 || code.size() > 12)
        return false;
    // Edits a local copy, so a rejected code leaves the held one untouched.
    for (char& c : code) {
        // ASCII only, whatever the process locale says is a letter.
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    code_ = std::move(code);
    Q_EMIT codeChanged();
    return true;
}

void PendingInvite::clear() {
    if (!code_)
        return;
    code_.reset();
    Q_EMIT codeChanged();
}

}  // namespace velumbra
