// An sd-bus connection served as descriptor and custom sources of one run loop.
#include "BusSource.h"

namespace platform::system {

// Opens a private sd-bus connection and lets a run loop serve it. Two sources lead to the same
// processing step: the bus descriptor turning readable, and a custom source that processSoon
// signals for messages sd-bus has already queued. That step drains the queue, flushes output and
// then runs the owner's callback outside sd-bus. Failures become errors with a positive errno as
// code and, when the bus supplied them, its error name and message.
Error busError(int r, const sd_bus_error* e, const std::string& context) {
    std::string text = context;
    if (e && sd_bus_error_is_set(e)) {
        text += ": " + std::string(e->name ? e->name : "") + (e->message ? std::string(" ") + e->message : "");
    } else if (r < 0) {
        text += ": " + Error::posix(-r).localizedDescription();
    }
    return Error::withDescription(std::string(kPlatformErrorDomain), r < 0 ? -r : r, text);
}

std::unique_ptr<BusSource> BusSource::open(Bus which, std::shared_ptr<RunLoop> loop, std::vector<std::string> modes,
                                           Error* error) {
    std::unique_ptr<BusSource> source(new BusSource());
    const int r = which == Bus::System ? sd_bus_open_system(&source->bus_) : sd_bus_open_user(&source->bus_);
    if (r < 0) {
        setError(error, busError(r, nullptr, which == Bus::System ? "cannot reach the system bus" : "cannot reach the session bus"));
        return nullptr;
    }
    // The sources capture only this raw pointer, so they must be invalidated before the object
    // goes; the destructor does that.
    BusSource* self = source.get();
    source->fdSource_ = FdSource::create(sd_bus_get_fd(source->bus_), FdSource::kReadable,
                                         [self](int, std::uint32_t) { self->process(); });
    source->pending_ = CustomSource::create([self] { self->process(); });
    if (!source->fdSource_ || !source->pending_) {
        setError(error, Error::withDescription(std::string(kPlatformErrorDomain), 1, "cannot watch the bus"));
        return nullptr;
    }
    for (const auto& mode : modes) {
        loop->addSource(source->fdSource_, mode);
        loop->addSource(source->pending_, mode);
    }
    return source;
}

BusSource::~BusSource() { invalidate(); }

void BusSource::process() {
    if (!bus_) return;
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
    // Only readability is watched, so output still queued has to be written here.
    sd_bus_flush(bus_);
    // Last: the handler may destroy this object.
    if (auto f = afterProcess_) f();
}

void BusSource::processSoon() {
    if (pending_) pending_->signal();
}

void BusSource::invalidate() {
    // Sources go before the bus, since closing it closes the descriptor one of them watches. Null
    // checks make a second call, or one after a failed open, harmless.
    if (fdSource_) fdSource_->invalidate();
    if (pending_) pending_->invalidate();
    fdSource_.reset();
    pending_.reset();
    if (bus_) {
        sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
    }
}

}  // namespace platform::system
