/*
 * Turns bluetoothd's D-Bus property maps into BlueZDevice and BlueZAdapter values and tells which
 * devices are printers. Both property readers walk the map through readProperties and differ only
 * in the callback that picks out values. BlueZListDevices makes a blocking call and passes each
 * Device1 interface in the reply to the device reader; it does not filter, so the printer test is
 * left to its caller. All readers advance the message's one read position, so each must consume
 * its element completely before the container around it can be left. Failures travel up as
 * negative errno values.
 */
#include "core/plugins/bluetooth/BlueZObjects.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Ignores ASCII case, since UUID text may come in either. The casts matter because std::tolower is
// undefined for negative char values.
bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Reads a{sv}, handing each value (the message standing at the variant) to f, which must
// read it or skip it. Values of unexpected types are skipped.
template <class F> int readProperties(sd_bus_message* m, F&& f) {
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
    if (r < 0) return r;
    // Entering returns 1 for an entry, 0 at the end of the array and a negative value on failure,
    // so the check after the loop tells a finished map from a broken one.
    while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* name = nullptr;
        if ((r = sd_bus_message_read(m, "s", &name)) < 0) return r;
        // If f left the variant unread, the exit on the next line would fail and end the whole
        // read.
        if ((r = f(std::string_view(name))) < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

// Reads a variant of the given contents into out; skips it when it holds something else.
int readString(sd_bus_message* m, std::string& out) {
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, nullptr, &contents);
    if (r < 0) return r;
    // A value of another type leaves out as it was and is not an error, so one odd property does
    // not cost the rest of the map.
    if (!contents || std::strcmp(contents, "s") != 0) return sd_bus_message_skip(m, "v");
    const char* s = nullptr;
    if ((r = sd_bus_message_read(m, "v", "s", &s)) < 0) return r;
    // The text belongs to the message and goes away with it, hence the copy.
    out = s ? s : "";
    return 0;
}

}  // namespace

int BlueZReadDeviceProperties(sd_bus_message* m, BlueZDevice& device) {
    return readProperties(m, [&](std::string_view name) -> int {
        if (name == "Address") return readString(m, device.address);
        if (name == "Alias") return readString(m, device.alias);
        const char* contents = nullptr;
        int r = sd_bus_message_peek_type(m, nullptr, &contents);
        if (r < 0) return r;
        // The type is compared before reading because asking sd-bus for the wrong type returns an
        // error, which would abort the map. A mismatch falls through to the skip at the end.
        if (name == "Class" && contents && std::strcmp(contents, "u") == 0) {
            std::uint32_t value = 0;
            if ((r = sd_bus_message_read(m, "v", "u", &value)) < 0) return r;
            device.deviceClass = value;
            return 0;
        }
        if (name == "UUIDs" && contents && std::strcmp(contents, "as") == 0) {
            if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "as")) < 0) return r;
            char** list = nullptr;
            if ((r = sd_bus_message_read_strv(m, &list)) < 0) return r;
            // The new list replaces the old one, so a device read a second time does not keep
            // UUIDs it has dropped.
            device.uuids.clear();
            // sd_bus_message_read_strv hands over both the array and its strings, so each string
            // is freed once copied and the array after the loop. The list may be null when the
            // array is empty.
            for (char** s = list; s && *s; ++s) {
                device.uuids.emplace_back(*s);
                std::free(*s);
            }
            std::free(list);
            return sd_bus_message_exit_container(m);
        }
        return sd_bus_message_skip(m, "v");
    });
}

int BlueZReadAdapterProperties(sd_bus_message* m, BlueZAdapter& adapter) {
    return readProperties(m, [&](std::string_view name) -> int {
        const char* contents = nullptr;
        int r = sd_bus_message_peek_type(m, nullptr, &contents);
        if (r < 0) return r;
        if (name == "Powered" && contents && std::strcmp(contents, "b") == 0) {
            // sd-bus writes a boolean as an int; the address of a bool would be too small for it.
            int value = 0;
            if ((r = sd_bus_message_read(m, "v", "b", &value)) < 0) return r;
            adapter.powered = value != 0;
            return 0;
        }
        return sd_bus_message_skip(m, "v");
    });
}

std::string BlueZUUIDFor(std::uint16_t shortUUID) {
    char text[40];
    // For 0x1101 this gives "00001101-0000-1000-8000-00805f9b34fb", 36 characters, which fits the
    // buffer with its terminator.
    std::snprintf(text, sizeof text, "0000%04x-0000-1000-8000-00805f9b34fb", unsigned{shortUUID});
    return text;
}

bool BlueZIsPrinter(const BlueZDevice& device, std::uint16_t profile) {
    const std::string wanted = BlueZUUIDFor(profile);
    for (const auto& uuid : device.uuids)
        if (sameText(uuid, wanted)) return true;
    if (device.deviceClass) {
        // The major class sits in bits 8 to 12 and, for imaging devices, bit 7 marks a printer.
        // With 0x040680 the shift gives 0x0406, the mask leaves 0x06 and bit 7 is set, so it
        // counts as a printer even without the UUID.
        const std::uint32_t major = (*device.deviceClass >> 8) & 0x1F;
        if (major == 0x06 && (*device.deviceClass & 0x80)) return true;  // imaging, printer
    }
    return false;
}

std::vector<BlueZDevice> BlueZListDevices(sd_bus* given) {
    std::vector<BlueZDevice> out;
    sd_bus* bus = given;
    if (!bus && sd_bus_open_system(&bus) < 0) return out;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(bus, &call, kBlueZName, "/", "org.freedesktop.DBus.ObjectManager",
                                           "GetManagedObjects");
    if (r >= 0) r = sd_bus_call(bus, call, kBlueZCallTimeoutUsec, &error, &reply);
    if (r >= 0) r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{oa{sa{sv}}}");
    while (r >= 0 && (r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "oa{sa{sv}}")) > 0) {
        const char* path = nullptr;
        if ((r = sd_bus_message_read(reply, "o", &path)) < 0) break;
        if ((r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{sa{sv}}")) < 0) break;
        while ((r = sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}")) > 0) {
            const char* interface = nullptr;
            if ((r = sd_bus_message_read(reply, "s", &interface)) < 0) break;
            if (std::strcmp(interface, kBlueZDeviceInterface) == 0) {
                BlueZDevice device;
                device.path = path;
                // A failure here leaves the inner loop with r negative, and the check after that
                // loop then ends the outer one. Devices already in out are still returned.
                if ((r = BlueZReadDeviceProperties(reply, device)) < 0) break;
                out.push_back(std::move(device));
            } else if ((r = sd_bus_message_skip(reply, "a{sv}")) < 0) {
                break;
            }
            if ((r = sd_bus_message_exit_container(reply)) < 0) break;
        }
        // The two exits leave first the object's interface array and then its dictionary entry, so
        // the next round starts at the next object.
        if (r < 0 || (r = sd_bus_message_exit_container(reply)) < 0 || (r = sd_bus_message_exit_container(reply)) < 0)
            break;
    }
    sd_bus_error_free(&error);
    // Both messages may still be null after an early failure; sd-bus accepts that, so every path
    // after the connection shares this cleanup.
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    // Only a connection opened here is closed; one passed in stays open for its owner.
    if (!given) sd_bus_flush_close_unref(bus);
    return out;
}
