#pragma once
// How a write changes stored fields, shared by the embedded store and the access layer, with
// server time-stamp markers resolved to `now` (a time stamp value) and deletion markers applied:
// the fields of a whole set, a merge into `target`, and an update of dotted field paths.

#include "platform/document_value.h"

#include <string>

namespace velumbra {

Json resolveFieldMarkers(const Json& value, const Json& now);
void mergeDocumentFields(Json& target, const Json& source, const Json& now);
// Field paths that do not split are skipped (the caller's checks refuse them).
void applyFieldUpdates(Json& document, const Json& fields, const Json& now);
// A new generated document identifier: 20 letters and digits from the system's random source.
std::string newDocumentId();

}  // namespace velumbra
