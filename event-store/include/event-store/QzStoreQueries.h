// Store-side meaning of the query placeholders and of event severities.
#pragma once

#include <string>
#include <string_view>

// The predicate format with the store's placeholders replaced, in this order: source,
// class, trigger time, read status, severity, then the four solution-status comparisons
// (solved: current state equals the class's state count). Plain text replacement of every
// occurrence; the result is parsed again by the caller.
std::string QzESRewritePlaceholders(std::string_view format);

// Whether a read event of this class takes its severity from its class row in the store
// file (eight classes whose severity users change) rather than the default class store.
bool QzESUsesStoreSeverity(std::string_view eventClassID);
