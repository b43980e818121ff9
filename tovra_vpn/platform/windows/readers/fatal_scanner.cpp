#include "tovra_vpn/platform/windows/readers/fatal_scanner.h"

#include "tovra_vpn/platform/windows/readers/log_redaction.h"

#include <QLatin1String>
#include <QStringList>

namespace tovra {

std::optional<QString> FatalScanner::feed(const QByteArray& bytes) {
    const QString text = _pending + _decoder.decode(bytes);
    rememberLastLine(text);
    // The bytes are searched too: a broken character right before "FATAL"
    // can take its first letter with it when decoded.
    const QByteArray raw = _pendingBytes + bytes;
    _pendingBytes = raw.right(4);
    if (text.contains(QLatin1String("FATAL")) || raw.contains("FATAL")) {
        _pending.clear();
        _pendingBytes.clear();
        return text;
    }
    const qsizetype lineBreak = text.lastIndexOf(QLatin1Char('\n'));
    _pending = lineBreak >= 0 ? text.mid(lineBreak + 1) : text;
    if (_pending.size() > kMaxPendingChars) {
        _pending = _pending.right(4);
        _insideCutLine = true;
    }
    return std::nullopt;
}

void FatalScanner::rememberLastLine(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    // What continues a cut line starts anywhere, perhaps inside a key: the
    // line's start, remembered before, stands for it.
    if (_insideCutLine) {
        lines.removeFirst();
        if (!lines.isEmpty()) _insideCutLine = false;
    }
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (line.isEmpty()) continue;
        // Redacted whole, then cut: a key across the cut matches nothing.
        _lastLine = QString::fromStdString(redactKeyMaterial(line.toStdString(), _secrets));
        if (_lastLine.size() > kMaxRememberedLine) {
            const bool splitsPair = _lastLine.at(kMaxRememberedLine - 1).isHighSurrogate();
            _lastLine.truncate(kMaxRememberedLine - (splitsPair ? 1 : 0));
        }
        return;
    }
}

}  // namespace tovra
