#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

// Splits a byte stream into lines ended by LF, CRLF or CR, whatever way the bytes arrive.
// A line longer than maxLineBytes is dropped whole rather than held without bound.
class SseLineReader {
public:
    static constexpr qsizetype maxLineBytes = 4 * 1024 * 1024;

    // Calls onLine for every complete line; stops early (and returns false) when it returns false.
    bool feed(QByteArrayView bytes, const std::function<bool(QByteArrayView line)>& onLine);
    // The body ended: hands over a last line that had no terminator.
    bool finish(const std::function<bool(QByteArrayView line)>& onLine);

private:
    bool deliver(const std::function<bool(QByteArrayView)>& onLine);

    QByteArray line_;
    bool afterCR_ = false;  // the last byte seen was a CR: a following LF belongs to it
    bool overlong_ = false; // the current line passed the limit and is being skipped
};

// What one line of a streamed chat-completions answer means.
struct SseEvent {
    enum class Type { ignored, done, content, error };
    Type type = Type::ignored;
    QString text; // the content fragment, or the service's error message
    // The first choice names its finish reason: the answer is whole (this event's content, if
    // any, is its last part).
    bool finished = false;
};

SseEvent parseSseLine(QByteArrayView line);
