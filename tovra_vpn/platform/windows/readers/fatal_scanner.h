#pragma once

#include "tovra_vpn/platform/windows/readers/log_redaction.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovra {

// Looks for "FATAL" in one output stream of a core, also where two reads
// split the word or a multi-byte character, and remembers the last
// non-empty line for the report of an exit, redacted. Memory stays bounded
// however much a core prints.
class FatalScanner {
public:
    // A partial line longer than this is cut to its end, so a "FATAL" split
    // across two reads is still found without keeping unbounded output.
    static constexpr qsizetype kMaxPendingChars = 4096;
    static constexpr qsizetype kMaxRememberedLine = 512;

    // Values the remembered line never shows (see redactKeyMaterial).
    void setSecrets(RedactionSecrets secrets) { _secrets = std::move(secrets); }

    // The text to report when this read completes a chunk with "FATAL".
    std::optional<QString> feed(const QByteArray& bytes);

    const QString& lastLine() const { return _lastLine; }

private:
    void rememberLastLine(const QString& text);

    QStringDecoder _decoder{QStringDecoder::Utf8};
    QString _pending;
    // The last bytes read, for a "FATAL" split across two reads.
    QByteArray _pendingBytes;
    // The pending line was cut: until its end, reads begin inside it.
    bool _insideCutLine = false;
    RedactionSecrets _secrets;
    QString _lastLine;
};

}  // namespace tovra
