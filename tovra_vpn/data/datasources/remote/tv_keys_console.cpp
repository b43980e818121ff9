#include "tovra_vpn/data/datasources/remote/tv_keys_console.h"

#include <cstdio>

namespace tovra {

namespace {

constexpr qsizetype kPiece = 800;

std::function<void(const QString&)>& sinkSlot() {
    static std::function<void(const QString&)> sink;
    return sink;
}

void emitLine(const QString& line) {
    if (sinkSlot()) {
        sinkSlot()(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

}  // namespace

void setTvKeysConsoleSink(std::function<void(const QString&)> sink) { sinkSlot() = std::move(sink); }

void printTvKeysConsole(std::string_view text) {
    const QString whole = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (whole.size() <= kPiece) {
        emitLine("[TvKeys] " + whole);
        return;
    }
    const qsizetype count = (whole.size() + kPiece - 1) / kPiece;
    for (qsizetype k = 0; k < count; ++k)
        emitLine(QString("[TvKeys] [%1/%2] ").arg(k + 1).arg(count) + whole.mid(k * kPiece, kPiece));
}

}  // namespace tovra
