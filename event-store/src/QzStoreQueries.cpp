/*
 * Turns placeholder tokens in a query format into event field paths and comparisons, and tells
 * whether an event class ID belongs to a fixed set. The two functions don't call each other, and
 * their tables stay constant once built. Matching work on the format itself is left to
 * replaceArray.
 */
#include "event-store/QzStoreQueries.h"

#include <algorithm>
#include <array>
#include <vector>

#include "event-store/QzEventStoreConstants.h"
#include "event-store/QzStringExtensions.h"

std::string QzESRewritePlaceholders(std::string_view format) {
    // Built once, on the first call. Entries pair up by position with the list below, so a
    // placeholder added or moved here needs the same change there.
    static const std::vector<std::string> from = {
        std::string(QzESAttributeEventSourceID),   std::string(QzESAttributeEventClassID),
        std::string(QzESAttributeEventTriggerTime), std::string(QzESAttributeEventReadStatus),
        std::string(QzESAttributeEventSeverity),    std::string(preicateForSolvedEventType1),
        std::string(preicateForSolvedEventType2),   std::string(preicateForSolvedEventType3),
        std::string(preicateForSolvedEventType4),
    };
    // The last four entries alternate: types 1 and 3 test for equality with totalStates, types 2
    // and 4 for inequality.
    static const std::vector<std::string> to = {
        "eventSourceID",
        "eventClass.eventClassID",
        "eventTriggerTime",
        "eventReadStatus",
        "eventClass.eventSeverity",
        "eventCurrentState == eventClass.totalStates",
        "eventCurrentState != eventClass.totalStates",
        "eventCurrentState == eventClass.totalStates",
        "eventCurrentState != eventClass.totalStates",
    };
    return replaceArray(format, from, to);
}

bool QzESUsesStoreSeverity(std::string_view eventClassID) {
    // The size must match the entries: a spare slot would be an empty view and match an empty
    // class ID.
    static constexpr std::array<std::string_view, 8> kClasses = {
        "com.orvane.printer.frontpanelevent.scan",
        "com.orvane.printer.state.devicestatus.attentionneeded.inreservemode",
        "com.orvane.printer.state.devicestatus.outputbinclosed",
        "com.orvane.printer.state.supply.installed.previouslyused.acknowledge",
        "com.orvane.printer.state.supply.installed.genuineqz",
        "com.orvane.printer.state.supply.status.unsupported",
        "com.orvane.printer.state.supply.status.memorymissing",
        "com.orvane.printer.state.supply.status.defectivememory",
    };
    // Only a whole, case-sensitive match counts; a longer ID that starts with a listed one gives
    // false.
    return std::find(kClasses.begin(), kClasses.end(), eventClassID) != kClasses.end();
}
