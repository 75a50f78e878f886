// platform::UserDefaults: per-user defaults domains stored as XML property lists.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform {

// One domain is one file, paths::userPreferencesFile(domain)
// ($XDG_CONFIG_HOME/orvane/<domain>.plist), mode 0600 in a 0700 folder.
//
// Contract:
// - setObject/removeObject write through: under an flock on "<file>.lock" the
//   file is re-read, this object's pending changes are applied on top and the
//   result replaces the file atomically (temporary file, fsync, rename). So two
//   processes changing different keys at once both keep their key.
// - Reads notice a file changed by another process (inode, size or mtime
//   differ) and re-read it; this object's own unsaved changes stay on top.
// - A change that could not be written stays pending; synchronize() retries it.
// - Registered defaults answer for keys the file lacks; they are never written.
// - A domain is a plain name: "", ".", "..", or a name with "/" makes the object
//   invalid; it then answers registered defaults only and every write fails.
// - A file that is not a valid property list is moved aside to
//   "<file>.corrupt-<UTC time>" before the first write replaces it; each damaged
//   copy keeps a name of its own, so nothing stored is silently lost.
// - Thread-safe; one mutex guards all members.
class UserDefaults {
public:
    explicit UserDefaults(std::string domain);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    bool isValid() const { return valid_; }
    const std::string& domain() const { return domain_; }
    const std::string& path() const { return path_; }

    void registerDefaults(const Dictionary& defaults);

    // The stored value, else the registered default, else null.
    Value objectForKey(std::string_view key);
    bool setObject(std::string_view key, Value value, Error* error = nullptr);
    bool removeObject(std::string_view key, Error* error = nullptr);

    // Typed readers: fallback when the key is missing or of another type
    // (numbers convert between each other and bool).
    std::string stringForKey(std::string_view key, std::string_view fallback = {});
    long long integerForKey(std::string_view key, long long fallback = 0);
    double doubleForKey(std::string_view key, double fallback = 0);
    bool boolForKey(std::string_view key, bool fallback = false);
    std::optional<Data> dataForKey(std::string_view key);
    std::optional<Array> arrayForKey(std::string_view key);
    std::optional<Dictionary> dictionaryForKey(std::string_view key);

    // Stored values merged over registered defaults.
    Dictionary dictionaryRepresentation();

    // Writes pending changes and re-reads the file. False when a write failed.
    bool synchronize(Error* error = nullptr);

private:
    struct FileStamp {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = -1;
        long long mtimeNs = -1;
        bool operator==(const FileStamp&) const = default;
    };

    void refreshLocked();
    bool loadLocked(bool moveCorruptAside, Error* error);
    bool writeLocked(Error* error);
    Value lookupLocked(std::string_view key);

    std::string domain_;
    std::string path_;
    bool valid_ = false;

    std::mutex mutex_;                                  // guards everything below
    Dictionary stored_;                                 // last read file contents with pending applied
    Dictionary registered_;
    std::map<std::string, std::optional<Value>> pending_;  // key -> new value, nullopt = removal
    std::optional<FileStamp> stamp_;                    // of the file as last read or written
};

}  // namespace platform
