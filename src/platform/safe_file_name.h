#pragma once
// File names built from outside input (document identifiers, request fields, device names)
// pass through here, so an identifier such as "../x" can never name a file outside its folder.

#include <QString>

#include <stdexcept>

namespace velumbra {

class UnsafeFileNameError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Maps an identifier to one file-name component. Names without "/", "\", NUL, "%", control
// characters or a leading "." are kept as they are; those characters are percent-encoded
// otherwise, so distinct identifiers give distinct names. Names over 200 bytes are cut and
// end in "%-" and the identifier's SHA-256 in hex, a form no other identifier's name can
// take. Throws UnsafeFileNameError for an empty identifier.
QString safeFileName(const QString& identifier);

// `folder` + "/" + safeFileName(identifier) + suffix, after checking that the cleaned
// result still lies inside `folder`. Throws UnsafeFileNameError otherwise.
QString safePathInside(const QString& folder, const QString& identifier, const QString& suffix = {});

}  // namespace velumbra
