#pragma once

// A store file in a folder of its own, read from outside as the next process
// reads it, and the store's warnings caught instead of written to a log file.

#include "tovra_vpn/data/datasources/local/preferences_store.h"
#include "tovra_vpn/testing/log_sinks_scope.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tovra::test {

class StoreFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        _logs.emplace([this](std::string_view tag, std::string_view message, std::string_view, std::string_view) {
            if (tag == "Storage") _warnings.emplace_back(message);
        });
    }
    void TearDown() override { _logs.reset(); }

    QString path() const { return _dir.path() + "/" + QString::fromUtf8(PreferencesStore::kFileName.data()); }
    QByteArray readFile() const {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A missing or unreadable file gives a discarded value.
    nlohmann::ordered_json fileJson() const {
        const QByteArray content = readFile();
        return nlohmann::ordered_json::parse(content.begin(), content.end(), nullptr, false);
    }

    QTemporaryDir _dir;
    std::optional<LogSinksScope> _logs;
    std::vector<std::string> _warnings;
};

}  // namespace tovra::test
