// Dictionary extensions: the pattern match that selects plug-ins and model elements.
#pragma once

#include "core/foundation/DMExport.h"
DM_EXPORT_BEGIN

#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Value.h"

struct _xmlNode;

// True when the receiver contains every entry of pattern: a missing key fails; an
// array value must contain the pattern value (or every element of a pattern array);
// a dictionary value must contain the pattern dictionary (a scalar pattern p under
// key k stands for {k: p}), recursively; other values must be equal. An empty
// pattern matches everything.
bool com_qz_kpw_containsObjectsFromDictionary(const platform::Dictionary& receiver,
                                              const platform::Dictionary& pattern);

// An alert element's children as (name property, text) pairs.
using DMModelInfoAlertChildren = std::vector<std::pair<std::string, std::string>>;
// True when the element is given, the receiver has at least as many entries as it
// has children, and for each child the receiver's value under the child's name, in
// its string form, equals the child's text (both upper-cased).
bool com_qz_kpw_matchesModelInfoAlert(const platform::Dictionary& receiver, const DMModelInfoAlertChildren* element);
// The same for an XML element whose child elements carry a "name" attribute.
bool com_qz_kpw_matchesModelInfoAlert(const platform::Dictionary& receiver, const _xmlNode* element);

DM_EXPORT_END
