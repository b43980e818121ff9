/*
 * Searches a stream for "FATAL" read by read, carrying the unfinished line and the last few bytes
 * over to the next call. A hit returns the carried text joined with the new read and clears both
 * carries.
 */
#include "tovra_vpn/platform/windows/fatal_scanner.h"

#include <QLatin1String>
#include <QStringList>

namespace tovra {

std::optional<QString> FatalScanner::feed(const QByteArray& bytes) {
    const QString text = _pending + _decoder.decode(bytes);
    rememberLastLine(text);
    // The bytes are searched too: a broken character right before "FATAL"
    // can take its first letter with it when decoded.
    const QByteArray raw = _pendingBytes + bytes;
    // Four is one less than the length of "FATAL": "FAT" then "AL" still joins up, yet a whole
    // word is never carried over.
    _pendingBytes = raw.right(4);
    if (text.contains(QLatin1String("FATAL")) || raw.contains("FATAL")) {
        _pending.clear();
        _pendingBytes.clear();
        return text;
    }
    const qsizetype lineBreak = text.lastIndexOf(QLatin1Char('\n'));
    _pending = lineBreak >= 0 ? text.mid(lineBreak + 1) : text;
    if (_pending.size() > kMaxPendingChars) _pending = _pending.right(4);
    return std::nullopt;
}

void FatalScanner::rememberLastLine(const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (line.isEmpty()) continue;
        _lastLine = line.left(kMaxRememberedLine);
        return;
    }
}

}  // namespace tovra
