// The smart group editor's notices and the key of their rule.
#pragma once

#include <string_view>

#include "common-lib/WZTConstants.h"

// Posted by a rule row (sender: the row) when it changed its rule's property, criterion,
// value type or value.
inline constexpr std::string_view kWZTSmartGroupRuleValueDidChangeNotification = "SmartGroupRuleValueDidChange";
// Posted by a rule row when its "+" was pressed; the row's rule travels with it (below).
inline constexpr std::string_view kWZTSmartGroupRuleWillInsertAfterRuleNotification = "SmartGroupRuleWillInsertAfterRule";
// Posted by a rule row when its "-" was pressed; the row's rule travels with it (below).
inline constexpr std::string_view kWZTSmartGroupRuleWillRemoveNotification = "SmartGroupRuleWillRemove";
// kWZTSmartGroupWindowDidFinishNotification, posted by the editor (sender: the editor) when
// the user confirmed with OK, is the common library's (common-lib/WZTConstants.h).

// The rule a row's notice is about. User info holds only property-list values, so the rule
// itself travels as the notice's object (platform::Notification::object), with the row as
// its sender; a receiver finds its own rule by identity (object.get()).
inline constexpr std::string_view kWZTSmartGroupRuleKey = "SmartGroupRule";
