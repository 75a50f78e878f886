/*
 * Serves the scripting members on the bus and holds the command-line client that calls them. Both
 * ends read one table, kMembers: WZTScriptingMembers builds the served members from it, and
 * WZTRunScriptCommand checks the member name and argument count against it before calling. A
 * served call makes a fresh command object, which keeps nothing but the shared host and asks it
 * for the window, the queues or the model description each time. The task commands use the
 * window's View menu as their list of tasks: it is filled into a scratch menu whose items are then
 * read or triggered.
 */
#include "utility/scripting/WZTScriptCommands.h"

#include <QAction>
#include <QMenu>

#include "common-lib/WZTConfig.h"
#include "common-lib/WZTConstants.h"
#include "common-lib/WZTPluginLocation.h"
#include "common-lib/WZTTaskController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/ipc/LaunchRequest.h"
#include "utility/launch/WZTDeviceString.h"
#include "utility/views/WZTUtilityResources.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

constexpr int kTaskMenuTag = -103;  // the tasks host's task items
constexpr std::string_view kCUPSNoDeviceURI = "file:///dev/null";

// Whole titles are compared, so "align" does not find "Alignment".
bool sameIgnoringCase(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// The View menu as the window fills it, in a scratch menu of our own.
std::unique_ptr<QMenu> viewMenu(WZTWindowControllerProtocol* window) {
    // Items owned by the menu die with it, so a caller keeps the returned pointer for as long as
    // it reads or triggers them.
    auto menu = std::make_unique<QMenu>();
    window->setupItemsInViewMenu(menu.get());
    return menu;
}

}  // namespace

// Goes from queue name to device URI to device description to launch, and gives up quietly at the
// first step that yields nothing. The answer is null in every case, so a caller cannot tell from
// it whether a launch began.
Value WZTConnectScriptCommand::performDefaultImplementation(const Value& directParameter) {
    const std::string* queue = directParameter.string();
    // The order matters: the null test on queue guards the dereference in the name check, and a
    // bad name is turned away before the print system is asked.
    if (!queue || !host_->launch || !WZTIsValidQueueName(*queue)) return Value();
    const std::string uri = host_->queues.systemURIWithQueueID ? host_->queues.systemURIWithQueueID(*queue) : "";
    // CUPS reports a queue without a device of its own (a class, a queue made without one) at
    // its placeholder: no device to open either.
    if (uri.empty() || uri == kCUPSNoDeviceURI) return Value();
    Dictionary fields{{std::string(kWZTDeviceInfoURIKey), uri}, {std::string(kWZTDeviceInfoQueueIDKey), *queue}};
    const std::string name = host_->queues.printerNameWithQueueID ? host_->queues.printerNameWithQueueID(*queue) : "";
    // The name key is left out, not set to an empty string, when the queue has no printer name.
    if (!name.empty()) fields.set(std::string(kWZTDeviceInfoNameKey), name);
    // No device is launched when the fields do not make one.
    if (auto device = WZTDeviceInfo::deviceInfoWithDictionary(fields)) host_->launch(device);
    return Value();
}

Value WZTListTasksScriptCommand::performDefaultImplementation(const Value&) {
    // A host without a window function and a function that returns null both count as "no window".
    WZTWindowControllerProtocol* window = host_->window ? host_->window() : nullptr;
    if (!window) return Value();
    auto menu = viewMenu(window);
    Array names;
    // Items are picked by their "tag" property, not by title. An item without one reads as 0 and
    // is passed over, as separators normally are.
    for (QAction* item : menu->actions())
        if (item->property("tag").toInt() == kTaskMenuTag) names.emplace_back(item->text().toStdString());
    return names.empty() ? Value() : Value(std::move(names));
}

