#include "entities/vpn_exception.h"

namespace tovra {

VpnException::VpnException(VpnErrorCode code, std::optional<std::string> detail)
    : code_(code), detail_(std::move(detail)) {
    text_ = "VpnException(" + std::string(enumName(code_));
    if (detail_) text_ += ": " + *detail_;
    text_ += ")";
}

}  // namespace tovra
