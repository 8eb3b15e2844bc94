// do3think-sim: lists the simulated cameras of the running processes that load the simulator,
// and unplugs, replugs and triggers them while their hosts run, through each process's control
// endpoint. One function per command; the exit codes in one table that --help prints.
#include "endpoints.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTextStream>

#include <cmath>
#include <cstdio>

namespace {

// These values leave the program as its exit status, so renumbering one changes what callers see.
// A new value also needs its own row in kExitCodes, as nothing ties the two together at compile
// time.
enum ExitCode { Done = 0, Usage = 1, NoCamera = 2, Refused = 3 };

// Only helpText() reads this table. The functions return the enum values directly, so a changed
// meaning here alters the help and not the behaviour.
constexpr struct {
    int code;
    const char *meaning;
} kExitCodes[] = {
    {Done, "done"},
    {Usage, "bad usage"},
    {NoCamera, "no running process has simulated cameras, or none has that camera (or that --pid)"},
    {Refused, "a process refused (the camera is already unplugged, still plugged in, or not in trigger mode) "
              "or did not answer"},
};

// The stream is built at the first call and then shared by every caller, so output keeps its order
// in one buffer. Callers end a message with Qt::endl, which also flushes it.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Kept apart from out(), so that notes and failures never mix with the table or the JSON on
// standard output.
QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Names come from scenario files: control characters are shown escaped, never sent to the terminal.
QString printable(const QString &text)
{
    QString shown;
    for (const QChar c : text) {
        // An escape character, 0x1b, comes out as the four characters \x1b, and a newline as \x0a,
        // so a name cannot break a table row. A backslash already in the name is left as it is, so
        // the result is for reading and not for turning back into the name.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

// Returns the exit code as well as printing, so that main() can report and leave in one statement.
int usage(const QString &message)
{
    err() << "do3think-sim: " << message << "\nsee do3think-sim --help" << Qt::endl;
    return Usage;
}

QString helpText()
{
    QString text = QStringLiteral(
        "Usage: do3think-sim COMMAND [options]\n"
        "Steers the simulated cameras of the running processes that load the simulated camera SDK\n"
        "(camhost, camviewer, do3thinksrc, the Python module, do3think-serve), as a person would\n"
        "unplug, plug in and trigger real ones.\n\n"
        "Commands:\n"
        "  list                         every process's cameras: state, size, trigger mode, frames\n"
        "  unplug CAMERA                disconnect it: its hosts see it lost\n"
        "  replug CAMERA [--size WxH]   connect it again, at another size when given (1 to 65536 each)\n"
        "  trigger CAMERA [--count N] [--rate HZ]\n"
        "                               N pulses (default 1, at most 10000) at HZ a second (default 10,\n"
        "                               0.01 to 1000) on the camera's trigger input; only a camera in\n"
        "                               trigger mode takes them\n\n"
        "Options:\n"
        "  --pid PID    only the process PID, when several have the camera (without it: every\n"
        "               process that has it, each named)\n"
        "  --json       list: one JSON array of the processes and their cameras\n"
        "  -h, --help   this text\n"
        "  -v, --version\n\n"
        "Each process has its endpoint in $XDG_RUNTIME_DIR/do3think-sim/PID.sock, or in\n"
        "/tmp/do3think-sim-UID/ (private to the user); an endpoint whose process is gone is removed.\n"
        "DVP_SIM_CONTROL=0 in a process's environment gives it none.\n\nExit codes:\n");
    // The rows come from kExitCodes, each code right-aligned in three columns.
    for (const auto &e : kExitCodes)
        text += QStringLiteral("  %1  %2\n").arg(e.code, 3).arg(QLatin1String(e.meaning));
    return text;
}

QString stateOf(const QJsonObject &c)
{
    // The order decides: an unplugged camera is reported as such whatever its other flags say, and
    // streaming outranks open. A key absent from the answer reads as false, so an empty object
    // gives "unplugged".
    if (!c.value("connected").toBool())
        return QStringLiteral("unplugged");
    if (c.value("streaming").toBool())
        return QStringLiteral("streaming");
    return c.value("open").toBool() ? QStringLiteral("open") : QStringLiteral("connected");
}

void sayNotes(const endpoints::Survey &survey)
{
    for (const QString &note : survey.notes)
        err() << "do3think-sim: " << note << Qt::endl;
}

// Returns NoCamera for the caller to pass on. A pid of 0 means that no single process was asked
// for, and the message then names the directories searched.
int noProcess(const endpoints::Survey &survey, pid_t pid)
{
    if (pid > 0)
        err() << "do3think-sim: process " << pid << " has no simulated cameras that answer" << Qt::endl;
    else
        err() << "do3think-sim: no running process has simulated cameras (looked in "
              << (survey.directories.isEmpty() ? QStringLiteral("no usable directory") : survey.directories.join(", "))
              << ")" << Qt::endl;
    return NoCamera;
}

int runList(const endpoints::Survey &survey, bool json)
{
    // The JSON form comes before the check for an empty survey, so a reader of it always gets a
    // valid array: with no processes it prints [] and still exits with 2.
    if (json) {
        QJsonArray processes;
        // Names go in without printable(), since the JSON writer does its own escaping of control
        // characters and a program reading them needs the real name.
        for (const endpoints::Process &p : survey.processes)
            processes.append(QJsonObject{{"pid", double(p.pid)}, {"program", p.program}, {"cameras", p.cameras}});
        out() << QJsonDocument(processes).toJson(QJsonDocument::Compact) << Qt::endl;
        return survey.processes.isEmpty() ? NoCamera : Done;
    }
    if (survey.processes.isEmpty())
        return noProcess(survey, 0);
    // A negative width pads on the right, so columns align left. The widths here must match those
    // of the rows below; longer text is not cut and pushes the rest of its row along.
    out() << QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                 .arg("PID", -8).arg("PROGRAM", -16).arg("CAMERA", -20).arg("STATE", -10)
                 .arg("SIZE", -11).arg("TRIGGER", -8).arg("FRAMES")
          << Qt::endl;
    for (const endpoints::Process &p : survey.processes) {
        if (p.cameras.isEmpty())
            out() << QStringLiteral("%1 %2 (no cameras)").arg(p.pid, -8).arg(printable(p.program), -16) << Qt::endl;
        for (const QJsonValue &value : p.cameras) {
            const QJsonObject c = value.toObject();
            out() << QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                         .arg(p.pid, -8)
                         .arg(printable(p.program), -16)
                         .arg(printable(c.value("name").toString()), -20)
                         .arg(stateOf(c), -10)
                         .arg(QStringLiteral("%1x%2").arg(c.value("width").toInt()).arg(c.value("height").toInt()), -11)
                         .arg(c.value("trigger").toBool() ? "on" : "off", -8)
                         .arg(qint64(c.value("framesDelivered").toDouble()))
                  << Qt::endl;
        }
    }
    return Done;
}

// unplug, replug and trigger: the request goes to every process that has the camera (or the
// one of --pid), each named with its answer.
int runAction(const endpoints::Survey &survey, const QString &name, pid_t pid, const QJsonObject &request,
              const QString &done)
{
    if (survey.processes.isEmpty())
        return noProcess(survey, pid);
    // Targets are chosen from the survey's lists before anything is sent, so a name that no
    // process has causes no request at all.
    QVector<endpoints::Process> targets;
    for (const endpoints::Process &p : survey.processes) {
        if (!endpoints::camera(p, name).isEmpty())
            targets << p;
    }
    if (targets.isEmpty()) {
        QStringList names;
        for (const endpoints::Process &p : survey.processes) {
            for (const QJsonValue &c : p.cameras)
                names << printable(c.toObject().value("name").toString());
        }
        // Several processes can have a camera of the same name; the hint shows it once, where it
        // first appeared.
        names.removeDuplicates();
        err() << "do3think-sim: " << (pid > 0 ? QStringLiteral("process %1 has no camera").arg(pid)
                                              : QStringLiteral("no process has a camera"))
              << " " << printable(name) << " (cameras: "
              << (names.isEmpty() ? QStringLiteral("none") : names.join(", ")) << ")" << Qt::endl;
        return NoCamera;
    }
    // One failure does not stop the loop: the remaining processes are still asked, and a later
    // success leaves the code of an earlier failure in place.
    int code = Done;
    for (const endpoints::Process &p : targets) {
        const QString who = QStringLiteral("process %1 (%2)").arg(p.pid).arg(printable(p.program));
        QJsonObject answer;
        QString why;
        if (!endpoints::ask(p.socket, request, &answer, &why)) {
            err() << "do3think-sim: " << who << ": " << why << Qt::endl;
            code = Refused;
        } else if (!answer.value("ok").toBool()) {
            err() << "do3think-sim: " << who << ": " << printable(answer.value("error").toString()) << Qt::endl;
            // The camera was in the survey but the process no longer knows it. As the only failure
            // this gives 2; after an earlier failure, or with any other reason, the code is 3.
            code = answer.value("reason").toString() == "unknown-camera" && code == Done ? NoCamera : Refused;
        } else {
            // Size, count and rate are taken from the answer and not from the request, so the line
            // reports what the process says it did, e.g. "process 4242 (camhost): plugged in at
            // 800x600 LEFT".
            QString what = done;
            if (answer.contains("width"))
                what += QStringLiteral(" at %1x%2").arg(answer.value("width").toInt()).arg(answer.value("height").toInt());
            if (answer.contains("count"))
                what += QStringLiteral(" with %1 pulse(s) at %2 Hz").arg(answer.value("count").toInt())
                            .arg(answer.value("rate").toDouble());
            out() << who << ": " << what << " " << printable(name) << Qt::endl;
        }
    }
    return code;
}

// Accepts digits only, so signs, spaces and an empty text fail. Nine digits at most keep the
// conversion from overflowing. The value is also written when it is out of range, so callers must
// go by the result.
bool wholeNumber(const QString &text, qint64 low, qint64 high, qint64 *value)
{
    if (!QRegularExpression("^[0-9]{1,9}$").match(text).hasMatch())
        return false;
    *value = text.toLongLong();
    return *value >= low && *value <= high;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("do3think-sim");
    QCoreApplication::setApplicationVersion(QStringLiteral(DO3THINK_VERSION));
    QCommandLineParser parser;
    // Lets options follow the command and the camera, as in "trigger LEFT --count 5".
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    const QCommandLineOption help({"h", "help"}, "help"), version({"v", "version"}, "version"),
        pidOption("pid", "pid", "pid"), sizeOption("size", "size", "WxH"), countOption("count", "count", "n"),
        rateOption("rate", "rate", "hz"), jsonOption("json", "json");
    parser.addOptions({help, version, pidOption, sizeOption, countOption, rateOption, jsonOption});
    // parse() only reports errors, where process() would print and exit by itself; help, version
    // and the exit code for bad usage are therefore handled here.
    if (!parser.parse(app.arguments()))
        return usage(parser.errorText());
    if (parser.isSet(help)) {
        out() << helpText();
        return Done;
    }
    if (parser.isSet(version)) {
        out() << "do3think-sim " << DO3THINK_VERSION << Qt::endl;
        return Done;
    }
    const QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return usage("a command is needed: list, unplug, replug or trigger");
    const QString command = args.first();
    const QStringList known{"list", "unplug", "replug", "trigger"};
    if (!known.contains(command))
        return usage(QStringLiteral("unknown command '%1'").arg(printable(command)));
    // Each command's own options; any other is refused.
    const QList<const QCommandLineOption *> allowed =
        command == "list"     ? QList<const QCommandLineOption *>{&jsonOption, &pidOption}
        : command == "replug" ? QList<const QCommandLineOption *>{&pidOption, &sizeOption}
        : command == "trigger" ? QList<const QCommandLineOption *>{&pidOption, &countOption, &rateOption}
                              : QList<const QCommandLineOption *>{&pidOption};
    // The lookup compares addresses, so both lists must point at the same option objects. A new
    // option has to be added here too, or commands that do not take it would ignore it silently.
    for (const QCommandLineOption *o : {&pidOption, &sizeOption, &countOption, &rateOption, &jsonOption}) {
        if (parser.isSet(*o) && !allowed.contains(o))
            return usage(QStringLiteral("%1 takes no --%2").arg(command, o->names().first()));
    }
    if (command == "list" ? args.size() != 1 : args.size() != 2)
        return usage(command == "list" ? QStringLiteral("list takes no camera")
                                       : QStringLiteral("%1 takes one camera name").arg(command));
    // Stays 0 without --pid, which survey() takes as every process. The upper limit of 999999999
    // fits a 32-bit pid_t.
    qint64 pid = 0;
    if (parser.isSet(pidOption) && !wholeNumber(parser.value(pidOption), 1, 999999999, &pid))
        return usage("--pid needs a process id");

    // Only options that were given are added below; without --count or --rate the request carries
    // no such field, and no default is filled in here.
    QJsonObject request{{"request", command}};
    QString done;
    if (command != "list") {
        request["camera"] = args.at(1);
        done = command == "unplug" ? "unplugged" : command == "replug" ? "plugged in" : "triggered";
    }
    if (parser.isSet(sizeOption)) {
        // "800x600" gives two sides. "800x" leaves an empty one, which wholeNumber() refuses, and
        // "800x600x2" gives three.
        const QStringList sides = parser.value(sizeOption).split('x');
        qint64 width = 0, height = 0;
        if (sides.size() != 2 || !wholeNumber(sides[0], 1, 65536, &width) || !wholeNumber(sides[1], 1, 65536, &height))
            return usage("--size needs WIDTHxHEIGHT, each from 1 to 65536, e.g. 800x600");
        request["width"] = double(width);
        request["height"] = double(height);
    }
    if (parser.isSet(countOption)) {
        qint64 count = 0;
        if (!wholeNumber(parser.value(countOption), 1, 10000, &count))
            return usage("--count needs a whole number from 1 to 10000");
        request["count"] = double(count);
    }
    if (parser.isSet(rateOption)) {
        bool ok = false;
        const double rate = parser.value(rateOption).toDouble(&ok);
        if (!ok || !std::isfinite(rate) || rate < 0.01 || rate > 1000)
            return usage("--rate needs a number of pulses a second from 0.01 to 1000");
        request["rate"] = rate;
    }

    // Runs after all the argument checks, so bad usage is reported without contacting any process.
    const endpoints::Survey survey = endpoints::survey(pid_t(pid));
    sayNotes(survey);
    if (command == "list")
        return runList(survey, parser.isSet(jsonOption));
    return runAction(survey, args.at(1), pid_t(pid), request, done);
}
