// The requests of the simulator's control endpoint.
#include "controlrequest.h"

#include "camsim.h"
#include "simulator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cmath>
#include <cstring>
#include <errno.h>
#include <unistd.h>

namespace camsim {
namespace controlrequest {

namespace {

// Compact output holds no line breaks, and those inside strings are escaped, so a reply stays one
// line of the protocol. The newline that ends it is not added here.
std::string line(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// Why a request is refused, for the command's exit status: bad-request (its text), unknown-camera,
// refused (the camera's state does not allow it), busy.
struct Refusal {
    // Not owned: it must point to text that outlives the refusal, such as the string literals used
    // in this file.
    const char *reason;
    std::string error;
};

QJsonObject cameraJson(const CameraState &c)
{
    // JSON numbers are doubles here, so the frame count is exact up to 2^53.
    return QJsonObject{{"name", QString::fromStdString(c.name)},
                       {"connected", c.connected},
                       {"open", c.open},
                       {"streaming", c.streaming},
                       {"width", c.width},
                       {"height", c.height},
                       {"trigger", c.trigger},
                       {"framesDelivered", double(c.framesDelivered)}};
}

// A whole number within [low, high] from a JSON value, or why not.
bool wholeNumber(const QJsonValue &value, const char *key, int low, int high, int *out, Refusal *why)
{
    // Anything but a number turns into NaN. The range is tested on the double, before the cast,
    // because converting a double that does not fit an int is undefined. So 3.0 passes and 2.5 is
    // refused; *out changes only on success.
    const double d = value.toDouble(std::nan(""));
    if (!value.isDouble() || !std::isfinite(d) || d != std::floor(d) || d < low || d > high) {
        *why = {"bad-request", std::string("\"") + key + "\" must be a whole number from " + std::to_string(low)
                                   + " to " + std::to_string(high)};
        return false;
    }
    *out = int(d);
    return true;
}

// The camera a request names, in its state now; a refusal when there is no such camera.
bool namedCamera(const QJsonObject &request, CameraState *state, Refusal *why)
{
    // A missing key yields an undefined value, which is not a string, so it gets the same refusal
    // as a wrong type.
    const QJsonValue camera = request.value("camera");
    if (!camera.isString() || camera.toString().isEmpty()) {
        *why = {"bad-request", "\"camera\" must be a camera's name"};
        return false;
    }
    const std::string name = camera.toString().toStdString();
    // The state is a snapshot taken under the camera's lock and released again; the checks that
    // the handlers make on it describe that moment.
    if (!cameraState(name, state)) {
        *why = {"unknown-camera", "no camera " + name + " in this process"};
        return false;
    }
    return true;
}

QJsonObject list()
{
    // Needs no camera name and has no refusal of its own; a process without cameras answers with
    // an empty array.
    QJsonArray cameras;
    for (const CameraState &c : cameraStates())
        cameras.append(cameraJson(c));
    return QJsonObject{{"ok", true},
                       {"pid", double(::getpid())},
                       {"program", QString::fromLocal8Bit(program_invocation_short_name)},
                       {"cameras", cameras}};
}

bool unplug(const QJsonObject &request, QJsonObject *reply, Refusal *why)
{
    CameraState c;
    if (!namedCamera(request, &c, why))
        return false;
    // Unplugging twice is refused rather than answered with "ok", so the sender learns that its
    // request changed nothing.
    if (!c.connected) {
        *why = {"refused", "camera " + c.name + " is already unplugged"};
        return false;
    }
    Simulator::instance().disconnectNow(c.name);
    *reply = QJsonObject{{"ok", true}, {"camera", QString::fromStdString(c.name)}};
    return true;
}

bool replug(const QJsonObject &request, QJsonObject *reply, Refusal *why)
{
    // All checks come before the first change, so a refused replug leaves neither a stored size
    // nor a new connection behind.
    CameraState c;
    if (!namedCamera(request, &c, why))
        return false;
    // Either key asks for a new size, and then both are required: with only "width" given, the
    // undefined "height" fails wholeNumber.
    const bool sized = request.contains("width") || request.contains("height");
    int width = c.width, height = c.height;
    if (sized && (!wholeNumber(request.value("width"), "width", 1, kMaxSide, &width, why)
                  || !wholeNumber(request.value("height"), "height", 1, kMaxSide, &height, why)))
        return false;
    if (c.connected) {
        *why = {"refused", "camera " + c.name + " is plugged in; unplug it first"};
        return false;
    }
    // Must come before connectNow, because the stored size is applied by the next reconnect; set
    // afterwards, it would wait for the one after.
    if (sized)
        returnAtResolution(c.name, width, height);
    Simulator::instance().connectNow(c.name);
    // Read again after the reconnect, so that the reply carries the size the camera has now, not
    // the one in the snapshot or the request.
    CameraState now;
    cameraState(c.name, &now);
    *reply = QJsonObject{{"ok", true}, {"camera", QString::fromStdString(c.name)}, {"width", now.width},
                         {"height", now.height}};
    return true;
}

bool pulses(const QJsonObject &request, QJsonObject *reply, Refusal *why)
{
    CameraState c;
    if (!namedCamera(request, &c, why))
        return false;
    // Without "count" one pulse is sent; without "rate" the rate is 10 a second.
    int count = 1;
    if (request.contains("count") && !wholeNumber(request.value("count"), "count", 1, kMaxPulses, &count, why))
        return false;
    double rate = 10;
    if (request.contains("rate")) {
        const QJsonValue value = request.value("rate");
        // Unlike the count, the rate may be a fraction, so wholeNumber does not fit. NaN and
        // infinity are ruled out before the comparison with the limits.
        rate = value.toDouble(std::nan(""));
        if (!value.isDouble() || !std::isfinite(rate) || rate < kMinRateHz || rate > kMaxRateHz) {
            *why = {"bad-request", "\"rate\" must be a number of pulses a second from 0.01 to 1000"};
            return false;
        }
    }
    // A camera not in trigger mode, or not there, would lose the pulses: refused rather than lost
    // unseen.
    if (!c.connected) {
        *why = {"refused", "camera " + c.name + " is unplugged: it would lose the pulses"};
        return false;
    }
    // Tested after the connection, so that an unplugged camera is reported as unplugged whatever
    // its trigger mode.
    if (!c.trigger) {
        *why = {"refused", "camera " + c.name
                               + " is not in trigger mode: it would lose the pulses (turn trigger mode on in the host)"};
        return false;
    }
    // The interval is in nanoseconds: a rate of 10 gives 100,000,000. The reply's "seconds" runs
    // from the first pulse to the last, so 5 pulses at 10 a second take 4 / 10 = 0.4, and a single
    // one takes 0.
    Simulator::instance().schedulePulses(c.name, count, std::chrono::nanoseconds(int64_t(1e9 / rate)));
    *reply = QJsonObject{{"ok", true}, {"camera", QString::fromStdString(c.name)}, {"count", count},
                         {"rate", rate}, {"seconds", (count - 1) / rate}};
    return true;
}

} // namespace

std::string refusal(const char *reason, const std::string &error)
{
    // Has the same form as a successful reply, one object with "ok" first to be looked at;
    // "reason" is the fixed word for programs, "error" the text for people.
    return line(QJsonObject{{"ok", false}, {"reason", reason}, {"error", QString::fromStdString(error)}});
}

std::string answer(const std::string &text)
{
    // Starts as a bad request, so the checks on the text below fill in only the error; a handler
    // that refuses replaces both fields.
    Refusal why{"bad-request", ""};
    QJsonObject reply;
    bool done = false;
    // Tested on the raw text, before any parsing.
    if (text.find('\0') != std::string::npos) {
        why.error = "a request must not hold NUL bytes";
    } else {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
        // When parsing fails, or the document is an array, this is an empty object. The lines up
        // to the error test can then run on it without harm: the verb is empty and `which` is -1.
        const QJsonObject request = document.object();
        // Each request's keys; any other is refused, so that a misspelt option is not ignored.
        // Plain text, nothing to destroy: the endpoint's thread may still read it while the
        // process's statics go at exit.
        static constexpr const char *keys[][5] = {{"request"},
                                                  {"request", "camera"},
                                                  {"request", "camera", "width", "height"},
                                                  {"request", "camera", "count", "rate"}};
        // Rows with fewer than five keys are filled up with null pointers, which are skipped.
        // `which` indexes the table directly, so this may be called only once -1 has been ruled
        // out.
        const auto takes = [&](int which, const QString &key) {
            for (const char *k : keys[which])
                if (k && key == QLatin1String(k))
                    return true;
            return false;
        };
        const QString verb = request.value("request").toString();
        // The number is the row in `keys` and also picks the handler below; a new request needs
        // its row, its number and its branch to agree.
        const int which = verb == "list" ? 0 : verb == "unplug" ? 1 : verb == "replug" ? 2 : verb == "trigger" ? 3 : -1;
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            why.error = "a request is one JSON object a line, e.g. {\"request\": \"list\"}";
        } else if (which < 0) {
            // The sender's text is cut to 64 characters, which bounds the length of the reply.
            why.error = "unknown request \"" + verb.left(64).toStdString()
                        + "\"; known: list, unplug, replug, trigger";
        } else {
            // Keeps the last unknown key found, so a request with several is told of one at a
            // time. No handler runs while there is one.
            QString unknown;
            for (const QString &key : request.keys()) {
                if (!takes(which, key))
                    unknown = key;
            }
            if (!unknown.isEmpty())
                why.error = "request \"" + verb.toStdString() + "\" takes no \"" + unknown.left(64).toStdString() + "\"";
            else if (which == 0) {
                reply = list();
                done = true;
            } else if (which == 1)
                done = unplug(request, &reply, &why);
            else if (which == 2)
                done = replug(request, &reply, &why);
            else
                done = pulses(request, &reply, &why);
        }
    }
    // `reply` counts only when a handler reported success; in every other case `why` has been
    // filled in by then.
    return done ? line(reply) : refusal(why.reason, why.error);
}

} // namespace controlrequest
} // namespace camsim
