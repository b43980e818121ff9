// Any text through VlessParser::parseUrl: no crash, and a server it gives
// survives its own JSON form and a second reading of its link.
#include "entities/vless_static.h"
#include "parser/vless_parser.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto server = tovra::VlessParser::parseUrl(text);
    if (!server) return 0;
    if (server->port() < 1 || server->port() > 65535 || server->uuid().empty() || server->address().empty())
        std::abort();
    const auto json = server->toJson().dump();
    if (tovra::VlessStatic::fromJson(nlohmann::ordered_json::parse(json)) != *server) std::abort();
    if (tovra::VlessParser::parseUrl(server->staticLink()) != server) std::abort();
    if (server->tag().size() != 26) std::abort();
    return 0;
}
