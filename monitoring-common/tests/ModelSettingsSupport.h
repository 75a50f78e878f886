// A settings folder with enciphered model data and an event-details table, for the model tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "monitoring-common/QzEPList.h"
#include "platform/foundation/PropertyList.h"

// Each instance owns a fresh temporary folder and deletes it on destruction, so keep it alive
// while settings may still be read from it.
struct SettingsFolder {
    std::string path;
    SettingsFolder(const platform::Dictionary& settings, const platform::Dictionary& details) {
        // mkdtemp overwrites the six X characters in place, so the template must be a writable
        // string.
        std::string tmpl = (std::filesystem::temp_directory_path() / "model settings XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
        auto plain = platform::PropertyList::write(platform::Value(settings), platform::PropertyList::Format::XML);
        write(path + "/ModelSettings.eplist", QzEncipherEPListData(*plain));
        platform::PropertyList::writeFile(path + "/Event Details.plist", platform::Value(details),
                                          platform::PropertyList::Format::XML);
    }
    ~SettingsFolder() { std::filesystem::remove_all(path); }
    // Replaces a file that already exists. The temporary stream closes at the end of the
    // statement, so the bytes are written out before the caller goes on.
    static void write(const std::string& file, const platform::Data& data) {
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                    static_cast<std::streamsize>(data.size()));
    }
};
