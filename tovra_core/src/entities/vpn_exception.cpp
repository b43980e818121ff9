/*
 * Builds the text once, in the constructor, so that `what()` has a stored string to point to.
 */
#include "entities/vpn_exception.h"

namespace tovra {

VpnException::VpnException(VpnErrorCode code, std::optional<std::string> detail)
    : _code(code), _detail(std::move(detail)) {
    _text = "VpnException(" + std::string(enumName(_code));
    if (_detail) _text += ": " + *_detail;
    _text += ")";
}

}  // namespace tovra
