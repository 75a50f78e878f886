/*
 * Holds the state of the simulated device and renders it as XML documents and feeds. Commands
 * enter through apply(), which changes a tree, a panel event or a switch under lock_, logs it and
 * signals changed_. Feed readers sleep on changed_ in waitFeed until a newer sequence number,
 * going offline or shutdown ends the wait. Methods whose names end in Locked need the caller to
 * hold lock_. Switch observers are called after lock_ is released, so they can query the state.
 */
#include "DeviceState.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "TreeXml.h"
#include "platform/foundation/Descriptor.h"
#include "platform/foundation/Format.h"

namespace simprinter {

namespace {

// Gives at least one part for every input, so callers may use parts[0] unchecked: "a/b" gives "a"
// and "b", "a/" gives "a" and an empty part, and an empty path gives one empty part.
std::vector<std::string> splitPath(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // With <= and not <, the empty part after a trailing slash is still produced.
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        parts.emplace_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

bool isIndex(const std::string& s, std::size_t& index) {
    long long i = 0;
    // Signs are refused first, since a negative number cast to size_t would turn into a huge
    // index.
    if (s.empty() || s[0] == '-' || s[0] == '+' || !platform::parseInt64(s, i)) return false;
    index = static_cast<std::size_t>(i);
    return true;
}

// In a dictionary a part such as "0" is an ordinary key; only in an array is it a position. The
// pointer leads into `v` and is good only while `v` stays unchanged.
const platform::Value* child(const platform::Value& v, const std::string& key) {
    if (const auto* d = v.dictionary()) return d->find(key);
    std::size_t index = 0;
    if (const auto* a = v.array(); a && isIndex(key, index) && index < a->size()) return &(*a)[index];
    return nullptr;
}

// The same lookup as child() for values about to be changed; null means that the path does not
// exist.
platform::Value* mutableChild(platform::Value& v, const std::string& key) {
    if (v.isDictionary()) return v.mutableDictionary()->find(key);
    std::size_t index = 0;
    if (v.isArray() && isIndex(key, index)) {
        auto* a = v.mutableArray();
        if (index < a->size()) return &(*a)[index];
    }
    return nullptr;
}

// Escapes bytes a log line must not carry raw (controls, backslash, non-ASCII stays as is).
std::string printable(std::string_view text) {
    std::string out;
    // Read as unsigned, because bytes from 0x80 up would be negative in a signed char and be taken
    // for control characters.
    for (unsigned char c : text) {
        // The backslash itself is doubled, so a typed backslash and "n" cannot be mistaken for an
        // escaped line break.
        if (c == '\\') out += "\\\\";
        else if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7f) out += platform::formatC("\\x%02x", c);
        else out += static_cast<char>(c);
    }
    return out;
}

platform::Error pathError(const std::string& message) { return simError(3, message); }

}  // namespace

DeviceState::DeviceState(Scenario scenario, std::string actionLogPath)
    : scenario_(std::move(scenario)), actionLogPath_(std::move(actionLogPath)) {
    // A working copy: commands change trees_, while the alert and panel catalogs are read from
    // scenario_.
    trees_ = scenario_.trees;
    // Raised alerts need their tree, also for a scenario made in code.
    if (const auto* alerts = trees_.find("Alerts"); !alerts || !alerts->isDictionary())
        trees_.set("Alerts", platform::Dictionary{});
    // Runs after "Alerts" is ensured, so that tree has a revision too. No command adds or removes
    // a whole tree, so this list keeps its names.
    for (const auto& [name, content] : trees_) revisions_.emplace_back(name, 1);
    // Alerts active from the start get sequence numbers in file order.
    if (auto* alerts = trees_.find("Alerts"); alerts && alerts->isDictionary())
        for (auto& [id, alert] : *alerts->mutableDictionary())
            if (alert.isDictionary()) alert.mutableDictionary()->set("sequenceNumber", ++alertSeq_);
    mgl_ = scenario_.mgl;
    // If open fails, logFd_ is negative and lines go to logTail_ only. O_NOFOLLOW makes it fail
    // when the last part of the path is a symbolic link.
    if (!actionLogPath_.empty())
        logFd_ = ::open(actionLogPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
}

DeviceState::~DeviceState() {
    if (logFd_ >= 0) ::close(logFd_);
}

std::string DeviceState::resourceTypeForTree(std::string_view name) { return "xdm:qzXdm" + std::string(name); }

// Revision and content are read under one lock, so the document never pairs a new revision with
// old content.
std::optional<std::string> DeviceState::treeDocument(std::string_view name) const {
    std::lock_guard guard(lock_);
    const platform::Value* content = trees_.find(name);
    if (!content || !content->dictionary()) return std::nullopt;
    std::uint64_t revision = 0;
    for (const auto& [n, r] : revisions_)
        if (n == name) revision = r;
    return renderTree(name, resourceTypeForTree(name), revision, *content->dictionary());
}

// Lists one resource per entry of revisions_; for a tree "Alerts" the url is "/xdm/trees/Alerts"
// and the interface "IXDMAlerts".
std::string DeviceState::discoveryDocument() const {
    std::lock_guard guard(lock_);
    platform::Array resources;
    for (const auto& [name, revision] : revisions_) {
        platform::Dictionary resource;
        resource.set("resourceType", resourceTypeForTree(name));
        resource.set("interface", "IXDM" + name);
        resource.set("url", "/xdm/trees/" + name);
        resource.set("revision", static_cast<long long>(revision));
        resources.emplace_back(std::move(resource));
    }
    platform::Dictionary content;
    content.set("resources", std::move(resources));
    content.set("changeFeed", "/xdm/feed/changes");
    content.set("panelFeed", "/xdm/feed/panel");
    content.set("commands", "/xdm/command");
    // The discovery document's own revision is always 1, even when the revisions it lists have
    // moved on.
    return renderTree("DiscoveryTree", resourceTypeForTree("DiscoveryTree"), 1, content);
}

// Returns a copy, because a pointer into trees_ could be invalidated by the next command once
// lock_ is released.
std::optional<platform::Value> DeviceState::valueAt(std::string_view path) const {
    std::lock_guard guard(lock_);
    const auto parts = splitPath(path);
    const platform::Value* v = trees_.find(parts[0]);
    for (std::size_t i = 1; v && i < parts.size(); ++i) v = child(*v, parts[i]);
    if (!v) return std::nullopt;
    return *v;
}

platform::Dictionary DeviceState::treeContent(std::string_view name) const {
    std::lock_guard guard(lock_);
    const platform::Value* v = trees_.find(name);
    // An unknown tree and an empty one look the same to the caller.
    return v && v->dictionary() ? *v->dictionary() : platform::Dictionary{};
}

// Carries out set, add and remove in three steps: change a copy, check it, then replace the tree
// and record the change. An early return leaves tree, revision and feed untouched.
bool DeviceState::applyTreeChangeLocked(const Command& command, platform::Error* error) {
    const auto parts = splitPath(command.path);
    platform::Value* tree = trees_.find(parts[0]);
    if (!tree) return platform::setError(error, pathError("no tree \"" + parts[0] + "\"")), false;
    // Keeps whole trees from being replaced or removed, which RaiseAlert relies on when it uses
    // "Alerts" without a check.
    if (parts.size() < 2) return platform::setError(error, pathError("a path names a value inside a tree")), false;
    // Work on a copy so a failed command leaves the tree as it was.
    platform::Value copy = *tree;
    platform::Value* parent = &copy;
    // Stops one part short: for "T/a/b" it walks to "a", and "b" is left as `last`.
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
        parent = mutableChild(*parent, parts[i]);
        if (!parent) return platform::setError(error, pathError("no value at " + command.path)), false;
    }
    const std::string& last = parts.back();
    // May be null, and each verb reads that differently: set creates the value, add needs it
    // absent, remove needs it present.
    platform::Value* target = mutableChild(*parent, last);
    const char* kind = "set";
    std::optional<platform::Value> written;
    switch (command.verb) {
    case Command::Verb::Set: {
        platform::Value value;
        if (target) {
            if (target->isDictionary() || target->isArray())
                return platform::setError(error, pathError(command.path + " holds a container, not a value")), false;
            // An existing value keeps its type, so setting an integer to "abc" fails instead of
            // turning it into a string.
            auto converted = convertLike(*target, command.literal);
            if (!converted)
                return platform::setError(error, pathError("\"" + command.literal + "\" does not fit the type of " +
                                                           command.path)),
                       false;
            *target = std::move(*converted);
            // Kept for the feed in its converted form, not as the text that was typed.
            written = *target;
        } else {
            // A set can create a dictionary entry but does not extend an array.
            if (!parent->isDictionary() || !isTreeKey(last))
                return platform::setError(error, pathError("cannot create " + command.path)), false;
            written = inferValue(command.literal);
            parent->mutableDictionary()->set(last, *written);
        }
        break;
    }
    case Command::Verb::Add:
        if (target) return platform::setError(error, pathError(command.path + " exists already")), false;
        if (!isTreeKey(last)) return platform::setError(error, pathError("bad name \"" + last + "\"")), false;
        if (parent->isDictionary()) parent->mutableDictionary()->set(last, command.fields);
        else return platform::setError(error, pathError("cannot add below " + command.path)), false;
        kind = "add";
        break;
    case Command::Verb::Remove:
        if (!target) return platform::setError(error, pathError("no value at " + command.path)), false;
        if (parent->isDictionary()) {
            parent->mutableDictionary()->erase(last);
        } else {
            std::size_t index = 0;
            // The result can be ignored: target was found through the same index, so it parses and
            // is in range. Erasing moves later items down, so the old item 2 becomes item 1 after
            // item 0 or 1 is removed.
            isIndex(last, index);
            auto* a = parent->mutableArray();
            a->erase(a->begin() + static_cast<std::ptrdiff_t>(index));
        }
        kind = "remove";
        break;
    default:
        return false;
    }
    // Checks the whole tree from its top, since a value that is fine alone may not be fine where
    // it was placed.
    if (!checkTreeValue(copy, parts[0], 0, error)) return false;
    *tree = std::move(copy);
    // Only a set passes a value; for add and remove `written` is empty.
    recordChangeLocked(command.path, kind, std::move(written));
    return true;
}

void DeviceState::recordChangeLocked(const std::string& path, const char* kind, std::optional<platform::Value> value) {
    // Without a slash, find gives npos and the whole path is the tree name.
    const std::string tree = path.substr(0, path.find('/'));
    std::uint64_t revision = 0;
    for (auto& [n, r] : revisions_)
        if (n == tree) revision = ++r;
    // Numbers rise by one per entry without gaps, and waitFeed needs that to tell whether a reader
    // missed something. The oldest entries are dropped beyond kFeedLength.
    changes_.push_back(Change{++changeSeq_, tree, path, kind, revision, std::move(value)});
    while (changes_.size() > kFeedLength) changes_.pop_front();
    changed_.notify_all();
}

bool DeviceState::apply(const Command& command, std::string_view source, std::string* output,
                        platform::Error* error) {
    // Remembers that observers must be told, which has to wait until lock_ is released.
    bool switched = false;
    {
        std::lock_guard guard(lock_);
        switch (command.verb) {
        case Command::Verb::Set:
        case Command::Verb::Add:
        case Command::Verb::Remove:
            // On failure nothing is logged; the action log holds only commands that took effect.
            if (!applyTreeChangeLocked(command, error)) return false;
            logActionLocked(source, (command.verb == Command::Verb::Set ? "set " : command.verb == Command::Verb::Add ? "add " : "remove ") +
                                        command.path + (command.verb == Command::Verb::Set ? " " + command.literal : ""));
            break;
        case Command::Verb::RaiseAlert: {
            const platform::Value* alert = scenario_.alertCatalog.find(command.path);
            if (!alert) return platform::setError(error, pathError("no alert \"" + command.path + "\" in the catalog")), false;
            // The catalog entry is copied, so the sequence number is set on the raised alert and
            // the catalog stays as loaded. Raising the same id again gives it a higher number.
            platform::Dictionary raised = *alert->dictionary();
            raised.set("sequenceNumber", ++alertSeq_);
            trees_.find("Alerts")->mutableDictionary()->set(command.path, std::move(raised));
            // Recorded without a value, so waitChanges sends the "Alerts" tree itself even to
            // readers who asked for values.
            recordChangeLocked("Alerts/" + command.path, "raise");
            logActionLocked(source, "raise alert " + command.path + " sequence " + std::to_string(alertSeq_));
            break;
        }
        case Command::Verb::RaisePanel: {
            const platform::Value* defaults = scenario_.panelCatalog.find(command.path);
            if (!defaults)
                return platform::setError(error, pathError("no panel event \"" + command.path + "\" in the scenario")), false;
            PanelEvent event{++panelSeq_, command.path, *defaults->dictionary(), platform::Date::now(), false};
            // Fields of the command override the defaults: defaults a=1 and b=2 with the field b=5
            // give a=1 and b=5.
            for (const auto& [k, v] : command.fields) event.parameters.set(k, v);
            panel_.push_back(std::move(event));
            while (panel_.size() > kFeedLength) panel_.pop_front();
            logActionLocked(source, "raise panel " + command.path + " sequence " + std::to_string(panelSeq_));
            changed_.notify_all();
            break;
        }
        case Command::Verb::Offline:
            offline_ = command.on;
            switched = true;
            logActionLocked(source, command.on ? "offline on" : "offline off");
            changed_.notify_all();
            break;
        case Command::Verb::Stall:
            // Close is a single event, not a lasting mode: the counter tells watchers that a cut
            // was asked for, and stall_ goes back to Off at once.
            if (command.stall == StallMode::Close) {
                ++closeGeneration_;
                stall_ = StallMode::Off;
            } else {
                stall_ = command.stall;
                // For On and Off the parsed rate is 0, so the rate has a meaning only together
                // with Slow.
                stallRate_ = command.rate;
            }
            switched = true;
            logActionLocked(source, command.stall == StallMode::On ? "stall on" : command.stall == StallMode::Off ? "stall off"
                                    : command.stall == StallMode::Close ? "stall close" : "stall slow " + std::to_string(command.rate));
            changed_.notify_all();
            break;
        case Command::Verb::Log:
            if (output) *output = logTail_;
            break;
        case Command::Verb::Quit:
            break;
        }
    }
    // Must stay outside the block above, because notifySwitchObservers takes lock_ itself.
    if (switched) notifySwitchObservers();
    return true;
}

// Answers a long poll for either feed. `feed` and `sequence` are references, so after the wait
// they show the current state. With entries 11 to 20 kept, a reader at 10 has missed nothing,
// since 11 < 11 is false; one at 9 has lost entry 10, since 10 < 11, and gets a reset.
template <class Entry, class Render, class Tail>
std::string DeviceState::waitFeed(std::uint64_t after, Clock::duration wait, const std::deque<Entry>& feed,
                                  const std::uint64_t& sequence, Render render, Tail tail) {
    std::unique_lock guard(lock_);
    // Fixed once, so wake-ups that bring nothing new do not lengthen the wait.
    const auto deadline = Clock::now() + wait;
    // A device that goes offline ends the answers it holds open, as a real one drops its connections.
    changed_.wait_until(guard, deadline, [&] { return shutdown_ || offline_ || sequence > after || after > sequence; });
    // A reader ahead of the device (it restarted) or behind what the feed keeps starts over.
    const bool reset = after > sequence || (!feed.empty() && after + 1 < feed.front().seq);
    // After a reset all kept entries are sent: a reader at 50 on a device at 3 gets entries 1 to
    // 3, if the feed still holds them. A wait that ran out gives a document without entries.
    std::string body;
    for (const auto& e : feed)
        if (reset || e.seq > after) body += render(e);
    body += tail(reset);
    // The seq attribute is the newest number, also when no entry is sent, so a reader can pass it
    // as the next `after`.
    return platform::formatC("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<%s xmlns=\"%s\" seq=\"%llu\" reset=\"%s\">\n",
                             render.root, std::string(kTreeNamespace).c_str(),
                             static_cast<unsigned long long>(sequence), reset ? "true" : "false") +
           body + "</" + render.root + ">\n";
}

namespace {

// Renders one change for waitFeed, which also takes the enclosing element's name from `root`.
struct RenderChange {
    const char* root = "changes";
    bool values = false;  // a set carries the value it wrote
    template <class C>
    std::string operator()(const C& c) const {
        // Needs both the reader's wish and a stored value; without them the element closes itself
        // with "/".
        const bool carried = values && c.value;
        std::string s = platform::formatC("  <change seq=\"%llu\" tree=\"%s\" path=\"%s\" kind=\"%s\" revision=\"%llu\"%s>\n",
                                          static_cast<unsigned long long>(c.seq), escapeXml(c.tree).c_str(),
                                          escapeXml(c.path).c_str(), c.kind.c_str(),
                                          static_cast<unsigned long long>(c.revision), carried ? "" : "/");
        if (!carried) return s;
        appendElement(s, "value", *c.value, 2);
        return s + "  </change>\n";
    }
};

struct RenderPanel {
    const char* root = "panelEvents";
    template <class E>
    std::string operator()(const E& e) const {
        std::string s = platform::formatC("  <event seq=\"%llu\" name=\"%s\" time=\"%s\" acknowledged=\"%s\">\n",
                                          static_cast<unsigned long long>(e.seq), escapeXml(e.name).c_str(),
                                          e.time.iso8601().c_str(), e.acknowledged ? "true" : "false");
        appendElement(s, "parameters", platform::Value(e.parameters), 2);
        return s + "  </event>\n";
    }
};

}  // namespace

// Renders the current content of each tree changed after `after`, once per tree however many
// changes it had. With onlyOtherKinds, a tree touched only by sets is left out, because those
// changes carry their values themselves.
std::string DeviceState::changedTreesLocked(std::uint64_t after, bool onlyOtherKinds) const {
    // The views point into changes_, which cannot change while the caller holds lock_.
    std::vector<std::string_view> names;  // in the order the changes first name them
    for (const auto& c : changes_)
        if (c.seq > after && (!onlyOtherKinds || c.kind != "set") &&
            std::find(names.begin(), names.end(), c.tree) == names.end())
            names.push_back(c.tree);
    std::string out;
    for (const auto name : names) {
        const platform::Value* content = trees_.find(name);
        if (!content || !content->dictionary()) continue;  // a tree gone is the reader's to find out
        std::uint64_t revision = 0;
        for (const auto& [n, r] : revisions_)
            if (n == name) revision = r;
        std::string piece;
        appendTreeElement(piece, name, resourceTypeForTree(name), revision, *content->dictionary(), 1);
        // A tree that is too large is skipped, not cut, and a smaller one after it may still fit.
        // The reader still sees its change entry and can fetch the tree.
        if (piece.size() > kMaxInlineTree || out.size() + piece.size() > kMaxInlineTrees) continue;
        out += piece;
    }
    return out;
}

// Include::Nothing sends the change entries alone, Include::Values adds written values plus the
// trees that had other kinds of change, and any other choice adds every changed tree.
std::string DeviceState::waitChanges(std::uint64_t after, Clock::duration wait, Include include) {
    RenderChange render;
    render.values = include == Include::Values;
    return waitFeed(after, wait, changes_, changeSeq_, render, [&](bool reset) {
        // After a reset the reader fetches every tree anyway.
        return include != Include::Nothing && !reset ? changedTreesLocked(after, include == Include::Values)
                                                     : std::string();
    });
}

std::string DeviceState::waitPanel(std::uint64_t after, Clock::duration wait) {
    return waitFeed(after, wait, panel_, panelSeq_, RenderPanel{}, [](bool) { return std::string(); });
}

// Works only while the event is still in the feed; one dropped as too old is reported like a
// number that never existed. A second acknowledgement is an error.
bool DeviceState::acknowledgePanelEvent(std::uint64_t seq, std::string_view source, platform::Error* error) {
    std::lock_guard guard(lock_);
    for (auto& e : panel_) {
        if (e.seq != seq) continue;
        if (e.acknowledged) return platform::setError(error, pathError("panel event acknowledged already")), false;
        e.acknowledged = true;
        logActionLocked(source, "ack panel " + e.name + " sequence " + std::to_string(seq));
        // The sequence number does not move, so readers waiting in waitFeed wake, find nothing new
        // and sleep on.
        changed_.notify_all();
        return true;
    }
    return platform::setError(error, pathError("no panel event " + std::to_string(seq))), false;
}

std::uint64_t DeviceState::changeSequence() const {
    std::lock_guard guard(lock_);
    return changeSeq_;
}

std::uint64_t DeviceState::panelSequence() const {
    std::lock_guard guard(lock_);
    return panelSeq_;
}

bool DeviceState::offline() const {
    std::lock_guard guard(lock_);
    return offline_;
}

StallMode DeviceState::stallMode() const {
    std::lock_guard guard(lock_);
    return stall_;
}

long long DeviceState::stallRate() const {
    std::lock_guard guard(lock_);
    return stallRate_;
}

// Only grows. A caller that remembers the last number it saw can detect a cut even though
// stallMode() already says Off.
std::uint64_t DeviceState::closeGeneration() const {
    std::lock_guard guard(lock_);
    return closeGeneration_;
}

// True means that reading may go on. False means shutdown, or a stall still on at the deadline.
// Only On holds the caller; Slow counts as released.
bool DeviceState::waitWhileStalled(Clock::time_point deadline) const {
    std::unique_lock guard(lock_);
    return changed_.wait_until(guard, deadline, [&] { return shutdown_ || stall_ != StallMode::On; }) && !shutdown_;
}

void DeviceState::addSwitchObserver(std::function<void()> observer) {
    std::lock_guard guard(lock_);
    switchObservers_.push_back(std::move(observer));
}

void DeviceState::notifySwitchObservers() {
    // The list is copied under lock_ and called without it, so an observer may call offline() or
    // stallMode(), which take the lock themselves.
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard guard(lock_);
        observers = switchObservers_;
    }
    for (auto& o : observers) o();
}

