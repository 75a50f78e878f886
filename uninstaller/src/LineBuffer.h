// LineBuffer: bytes of a stream cut into lines, decoded as UTF-8 (ASCII is a subset of it).
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <optional>

// Not thread-safe: owned by one reader thread.
class LineBuffer {
public:
    // A line longer than this without a line feed is dropped whole (through its line feed), so
    // a stream that never ends a line cannot grow the buffer without bound.
    static constexpr std::size_t kMaximumLineLength = 64 * 1024;

    void append(const char* bytes, std::size_t length);
    // The next complete line without its line feed (a carriage return before it stays), or
    // nullopt when no complete line is left. Undecodable lines are dropped and the next tried.
    std::optional<QString> nextLine();
    // At the end of the stream: the bytes after the last line feed as a line, when they decode.
    std::optional<QString> finish();

    // Strict UTF-8: no overlong forms, surrogates or values above U+10FFFF.
    static std::optional<QString> decode(const QByteArray& bytes);

private:
    QByteArray data_;
    bool discarding_ = false;  // inside a line that grew too long
};
