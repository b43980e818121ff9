// Any output of a tunnel core, read in pieces as the service reads it: the
// FATAL scanner and its last-line memory stay bounded and never crash, a
// FATAL in one piece is always reported, and redaction leaves no user id
// behind. The same bytes as PowerShell's count output give a count >= 0.
#include "tovra_vpn/platform/windows/readers/adapter_count.h"
#include "tovra_vpn/platform/windows/readers/fatal_scanner.h"
#include "tovra_vpn/platform/windows/readers/log_redaction.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses where the stream is cut into reads.
    const std::size_t step = 1 + data[0] % 64;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    tovra::FatalScanner scanner;
    for (qsizetype at = 0; at < bytes.size(); at += qsizetype(step)) {
        const QByteArray piece = bytes.mid(at, qsizetype(step));
        const auto fatal = scanner.feed(piece);
        if (piece.contains("FATAL") && !fatal) std::abort();
        if (scanner.lastLine().size() > tovra::FatalScanner::kMaxRememberedLine) std::abort();
        if (fatal) {
            const std::string redacted = tovra::redactKeyMaterial(fatal->toStdString());
            static const QRegularExpression uuid(QStringLiteral(
                R"((?i)\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)"));
            if (QString::fromStdString(redacted).contains(uuid)) std::abort();
        }
    }
    if (tovra::adapterCountFromOutput(bytes) < 0) std::abort();
    return 0;
}
