#pragma once

// Scripting and reading the native stand-in library's call log in tests.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tovra::test {

struct StandinEvent {
    std::string kind;      // "call", "free", "free-unknown"
    std::string name;      // the export of a call
    std::string argument;  // of a call
    std::string id;        // the answer's id ("null" for none), or the id freed
};

inline const std::vector<std::string>& standinExports() {
    static const std::vector<std::string> names = {
        "CheckFirewallRule", "DeleteFirewallRule", "AddFirewallRule",       "CheckXrayFirewallRule",
        "DeleteXrayFirewallRule", "AddXrayFirewallRule", "AssignToJobObject"};
    return names;
}

// Points the stand-in at a fresh log and clears every scripted answer.
class StandinScript {
public:
    StandinScript() {
        EXPECT_TRUE(_dir.isValid());
        qputenv("TOVRA_NATIVE_STANDIN_LOG", _dir.filePath(QStringLiteral("calls.log")).toUtf8());
        for (const auto& name : standinExports()) qunsetenv(("TOVRA_NATIVE_ANSWER_" + name).c_str());
    }
    ~StandinScript() {
        qunsetenv("TOVRA_NATIVE_STANDIN_LOG");
        for (const auto& name : standinExports()) qunsetenv(("TOVRA_NATIVE_ANSWER_" + name).c_str());
    }
    StandinScript(const StandinScript&) = delete;
    StandinScript& operator=(const StandinScript&) = delete;

    // Answers separated by '|', the last repeats; "<null>", "<invalid-utf8>".
    void answer(const std::string& exportName, const std::string& answers) {
        qputenv(("TOVRA_NATIVE_ANSWER_" + exportName).c_str(), QByteArray::fromStdString(answers));
    }

    std::vector<StandinEvent> events() const {
        std::vector<StandinEvent> out;
        QFile file(_dir.filePath(QStringLiteral("calls.log")));
        if (!file.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.isEmpty()) continue;
            const QList<QByteArray> f = line.split('\t');
            StandinEvent e;
            e.kind = f.value(0).toStdString();
            if (e.kind == "call") {
                e.name = f.value(1).toStdString();
                e.argument = f.value(2).toStdString();
                e.id = f.value(3).toStdString();
            } else if (e.kind == "free") {
                e.id = f.value(1).toStdString();
            }
            out.push_back(e);
        }
        return out;
    }

    // The exports called, in order.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const auto& e : events())
            if (e.kind == "call") out.push_back(e.name);
        return out;
    }

    // Every answer handed out was freed exactly once, and nothing else was.
    void expectEachAnswerFreedOnce() const {
        std::map<std::string, int> frees;
        std::vector<std::string> given;
        for (const auto& e : events()) {
            EXPECT_NE(e.kind, "free-unknown") << "FreeString got a pointer the library never gave out";
            if (e.kind == "call" && e.id != "null" && e.id != "none") given.push_back(e.id);
            if (e.kind == "free") ++frees[e.id];
        }
        for (const auto& id : given) EXPECT_EQ(frees[id], 1) << "answer " << id;
        EXPECT_EQ(frees.size(), given.size());
    }

private:
    QTemporaryDir _dir;
};

}  // namespace tovra::test