std::vector<MglObject> DeviceState::mglObjects() const {
    std::lock_guard guard(lock_);
    return mgl_;
}

// The first failed test decides the answer: existence, then write access, type and length. A
// string of exactly maxLength bytes passes, and text that XML cannot carry is reported as
// WrongLength too.
DeviceState::MglSetResult DeviceState::checkMglSet(std::string_view oid, const platform::Value& value) const {
    std::lock_guard guard(lock_);
    for (const auto& o : mgl_) {
        if (o.oid != oid) continue;
        if (!o.writable) return MglSetResult::NotWritable;
        if (o.value.type() != value.type()) return MglSetResult::WrongType;
        if (value.isString() && (value.string()->size() > o.maxLength || !isXmlText(*value.string())))
            return MglSetResult::WrongLength;
        return MglSetResult::Ok;
    }
    return MglSetResult::NoSuchObject;
}

DeviceState::MglSetResult DeviceState::setMgl(std::string_view oid, const platform::Value& value, std::string_view source) {
    // Comes before the guard because checkMglSet takes lock_ itself.
    const MglSetResult check = checkMglSet(oid, value);
    if (check != MglSetResult::Ok) return check;
    std::lock_guard guard(lock_);
    for (auto& o : mgl_) {
        if (o.oid != oid) continue;
        o.value = value;
        logActionLocked(source, "set mgl " + o.name + " (" + o.oid + ") " + platform::plainText(value));
    }
    return MglSetResult::Ok;
}

