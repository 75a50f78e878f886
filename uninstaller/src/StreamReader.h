// StreamReader: reads a stream on a thread of its own and hands each line to the main thread.
#pragma once

#include <QString>
#include <atomic>
#include <memory>
#include <thread>

class QObject;
class StreamReader;

// Both required operations are called on the main thread, in the order the lines arrived.
class StreamReaderDelegate {
public:
    virtual ~StreamReaderDelegate() = default;
    // reader:didRecieveLine: a line without its line feed.
    virtual void reader(StreamReader* reader, const QString& line) = 0;
    // readerDidReceiveEOF: after the last line; once per stream.
    virtual void readerDidReceiveEOF(StreamReader* reader) = 0;
};

// Contract:
// - Made, used and destroyed on the main thread (the Qt event loop's); the delegate is not
//   owned and must outlive the reader or be cleared first.
// - startReadingFileHandleInBackground takes the descriptor and starts one thread that blocks
//   in poll/read on it; it ends at the end of the stream or at stopReading, whichever comes first.
// - stopReading (and destruction) wakes and joins that thread and closes the descriptor;
//   callbacks not yet delivered are dropped.
class StreamReader {
public:
    StreamReader();
    ~StreamReader();
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    StreamReaderDelegate* delegate() const { return delegate_; }
    void setDelegate(StreamReaderDelegate* delegate) { delegate_ = delegate; }

    void startReadingFileHandleInBackground(int fd);
    void stopReading();
    // True from the start until the end of the stream has been delivered or reading stopped.
    bool isReading() const { return reading_; }

private:
    void deliverLine(const QString& line);
    void deliverEOF();

    StreamReaderDelegate* delegate_ = nullptr;
    bool reading_ = false;
    int stopEvent_ = -1;                // eventfd that wakes the thread
    std::thread thread_;
    std::unique_ptr<QObject> context_;  // queued deliveries die with it
};
