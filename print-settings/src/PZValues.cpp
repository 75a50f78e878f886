// The plug-in values: reference counted, immutable, created by the library and by plug-ins.
#include "print-settings/PZValues.h"

#include <atomic>
#include <memory>
#include <cmath>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "platform/printing/PrintCore.h"

namespace {

// Implements the values that the library and plug-ins exchange, with one struct serving all types
// and a type tag telling which fields count. A create function returns a value with one reference
// owned by the caller; containers hold their own references to their contents, and getters lend
// pointers that last as long as the value. Getters check the tag, so a null or a value of the
// wrong type yields null, 0 or PZ_NO. The pz functions convert to and from platform values and
// wrap print objects and library objects as handles.
enum TypeID : PZTypeID { kNull = 1, kBoolean, kNumber, kString, kData, kURL, kArray, kDictionary, kHandle };

// Counts values now alive. The shared null value is left out, so releasing everything brings the
// count back to 0.
std::atomic<long> gLive{0};

// Holds an address together with a kind that tells how to read it. Without an owner and outside
// the print kinds, the address is merely borrowed.
struct HandlePayload {
    int kind = 0;
    void* pointer = nullptr;
    std::shared_ptr<void> owner;  // keeps a library object alive while the value lives
};

}  // namespace

struct PZOpaqueValue {
    explicit PZOpaqueValue(PZTypeID t, bool counted = true) : type(t), counted(counted) {
        if (counted) gLive.fetch_add(1, std::memory_order_relaxed);
    }
    // Gives back the references that containers hold, which can destroy nested values in turn. The
    // PMRelease pairs with the PMRetain in pz::handle.
    ~PZOpaqueValue() {
        if (type == kArray)
            for (PZTypeRef v : items) PZRelease(v);
        if (type == kDictionary)
            for (auto& [k, v] : entries) {
                PZRelease(k);
                PZRelease(v);
            }
        if (type == kHandle && isPMKind(handle.kind)) PMRelease(handle.pointer);
        if (counted) gLive.fetch_sub(1, std::memory_order_relaxed);
    }
    // Relies on the print handle kinds being numbered without a gap; a new print kind has to lie
    // inside this range to be retained and released.
    static bool isPMKind(int kind) { return kind >= PZ_HANDLE_PRINT_SESSION && kind <= PZ_HANDLE_PAGE_FORMAT; }

    // Starts at 1, the creator's reference. It is mutable so that the count can change on a value
    // that is otherwise read-only.
    mutable std::atomic<long> references{1};
    PZTypeID type;
    bool counted;
    bool boolean = false;
    bool isFloat = false;
    // A number fills both integer and real at creation, so either getter answers without
    // converting; isFloat tells which one is exact.
    std::int64_t integer = 0;
    double real = 0;
    std::string text;  // string, URL text, data bytes
    std::vector<PZTypeRef> items;
    std::vector<std::pair<PZTypeRef, PZTypeRef>> entries;
    HandlePayload handle;
};

