#pragma once

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tovra::test {

// A golden document from testdata/config, kept indented for reading and
// checked by hand; returned in the compact form the builders write.
inline std::string goldenText(const std::string& name) {
    const std::string path = std::string(TOVRA_CORE_TESTDATA) + "/config/" + name;
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot read " + path);
    std::stringstream content;
    content << file.rdbuf();
    return nlohmann::ordered_json::parse(content.str()).dump();
}

}  // namespace tovra::test
