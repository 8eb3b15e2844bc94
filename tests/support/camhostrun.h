// Runs camhost as a process against the simulator, for the tests of its command line.
#ifndef TESTS_CAMHOSTRUN_H
#define TESTS_CAMHOSTRUN_H

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace camhostrun {

struct Run {
    int code = -1;
    QString out, err;
};

// Runs camhost with `args`; `scenario` is the DVP_SIM_CONFIG file ("" for the built-in one).
// `program` runs instead of camhost when given, e.g. a wrapper that takes camhost's path first.
inline Run run(const QStringList &args, const QString &scenario = QString(),
               const QProcessEnvironment &extra = QProcessEnvironment(), const QString &program = QString())
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DVP_SIM_CONFIG", scenario);
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));
    p.setProcessEnvironment(env);
    p.start(program.isEmpty() ? QStringLiteral(CAMHOST_PATH) : program, args);
    if (!p.waitForFinished(60000))
        p.kill();
    p.waitForFinished(-1);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// Writes `content` to `path` and returns the path.
inline QString writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
    return path;
}

// A scenario document with one camera of `name` and the given fields.
inline QByteArray oneCamera(const QString &name, QJsonObject fields = QJsonObject())
{
    fields["name"] = name;
    return QJsonDocument(QJsonObject{{"cameras", QJsonArray{fields}}}).toJson();
}

} // namespace camhostrun

#endif