namespace {

PZOpaqueValue* make(PZTypeID t) { return new PZOpaqueValue(t); }

bool is(PZTypeRef v, PZTypeID t) { return v && v->type == t; }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUTF8(const char* s, std::size_t n) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    std::size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        unsigned cp;
        // The lead byte gives the length and the first bits. C3 A9 has length 2 and starts with 3;
        // the next byte adds 0x29, giving (3 << 6) | 0x29 = 0xE9.
        if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
        else return false;
        // Must come before the loop below, which reads the following bytes without checking the
        // end again.
        if (i + len > n) return false;
        for (int k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // These cases have well-formed bit patterns and show up just in the result: C0 80 gives 0,
        // too small for two bytes, ED A0 80 gives the surrogate 0xD800, and F4 90 80 80 gives
        // 0x110000.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// One object stands for null throughout the process, so it can be compared by address. It is
// created uncounted, and PZRelease leaves it alone.
PZOpaqueValue& nullValue() {
    static PZOpaqueValue* n = [] {
        auto* v = new PZOpaqueValue(kNull, false);
        v->references = 1L << 40;  // never freed
        return v;
    }();
    return *n;
}

}  // namespace

extern "C" {

// Relaxed order is enough because the caller already holds a reference that keeps the value alive.
PZTypeRef PZRetain(PZTypeRef value) {
    if (value) value->references.fetch_add(1, std::memory_order_relaxed);
    return value;
}

// fetch_sub returns the count before the subtraction, so 1 means this was the last reference. The
// acquire and release order makes other threads' earlier use of the value finish before it is
// deleted.
void PZRelease(PZTypeRef value) {
    if (!value || value == &nullValue()) return;
    if (value->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete value;
}

// The count is a snapshot that another thread may change at once, so it must not decide about
// ownership.
long PZGetRetainCount(PZTypeRef value) { return value ? value->references.load() : 0; }
PZTypeID PZGetTypeID(PZTypeRef value) { return value ? value->type : 0; }

PZBoolean PZEqual(PZTypeRef a, PZTypeRef b) {
    if (a == b) return PZ_YES;
    if (!a || !b) return PZ_NO;
    // The type is compared too, because a string and a URL with the same text convert to equal
    // platform values.
    return pz::toValue(a) == pz::toValue(b) && a->type == b->type ? PZ_YES : PZ_NO;
}

PZTypeRef PZCopy(PZTypeRef value) {
    if (!value) return nullptr;
    // A handle has no platform counterpart and would convert to an empty value, so it is shared
    // instead of rebuilt.
    if (value->type == kHandle) return PZRetain(value);
    return pz::fromValue(pz::toValue(value)).release();
}

PZTypeID PZNullGetTypeID(void) { return kNull; }
PZNullRef PZNullGet(void) { return &nullValue(); }

PZTypeID PZBooleanGetTypeID(void) { return kBoolean; }
PZBooleanRef PZBooleanCreate(PZBoolean value) {
    auto* v = make(kBoolean);
    v->boolean = value != 0;
    return v;
}
PZBoolean PZBooleanGetValue(PZBooleanRef b) { return is(b, kBoolean) && b->boolean ? PZ_YES : PZ_NO; }

PZTypeID PZNumberGetTypeID(void) { return kNumber; }
PZNumberRef PZNumberCreateWithInt64(int64_t value) {
    auto* v = make(kNumber);
    v->integer = value;
    v->real = static_cast<double>(value);
    return v;
}
PZNumberRef PZNumberCreateWithDouble(double value) {
    auto* v = make(kNumber);
    v->isFloat = true;
    v->real = value;
    // Converting a double outside the int64 range is undefined, so NaN, infinities and magnitudes
    // from 9.2e18 up store 0. The limit lies just below 2^63, about 9.22e18. Other values lose
    // their fraction: -3.9 becomes -3.
    v->integer = std::isfinite(value) && std::fabs(value) < 9.2e18 ? static_cast<std::int64_t>(value) : 0;
    return v;
}
PZBoolean PZNumberIsFloat(PZNumberRef n) { return is(n, kNumber) && n->isFloat ? PZ_YES : PZ_NO; }
int64_t PZNumberGetInt64(PZNumberRef n) { return is(n, kNumber) ? n->integer : 0; }
double PZNumberGetDouble(PZNumberRef n) { return is(n, kNumber) ? n->real : 0; }

PZTypeID PZStringGetTypeID(void) { return kString; }
PZStringRef PZStringCreateWithBytes(const char* utf8, size_t length) {
    // A zero byte inside the text is refused because PZStringGetCString readers would stop at it.
    // Length 0 with a valid pointer gives an empty string.
    if (!utf8 || !validUTF8(utf8, length) || std::memchr(utf8, 0, length)) return nullptr;
    auto* v = make(kString);
    v->text.assign(utf8, length);
    return v;
}
PZStringRef PZStringCreateWithCString(const char* utf8) {
    return utf8 ? PZStringCreateWithBytes(utf8, std::strlen(utf8)) : nullptr;
}
const char* PZStringGetCString(PZStringRef s) { return is(s, kString) ? s->text.c_str() : nullptr; }
size_t PZStringGetLength(PZStringRef s) { return is(s, kString) ? s->text.size() : 0; }

PZTypeID PZDataGetTypeID(void) { return kData; }
// A null pointer is accepted with length 0 and gives empty data; with any other length it is
// refused.
PZDataRef PZDataCreate(const void* bytes, size_t length) {
    if (!bytes && length) return nullptr;
    auto* v = make(kData);
    if (length) v->text.assign(static_cast<const char*>(bytes), length);
    return v;
}
const void* PZDataGetBytePtr(PZDataRef d) { return is(d, kData) ? d->text.data() : nullptr; }
size_t PZDataGetLength(PZDataRef d) { return is(d, kData) ? d->text.size() : 0; }

PZTypeID PZURLGetTypeID(void) { return kURL; }
// Checks for non-empty, valid UTF-8 text but not for URL syntax.
PZURLRef PZURLCreateWithString(const char* url) {
    if (!url || !*url || !validUTF8(url, std::strlen(url))) return nullptr;
    auto* v = make(kURL);
    v->text = url;
    return v;
}
PZURLRef PZURLCreateWithFileSystemPath(const char* path) {
    if (!path || path[0] != '/') return nullptr;
    return PZURLCreateWithString((std::string("file://") + path).c_str());
}
const char* PZURLGetString(PZURLRef u) { return is(u, kURL) ? u->text.c_str() : nullptr; }
PZStringRef PZURLCopyFileSystemPath(PZURLRef u) {
    if (!is(u, kURL) || u->text.compare(0, 7, "file://") != 0) return nullptr;
    return PZStringCreateWithCString(u->text.c_str() + 7);
}

PZTypeID PZArrayGetTypeID(void) { return kArray; }
// All elements are checked before anything is retained, so a refusal leaves nothing to undo. The
// array takes its own references and the caller keeps its own.
PZArrayRef PZArrayCreate(const PZTypeRef* values, size_t count) {
    if (!values && count) return nullptr;
    for (size_t i = 0; i < count; ++i)
        if (!values[i]) return nullptr;
    auto* v = make(kArray);
    v->items.reserve(count);
    for (size_t i = 0; i < count; ++i) v->items.push_back(PZRetain(values[i]));
    return v;
}
size_t PZArrayGetCount(PZArrayRef a) { return is(a, kArray) ? a->items.size() : 0; }
// The element is lent, not retained: it lasts as long as the array unless the caller retains it.
PZTypeRef PZArrayGetValueAtIndex(PZArrayRef a, size_t index) {
    return is(a, kArray) && index < a->items.size() ? a->items[index] : nullptr;
}

PZTypeID PZDictionaryGetTypeID(void) { return kDictionary; }
// A repeated key keeps its first place and takes the last value: keys a, b, a with values 1, 2, 3
// give a = 3 and b = 2, so the count is 2. The search is linear for each key, which suits small
// dictionaries.
PZDictionaryRef PZDictionaryCreate(const PZStringRef* keys, const PZTypeRef* values, size_t count) {
    if ((!keys || !values) && count) return nullptr;
    for (size_t i = 0; i < count; ++i)
        if (!is(keys[i], kString) || !values[i]) return nullptr;
    auto* v = make(kDictionary);
    for (size_t i = 0; i < count; ++i) {
        bool replaced = false;
        for (auto& e : v->entries)
            if (e.first->text == keys[i]->text) {
                // Releasing first cannot destroy a value given twice, since the caller still holds
                // its own reference to it.
                PZRelease(e.second);
                e.second = PZRetain(values[i]);
                replaced = true;
            }
        if (!replaced) v->entries.emplace_back(PZRetain(keys[i]), PZRetain(values[i]));
    }
    return v;
}
size_t PZDictionaryGetCount(PZDictionaryRef d) { return is(d, kDictionary) ? d->entries.size() : 0; }
// Searches the entries one by one and lends the value without retaining it.
PZTypeRef PZDictionaryGetValueForCString(PZDictionaryRef d, const char* key) {
    if (!is(d, kDictionary) || !key) return nullptr;
    for (auto& e : d->entries)
        if (e.first->text == key) return e.second;
    return nullptr;
}
PZTypeRef PZDictionaryGetValue(PZDictionaryRef d, PZStringRef key) {
    return is(key, kString) ? PZDictionaryGetValueForCString(d, key->text.c_str()) : nullptr;
}
// Index order is the order in which keys first appeared, and it matches
// PZDictionaryGetValueAtIndex.
PZStringRef PZDictionaryGetKeyAtIndex(PZDictionaryRef d, size_t index) {
    return is(d, kDictionary) && index < d->entries.size() ? d->entries[index].first : nullptr;
}
PZTypeRef PZDictionaryGetValueAtIndex(PZDictionaryRef d, size_t index) {
    return is(d, kDictionary) && index < d->entries.size() ? d->entries[index].second : nullptr;
}

PZTypeID PZHandleGetTypeID(void) { return kHandle; }
int PZHandleGetKind(PZHandleRef h) { return is(h, kHandle) ? h->handle.kind : 0; }
// The kind must match exactly, which keeps a caller from reading the pointer as another type.
void* PZHandleGetPointer(PZHandleRef h, int kind) {
    return is(h, kHandle) && h->handle.kind == kind ? h->handle.pointer : nullptr;
}

}  // extern "C"

namespace pz {

// Builds a deep copy that no longer depends on v. A URL becomes its plain text; the null value and
// handles have no counterpart and become empty.
platform::Value toValue(PZTypeRef v) {
    if (!v) return {};
    switch (v->type) {
    case kBoolean: return v->boolean;
    case kNumber: return v->isFloat ? platform::Value(v->real) : platform::Value(static_cast<long long>(v->integer));
    case kString:
    case kURL: return v->text;
    case kData: return platform::Data(v->text.begin(), v->text.end());
    case kArray: {
        platform::Array a;
        a.reserve(v->items.size());
        for (PZTypeRef item : v->items) a.push_back(toValue(item));
        return a;
    }
    case kDictionary: {
        platform::Dictionary d;
        for (auto& [k, item] : v->entries) d.set(k->text, toValue(item));
        return d;
    }
    default: return {};
    }
}

// Returns a usable reference for each input, with the shared null value for types that have no
// case of their own. A date becomes a number of seconds, so converting it back gives a real
// number, not a date.
Ref fromValue(const platform::Value& v) {
    using T = platform::Value::Type;
    switch (v.type()) {
    case T::Bool: return Ref::adopt(PZBooleanCreate(v.toBool() ? PZ_YES : PZ_NO));
    case T::Integer: return Ref::adopt(PZNumberCreateWithInt64(v.toInt()));
    case T::Real: return Ref::adopt(PZNumberCreateWithDouble(v.toDouble()));
    case T::Date: return Ref::adopt(PZNumberCreateWithDouble(v.date()->seconds));
    case T::String: {
        PZOpaqueValue* s = make(kString);  // platform strings are already UTF-8 by contract
        s->text = *v.string();
        return Ref::adopt(s);
    }
    case T::Data: return Ref::adopt(PZDataCreate(v.data()->data(), v.data()->size()));
    case T::Array: {
        PZOpaqueValue* a = make(kArray);
        // release() hands the new child's single reference to the container, so no extra retain is
        // needed, unlike in PZArrayCreate.
        for (const platform::Value& item : *v.array()) a->items.push_back(fromValue(item).release());
        return Ref::adopt(a);
    }
    case T::Dictionary: {
        PZOpaqueValue* d = make(kDictionary);
        for (const auto& [k, item] : *v.dictionary()) {
            PZOpaqueValue* key = make(kString);
            key->text = k;
            d->entries.emplace_back(key, fromValue(item).release());
        }
        return Ref::adopt(d);
    }
    default: return Ref::retain(PZNullGet());
    }
}

// Skips the UTF-8 check that PZStringCreateWithBytes makes, so callers must pass valid text.
Ref string(const std::string& s) {
    PZOpaqueValue* v = make(kString);
    v->text = s;
    return Ref::adopt(v);
}

// Print objects are retained for the life of the handle; for other kinds the caller must keep the
// pointer valid. A null pointer gives an empty Ref.
Ref handle(int kind, void* pointer) {
    if (!pointer) return {};
    PZOpaqueValue* h = make(kHandle);
    h->handle = {kind, pointer, nullptr};
    if (PZOpaqueValue::isPMKind(kind)) PMRetain(pointer);
    return Ref::adopt(h);
}

// The shared owner keeps the object behind pointer alive. The two are given separately, so pointer
// may differ from the address that owner holds.
Ref objectHandle(int kind, std::shared_ptr<void> owner, void* pointer) {
    if (!pointer || !owner) return {};
    PZOpaqueValue* h = make(kHandle);
    h->handle = {kind, pointer, std::move(owner)};
    return Ref::adopt(h);
}

// The result points into the value itself, so it must not be used after the value is released. A
// handle made without an owner gives null.
const std::shared_ptr<void>* handleOwner(PZTypeRef value, int kind) {
    return is(value, kHandle) && value->handle.kind == kind && value->handle.owner ? &value->handle.owner : nullptr;
}

long liveValueCount() { return gLive.load(); }

}  // namespace pz
