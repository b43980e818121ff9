// Any status event through VpnStatusEvent::read: each member is read with
// its type or as absent, never a crash, and what reads writes back to a map
// that reads the same.
#include "platform/vpn_status_event.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Reads the input as records: a key byte, a type byte, then the value.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : _data(data), _size(size) {}
    bool empty() const { return _at >= _size; }
    std::uint8_t byte() { return empty() ? 0 : _data[_at++]; }
    std::uint64_t word() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
        return v;
    }
    QString text() {
        const std::size_t n = std::min<std::size_t>(byte(), _size - std::min(_at, _size));
        const QString s = QString::fromUtf8(reinterpret_cast<const char*>(_data + _at), qsizetype(n));
        _at += n;
        return s;
    }

private:
    const std::uint8_t* _data;
    std::size_t _size;
    std::size_t _at = 0;
};

const char* const kKeys[] = {"status", "apiPort", "keyID", "error", "run", "other"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    QVariantMap map;
    while (!in.empty()) {
        const QString key = QString::fromLatin1(kKeys[in.byte() % 6]);
        const std::uint64_t raw = in.word();
        QVariant value;
        switch (in.byte() % 9) {
        case 0: value = in.text(); break;
        case 1: value = int(raw); break;
        case 2: value = qlonglong(raw); break;
        case 3: value = qulonglong(raw); break;
        case 4: value = uint(raw); break;
        case 5: value = double(qlonglong(raw)); break;
        case 6: value = bool(raw & 1); break;
        case 7: value = QVariant::fromValue<short>(short(raw)); break;
        default: value = QVariant(); break;
        }
        map.insert(key, value);
    }
    const tovra::VpnStatusEvent event = tovra::VpnStatusEvent::read(map);
    (void)event.connectionStatus();
    if (tovra::VpnStatusEvent::read(event.toVariantMap()) != event) std::abort();
    return 0;
}
