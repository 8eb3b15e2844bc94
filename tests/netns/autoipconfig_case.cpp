// Runs one address configuration case in a process of its own (the list of seen addresses lives
// as long as the process): loads the scenario from CASE_SCENARIO, injects the fault CASE_FAULT
// ("function[:index[:command]]"), runs discovery CASE_CALLS times and prints what happened as JSON.
#include "fixture.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    fixture::scenario(qEnvironmentVariable("CASE_SCENARIO").toStdString());
    const QStringList fault = qEnvironmentVariable("CASE_FAULT").split(':', Qt::SkipEmptyParts);
    if (!fault.isEmpty()) {
        camsim::Fault f;
        f.function = fault[0].toStdString();
        f.index = fault.size() > 1 ? fault[1].toInt() : -1;
        f.command = fault.size() > 2 ? fault[2].toInt() : -1;
        camsim::injectFault(f);
    }
    fixture::LogCapture log;
    QJsonArray records;
    const int calls = qEnvironmentVariableIntValue("CASE_CALLS");
    for (int i = 0; i < qMax(1, calls); ++i) {
        records = QJsonArray();
        for (const _cameraInfo &r : fixture::root()->FindCameras())
            records << QString::fromUtf8(r.name);
    }
    QJsonObject cameras;
    for (const QJsonValue &name : records) {
        camsim::CameraState s;
        camsim::cameraState(name.toString().toStdString(), &s);
        cameras[name.toString()] = QJsonArray{QString::fromStdString(s.address),
                                              QString::fromStdString(s.netmask),
                                              QString::fromStdString(s.mode)};
    }
    QJsonObject result{{"records", records}, {"cameras", cameras},
                       {"logs", QJsonArray::fromStringList(log.lines())},
                       {"reads", fixture::calls("dvpConfigEx").filter(", 4352,").size()}};
    std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    return 0;
}
