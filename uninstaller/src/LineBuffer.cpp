// Line cutting and strict decoding of the progress stream.
#include "LineBuffer.h"

#include <QStringDecoder>

std::optional<QString> LineBuffer::decode(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end an error instead of input kept for a later
    // call.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

void LineBuffer::append(const char* bytes, std::size_t length) {
    data_.append(bytes, qsizetype(length));
    // Bytes up to the next line feed still belong to the dropped line; what follows it is kept.
    if (discarding_) {
        const qsizetype lf = data_.indexOf('\n');
        if (lf < 0) {
            data_.clear();
            return;
        }
        data_.remove(0, lf + 1);
        discarding_ = false;
    }
    // Catches only an unfinished line. One of 70000 bytes that arrives together with its line feed
    // passes here and is dropped by the size check in nextLine.
    if (data_.indexOf('\n') < 0 && std::size_t(data_.size()) > kMaximumLineLength) {
        data_.clear();
        discarding_ = true;
    }
}

std::optional<QString> LineBuffer::nextLine() {
    for (;;) {
        const qsizetype lf = data_.indexOf('\n');
        if (lf < 0) return std::nullopt;
        const QByteArray line = data_.left(lf);
        data_.remove(0, lf + 1);
        if (std::size_t(line.size()) > kMaximumLineLength) continue;
        if (auto text = decode(line)) return text;
    }
}

std::optional<QString> LineBuffer::finish() {
    // The tail of a dropped line is not reported, and the buffer is ready for another stream.
    if (discarding_ || data_.isEmpty()) {
        data_.clear();
        discarding_ = false;
        return std::nullopt;
    }
    const QByteArray rest = data_;
    data_.clear();
    return decode(rest);
}