// Reads the model's plug-in list and asks for a task name for each entry, which with the default
// lookup means loading that plug-in's bundle.
Value WZTDevicePlugnsScriptCommand::performDefaultImplementation(const Value& directParameter) {
    const std::string* model = directParameter.string();
    if (!model) return Value();
    auto description = host_->modelDescription ? host_->modelDescription(*model)
                                               : WZTConfig::configurationDictionaryForPrinterModel(*model);
    // The pointer found here is used through the whole loop below, so description has to stay in
    // scope until then.
    const Value* plugins = description ? description->find(kDeviceConfigPluginsKey) : nullptr;
    if (!plugins || !plugins->array()) return Value();
    auto lookup = host_->taskNameOfPlugin ? host_->taskNameOfPlugin : WZTTaskNameOfPluginBundle;
    Array names;
    for (const Value& plugin : *plugins->array()) {
        const Dictionary* d = plugin.dictionary();
        const Value* name = d ? d->find(kDeviceConfigPluginNameKey) : nullptr;
        // Entries that are no dictionary, have no string name or yield no task are skipped, so the
        // answer can be shorter than the model's list and its positions need not match.
        if (!name || !name->string()) continue;
        if (auto task = lookup(*name->string())) names.emplace_back(*task);
    }
    return names.empty() ? Value() : Value(std::move(names));
}

// Unlike the other commands this one answers a string even without a window, which fits its
// declared "s" result.
Value WZTSelectedTaskScriptCommand::performDefaultImplementation(const Value&) {
    WZTWindowControllerProtocol* window = host_->window ? host_->window() : nullptr;
    auto task = window ? window->currentTask() : nullptr;
    return Value(task ? task->taskName() : std::string("none"));
}

// Walks the menu once: the first item with the wanted title is triggered at once, while the
// show-all item is only remembered for use after the loop.
Value WZTSelectTaskScriptCommand::performDefaultImplementation(const Value& directParameter) {
    const std::string* wanted = directParameter.string();
    WZTWindowControllerProtocol* window = host_->window ? host_->window() : nullptr;
    if (!wanted || !window) return Value();
    auto menu = viewMenu(window);
    const QString title = QString::fromStdString(*wanted);
    // The show-all item is known by its localized title, so this must be the same string the
    // window puts in the menu.
    const QString showAll = QString::fromStdString(utility::localizedString("TasksItemTooltipString"));
    QAction* grid = nullptr;
    for (QAction* item : menu->actions()) {
        // A separator normally has empty text. Without this skip, an empty wanted name would match
        // it and end the search instead of falling through to the grid.
        if (item->isSeparator()) continue;
        if (sameIgnoringCase(item->text(), title)) {
            item->trigger();
            return Value();
        }
        // It cannot be triggered yet, because the wanted task may still come later in the menu.
        if (!grid && sameIgnoringCase(item->text(), showAll)) grid = item;
    }
    if (grid) grid->trigger();
    return Value();
}

Value WZTSelectPluginScriptCommand::performDefaultImplementation(const Value&) { return Value(); }

// Opens and loads the bundle, finds its principal class among the registered ones and makes a task
// just to read its name. A failure at any step gives nullopt.
std::optional<std::string> WZTTaskNameOfPluginBundle(std::string_view pluginName) {
    const auto path = pluginLocationForTaskWithName(pluginName);
    if (!path) return std::nullopt;
    auto bundle = platform::Bundle::open(*path);
    if (!bundle || !bundle->load(nullptr) || !bundle->isLoaded()) return std::nullopt;
    const std::string principal = bundle->objectForInfoDictionaryKey("NSPrincipalClass").stringOr();
    if (principal.empty()) return std::nullopt;
    // Classes of the same name can come from different bundles, so the loop takes the one whose
    // bundle is the one just loaded. That first match decides: if it makes no task or has an empty
    // name, no further class is tried.
    for (const auto& cls : platform::ClassRegistry::shared().classesNamed(principal)) {
        if (cls->bundle != bundle) continue;
        // Made without a printer connection: the contract answers taskName without one.
        auto task = WZTTaskController::allocWithClass(cls);
        if (!task) return std::nullopt;
        std::string name = task->taskName();
        if (name.empty()) return std::nullopt;
        return name;
    }
    return std::nullopt;
}

