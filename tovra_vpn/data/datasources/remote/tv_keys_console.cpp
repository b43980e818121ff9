/*
 * Writes console lines for the key request, cutting long text into numbered pieces and handing
 * each one to a sink.
 */
#include "tovra_vpn/data/datasources/remote/tv_keys_console.h"

#include <cstdio>

namespace tovra {

namespace {

constexpr qsizetype kPiece = 800;

}  // namespace

void writeTvKeysLineToStandardOutput(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    // Flushed per line, so output does not wait in the stdio buffer.
    std::fflush(stdout);
}

void printTvKeysConsole(std::string_view text, const TvKeysConsoleSink& given) {
    const TvKeysConsoleSink sink = given ? given : TvKeysConsoleSink(writeTvKeysLineToStandardOutput);
    const QString whole = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (whole.size() <= kPiece) {
        sink("[TvKeys] " + whole);
        return;
    }
    // Division rounded up: 1700 units give (1700 + 799) / 800 = 3 pieces, of 800, 800 and 100
    // units.
    const qsizetype count = (whole.size() + kPiece - 1) / kPiece;
    for (qsizetype k = 0; k < count; ++k)
        sink(QString("[TvKeys] [%1/%2] ").arg(k + 1).arg(count) + whole.mid(k * kPiece, kPiece));
}

}  // namespace tovra
