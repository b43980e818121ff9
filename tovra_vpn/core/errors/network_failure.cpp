/*
 * Provides three shared transport failures, all of the network kind and without a code. A check by
 * kind treats them alike; telling them apart takes the pointer or the message.
 */
#include "tovra_vpn/core/errors/network_failure.h"

namespace tovra {

const std::shared_ptr<const NetworkFailure>& NetworkFailure::subscriptionUnavailable() {
    static const std::shared_ptr<const NetworkFailure> failure = create("Не удалось получить ключ");
    return failure;
}

const std::shared_ptr<const NetworkFailure>& NetworkFailure::keysUnavailable() {
    static const std::shared_ptr<const NetworkFailure> failure = create("Не удалось получить ключи");
    return failure;
}

const std::shared_ptr<const NetworkFailure>& NetworkFailure::noConnection() {
    static const std::shared_ptr<const NetworkFailure> failure = create("Нет связи с сервером");
    return failure;
}

}  // namespace tovra