namespace {

// Arguments and result are D-Bus signatures: "s" is a string, "as" an array of strings, ""
// nothing.
struct MemberShape {
    const char* name;
    const char* arguments;
    const char* result;
};
// A new row also needs its own branch in makeCommand, where a name without one ends up as
// SelectPlugin.
constexpr MemberShape kMembers[] = {
    {"Connect", "s", ""},         {"ListTasks", "", "as"},  {"DevicePlugins", "s", "as"},
    {"SelectedTask", "", "s"},    {"SelectTask", "s", ""},  {"SelectPlugin", "s", ""},
};

std::unique_ptr<WZTScriptCommand> makeCommand(std::string_view name, std::shared_ptr<WZTScriptingHost> host) {
    if (name == "Connect") return std::make_unique<WZTConnectScriptCommand>(std::move(host));
    if (name == "ListTasks") return std::make_unique<WZTListTasksScriptCommand>(std::move(host));
    if (name == "DevicePlugins") return std::make_unique<WZTDevicePlugnsScriptCommand>(std::move(host));
    if (name == "SelectedTask") return std::make_unique<WZTSelectedTaskScriptCommand>(std::move(host));
    if (name == "SelectTask") return std::make_unique<WZTSelectTaskScriptCommand>(std::move(host));
    return std::make_unique<WZTSelectPluginScriptCommand>(std::move(host));
}

}  // namespace

std::vector<platform::LaunchRequestServer::Member> WZTScriptingMembers(std::shared_ptr<WZTScriptingHost> host) {
    std::vector<platform::LaunchRequestServer::Member> members;
    for (const auto& shape : kMembers) {
        const std::string name = shape.name;
        const bool list = std::string_view(shape.result) == "as";
        // The handler runs long after this loop, so it holds copies of name and list, and its
        // share of host keeps the host alive as long as the member exists.
        members.push_back({std::string(kWZTScriptingInterface), name, shape.arguments, shape.result,
                           [host, name, list](const Array& args) {
                               Value answer = makeCommand(name, host)->performDefaultImplementation(
                                   args.empty() ? Value() : args[0]);
                               // The declared "as" result needs an array, so a null answer becomes
                               // an empty one: ListTasks without a window gives null here and []
                               // on the bus.
                               if (list && !answer.array()) return Value(Array{});
                               return answer;
                           }});
    }
    return members;
}

int WZTRunScriptCommand(const std::string& busName, const std::vector<std::string>& words, std::FILE* out,
                        std::FILE* err) {
    const MemberShape* shape = nullptr;
    if (!words.empty())
        for (const auto& m : kMembers)
            if (QString::fromStdString(words[0]).compare(QString::fromLatin1(m.name), Qt::CaseInsensitive) == 0) shape = &m;
    if (!shape) {
        std::fprintf(err, "qx90-utility: --script takes one of Connect, ListTasks, DevicePlugins, SelectedTask, "
                          "SelectTask, SelectPlugin\n");
        return 2;
    }
    // The signature's length serves as the argument count, which holds while each argument is a
    // one-letter type: "s" gives 1, "" gives 0.
    const std::size_t wanted = std::string_view(shape->arguments).size();
    // The words include the member name, hence the extra one. "Connect" alone is 1 word where 2
    // are needed, so it ends with 2 before the bus is touched.
    if (words.size() != wanted + 1) {
        std::fprintf(err, "qx90-utility: %s takes %zu argument%s\n", shape->name, wanted, wanted == 1 ? "" : "s");
        return 2;
    }
    Array values;
    if (wanted) values.emplace_back(words[1]);
    platform::Error error;
    // The table's spelling is sent, not the user's, so "listtasks" calls ListTasks.
    auto answer = platform::LaunchRequestClient::call(busName, std::string(kWZTScriptingInterface), shape->name,
                                                      shape->arguments, values, shape->result, &error);
    if (!answer) {
        std::fprintf(err, "qx90-utility: %s failed: %s\n", shape->name, error.localizedDescription().c_str());
        return 1;
    }
    // An answer that is neither string nor array prints nothing, as does an empty array, and the
    // status is still 0.
    if (const std::string* s = answer->string()) std::fprintf(out, "%s\n", s->c_str());
    if (const Array* a = answer->array())
        for (const auto& v : *a) std::fprintf(out, "%s\n", v.stringOr().c_str());
    return 0;
}
