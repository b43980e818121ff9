// Writes to a store in `argv[1]` in a loop until it is killed: first ten
// "base-<i>" keys, then "ready" on stdout, then ever-changing large values.
#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"

#include <QCoreApplication>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    tovra::StorageDataSourceImpl store(QString::fromLocal8Bit(argv[1]));
    for (int i = 0; i < 10; ++i)
        QCoro::waitFor(store.setString("base-" + std::to_string(i), "value-" + std::to_string(i)));
    std::puts("ready");
    std::fflush(stdout);
    for (long round = 0;; ++round) {
        const std::string filler(200000 + static_cast<std::size_t>(round % 7) * 1000, static_cast<char>('a' + round % 26));
        QCoro::waitFor(store.setString("churn", filler));
        QCoro::waitFor(store.setInt("round", round));
    }
}
