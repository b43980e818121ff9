// Plays PowerShell for the stale-adapter scripts of the VPN service:
//   TOVRA_PWSH_COUNT        what the count script prints (default "0")
//   TOVRA_PWSH_COUNT_MODE   print (default) | hang | fail | print-fail (prints
//                           the count, then fails) | flood (prints without end)
//   TOVRA_PWSH_REMOVE_MODE  ok (default) | hang | fail
// Every run is recorded with its arguments and whether its input was at its
// end (TOVRA_STANDIN_RECORD). Like Windows PowerShell with a command, it
// reads redirected input as pipeline input until it ends before it runs the
// script, unless it is given "-InputFormat None".
#include "standin_cue.h"

#include <QByteArray>

#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv) {
    tovra::standin::dieWithParent();
    const QStringList args = tovra::standin::argumentsOf(argc, argv);
    const QString script = args.isEmpty() ? QString() : args.last();
    const bool removal = script.contains("pnputil");
    nlohmann::json list = nlohmann::json::array();
    for (const QString& a : args) list.push_back(a.toStdString());
    tovra::standin::record({{"program", "PowerShell"},
                            {"event", removal ? "remove" : "count"},
                            {"pid", qint64(::getpid())},
                            {"environment", tovra::standin::environment()},
                            {"args", list},
                            {"inputAtEnd", tovra::standin::inputAtEnd()}});
    const qsizetype format = args.indexOf(QStringLiteral("-InputFormat"));
    const bool noInput = format >= 0 && format + 1 < args.size() &&
                         args[format + 1].compare(QStringLiteral("None"), Qt::CaseInsensitive) == 0;
    if (!noInput) tovra::standin::readInputToEnd();

    const QByteArray mode = qgetenv(removal ? "TOVRA_PWSH_REMOVE_MODE" : "TOVRA_PWSH_COUNT_MODE");
    if (mode == "hang") tovra::standin::hangForever();
    if (mode == "flood") {
        const QByteArray block(64 * 1024, '7');
        while (::write(STDOUT_FILENO, block.constData(), size_t(block.size())) > 0) {
        }
        return 1;
    }
    if (mode == "fail") {
        tovra::standin::writeOut(true, "Get-PnpDevice : stand-in failure\n");
        return 1;
    }
    if (!removal) {
        const QByteArray count =
            qEnvironmentVariableIsSet("TOVRA_PWSH_COUNT") ? qgetenv("TOVRA_PWSH_COUNT") : QByteArray("0");
        tovra::standin::writeOut(false, count);
        if (mode == "print-fail") {
            tovra::standin::writeOut(true, "Get-PnpDevice : partly failed\n");
            return 1;
        }
    }
    return 0;
}
