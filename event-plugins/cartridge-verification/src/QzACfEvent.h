// The cartridge-verification operations on events and on the event store: the ACf status kept
// with an event, its supply colours, and saves that retry once on a stale copy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ACfIdentifiers.h"
#include "event-store/QzEvent.h"
#include "event-store/QzEventStore.h"
#include "platform/foundation/Error.h"

// The prefix of every supply event class.
inline constexpr std::string_view kQzSupplyEventClassPrefix = "com.orvane.printer.state.supply.";

bool isACfEvent(const QzEvent& event);
// The ACf status, -1 when the event has none.
int acfState(const QzEvent& event);
// The status is 1 or 2: the device gave its verdict.
bool isACfQueryAnswered(const QzEvent& event);
// Stores state under kACfStatusKey and saves that one key (with one retry).
bool setACfState(QzEvent& event, int state, platform::Error* error = nullptr);
bool isSupplyEvent(const QzEvent& event);
// The colour names under "Event: Supply Color".
std::vector<std::string> supplyColors(const QzEvent& event);

// The store the saves write to: the shared store unless a test named another. Any thread.
QzEventStore& MCACfEventStore();
void MCACfSetEventStoreForTesting(QzEventStore* store);

// Saves with one retry: a save refused as not up to date (QzESErrorEventNotUpToDate) is
// repeated once on a fresh copy of the stored event, carrying over what the operation names;
// any other failure is returned as it is. The store argument of the store forms is the
// category's receiver; the save itself always goes to MCACfEventStore().
bool saveSolutionStatusOfEvent(QzEventStore& store, QzEvent& event, platform::Error* error = nullptr);
bool saveReadStatusOfEvent(QzEventStore& store, QzEvent& event, platform::Error* error = nullptr);
bool saveAdditionalInfo(QzEventStore& store, const std::vector<std::string>& keys, QzEvent& event,
                        platform::Error* error = nullptr);
bool saveEvent(QzEventStore& store, QzEvent& event, long long changes, const std::vector<std::string>& additionalInfoKeys,
               platform::Error* error = nullptr);
// The same, on the event itself.
bool saveSolutionStatusAndReturnError(QzEvent& event, platform::Error* error = nullptr);
bool saveReadStatusAndReturnError(QzEvent& event, platform::Error* error = nullptr);
bool saveAdditionalInfo(QzEvent& event, const std::vector<std::string>& keys, platform::Error* error = nullptr);
bool saveChanges(QzEvent& event, long long changes, const std::vector<std::string>& additionalInfoKeys,
                 platform::Error* error = nullptr);
