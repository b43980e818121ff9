/*
 * Classifies the library's text answers by exact, case-sensitive matching, so "True" does not
 * count as an existing rule.
 */
#include "tovra_vpn/platform/windows/readers/native_answers.h"

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

namespace tovra {

bool isValidUtf8(std::string_view text) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    // decode() returns a lazy result; converting it to QString does the decoding that sets the
    // error flag, so this variable is needed although it is not read.
    const QString decoded = decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    return !decoder.hasError();
}

bool ruleExistsAnswer(std::string_view answer) { return answer == "true"; }

bool firewallChangeFailed(std::string_view answer) {
    return answer.find("Error") != std::string_view::npos;
}

std::optional<std::string> jobObjectFailure(std::string_view answer) {
    if (answer.find("Error") == std::string_view::npos) return std::nullopt;
    return "AssignToJobObject failed: " + std::string(answer);
}

}  // namespace tovra
