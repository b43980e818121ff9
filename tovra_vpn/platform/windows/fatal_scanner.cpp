#include "platform/windows/fatal_scanner.h"

#include <QLatin1String>
#include <QStringList>

namespace tovra {

std::optional<QString> FatalScanner::feed(const QByteArray& bytes) {
    const QString text = pending_ + decoder_.decode(bytes);
    rememberLastLine(text);
    if (text.contains(QLatin1String("FATAL"))) {
        pending_.clear();
        return text;
    }
    const qsizetype lineBreak = text.lastIndexOf(QLatin1Char('\n'));
    pending_ = lineBreak >= 0 ? text.mid(lineBreak + 1) : text;
    if (pending_.size() > kMaxPendingChars) pending_ = pending_.right(4);
    return std::nullopt;
}

void FatalScanner::rememberLastLine(const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (line.isEmpty()) continue;
        lastLine_ = line.left(kMaxRememberedLine);
        return;
    }
}

}  // namespace tovra
