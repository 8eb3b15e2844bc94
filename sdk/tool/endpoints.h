// do3think-sim's side of the simulator's control endpoints: finding the running processes'
// sockets and asking them one request each.
#ifndef DO3THINKSIM_ENDPOINTS_H
#define DO3THINKSIM_ENDPOINTS_H

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <sys/types.h>

namespace endpoints {

struct Process {
    pid_t pid = 0;
    QString program;
    QString socket;
    QJsonArray cameras; // as the process's list answer gives them
};

struct Survey {
    QVector<Process> processes; // those that answered, by pid
    QStringList notes;          // the skipped ones: gone (their socket removed), not answering
    QStringList directories;    // where it looked
};

// Asks every endpoint in the user's endpoint directories for its list. With `onlyPid` > 0 only
// that process's endpoint.
Survey survey(pid_t onlyPid = 0);

// One request to one endpoint; its answer, or false with why (the process gone or not answering).
bool ask(const QString &socket, const QJsonObject &request, QJsonObject *answer, QString *why);

// A process's camera of that name, or an empty object.
QJsonObject camera(const Process &process, const QString &name);

} // namespace endpoints

#endif