void DeviceState::logAction(std::string_view source, std::string_view text) {
    std::lock_guard guard(lock_);
    logActionLocked(source, text);
}

void DeviceState::logActionLocked(std::string_view source, std::string_view text) {
    // The text goes through printable, so one action stays one line even when a value holds line
    // breaks.
    const std::string line = platform::Date::now().iso8601() + " " + std::string(source) + ": " + printable(text) + "\n";
    // A failed write is ignored, so a full disk does not make commands fail; the line still
    // reaches logTail_.
    if (logFd_ >= 0) (void)platform::writeAll(logFd_, line);
    logTail_ += line;
    // Cuts from the front by bytes, so the oldest line kept may be incomplete.
    if (logTail_.size() > kActionLogKeep) logTail_.erase(0, logTail_.size() - kActionLogKeep);
}

std::string DeviceState::actionLog() const {
    std::lock_guard guard(lock_);
    return logTail_;
}

// Final, as shutdown_ is not reset: current waits end, and later calls of waitFeed and
// waitWhileStalled return without waiting.
void DeviceState::shutdown() {
    std::lock_guard guard(lock_);
    shutdown_ = true;
    changed_.notify_all();
}

bool DeviceState::isShutdown() const {
    std::lock_guard guard(lock_);
    return shutdown_;
}

}  // namespace simprinter
