// The reader's thread: poll on the stream and a stop event, LineBuffer for the lines, queued
// calls on a context object for the hand-over.
#include "StreamReader.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QMetaObject>
#include <QObject>
#include <cerrno>

#include "LineBuffer.h"

StreamReader::StreamReader() : context_(std::make_unique<QObject>()) {}

StreamReader::~StreamReader() { stopReading(); }

void StreamReader::startReadingFileHandleInBackground(int fd) {
    // Any earlier thread is joined first, since assigning to a joinable std::thread would end the
    // program. This also drops the context, so a new one is made for the new stream.
    stopReading();
    context_ = std::make_unique<QObject>();
    stopEvent_ = ::eventfd(0, EFD_CLOEXEC);
    reading_ = true;
    // The thread uses the raw pointer; it stays valid because stopReading joins the thread before
    // it resets the context.
    QObject* context = context_.get();
    const int stop = stopEvent_;
    thread_ = std::thread([this, fd, stop, context] {
        pthread_setname_np(pthread_self(), "streamreader");
        LineBuffer buffer;
        char bytes[4096];
        bool stopped = false;
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // The stop event is tested before the stream, so a stream that always has data cannot
            // delay stopping.
            if (fds[1].revents) {
                stopped = true;
                break;
            }
            const ssize_t n = ::read(fd, bytes, sizeof bytes);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // Zero is the end of the stream; other read errors are treated the same way and also
            // lead to readerDidReceiveEOF.
            if (n <= 0) break;
            buffer.append(bytes, std::size_t(n));
            while (auto line = buffer.nextLine())
                QMetaObject::invokeMethod(context, [this, l = *line] { deliverLine(l); }, Qt::QueuedConnection);
        }
        ::close(fd);
        // A stopped reader delivers neither a last line nor an end of stream.
        if (stopped) return;
        // What finish() yields is queued before the end, so the delegate sees it ahead of
        // readerDidReceiveEOF.
        if (auto last = buffer.finish())
            QMetaObject::invokeMethod(context, [this, l = *last] { deliverLine(l); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(context, [this] { deliverEOF(); }, Qt::QueuedConnection);
    });
}

void StreamReader::stopReading() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        (void)::write(stopEvent_, &one, sizeof one);
        thread_.join();
    }
    // The event is closed only after the join, because the thread polls it until it ends.
    if (stopEvent_ >= 0) ::close(stopEvent_);
    stopEvent_ = -1;
    reading_ = false;
    context_.reset();  // drops what is still queued
}

void StreamReader::deliverLine(const QString& line) {
    if (delegate_) delegate_->reader(this, line);
}

void StreamReader::deliverEOF() {
    reading_ = false;
    if (delegate_) delegate_->readerDidReceiveEOF(this);
}
