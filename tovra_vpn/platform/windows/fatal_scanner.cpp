#include "tovra_vpn/platform/windows/fatal_scanner.h"

#include <QLatin1String>
#include <QStringList>

namespace tovra {

std::optional<QString> FatalScanner::feed(const QByteArray& bytes) {
    const QString text = _pending + _decoder.decode(bytes);
    rememberLastLine(text);
    if (text.contains(QLatin1String("FATAL"))) {
        _pending.clear();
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
