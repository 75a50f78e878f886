/*
 * Builds a one-line text for an item; a represented string appears as itself, another value
 * through its own description.
 */
#include "utility/views/WZTIconGroupsViewItem.h"

#include <fmt/format.h>

std::string WZTIconGroupsViewItem::description() const {
    return fmt::format("Item {} : name='{}' representedObject='{}'", fmt::ptr(this), name_,
                       representedObject_.isString() ? *representedObject_.string() : representedObject_.description());
}
