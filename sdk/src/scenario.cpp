// Reads scenario documents (format in sdk/README.md) into camera configurations.
#include "scenario.h"

#include "netlink.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_set>

namespace camsim {

namespace {

// A built-in scenario that goes through the same path as a file's text: parseScenario turns JSON
// into CameraConfig values by way of Reader and parseCamera. Keys left out here, such as
// "exposure" or "gain", take the initial values in CameraConfig. The simulator uses it when
// DVP_SIM_CONFIG is unset or empty.
const char kDefaultScenario[] = R"({
  "cameras": [
    { "name": "SIM-COLOR-0001", "model": "SIM-C1280", "serialNumber": "SC0001",
      "width": 1280, "height": 960, "color": true, "fps": 30 },
    { "name": "SIM-MONO-0002", "model": "SIM-M640", "serialNumber": "SM0002",
      "width": 640, "height": 480, "color": false, "fps": 30 }
  ]
})";

// Typed access to one JSON object. A missing key is a success that leaves *out alone, so the value
// the caller put there beforehand is the default; a key that is present with the wrong type, null
// included, is an error. The object is held by reference and must outlive the Reader. `where` is
// the path that prefixes messages, and `error` may be null.
struct Reader {
    const QJsonObject &object;
    QString where;
    std::string *error;

    // Returns false in every case, so callers can write `return r.fail(...)`. A later call
    // replaces the message of an earlier one, which some callers use to put a broader message over
    // a specific one.
    bool fail(const QString &message) const
    {
        if (error)
            *error = (where + ": " + message).toStdString();
        return false;
    }

    bool text(const char *key, std::string *out) const
    {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined())
            return true;
        if (!v.isString())
            return fail(QStringLiteral("\"%1\" must be a string").arg(QLatin1String(key)));
        *out = v.toString().toStdString();
        return true;
    }

    bool boolean(const char *key, bool *out) const
    {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined())
            return true;
        if (!v.isBool())
            return fail(QStringLiteral("\"%1\" must be true or false").arg(QLatin1String(key)));
        *out = v.toBool();
        return true;
    }

    bool number(const char *key, double *out) const
    {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined())
            return true;
        // Refusing non-finite values here lets the range checks in callers compare without meeting
        // a NaN.
        if (!v.isDouble() || !std::isfinite(v.toDouble()))
            return fail(QStringLiteral("\"%1\" must be a number").arg(QLatin1String(key)));
        *out = v.toDouble();
        return true;
    }

    bool integer(const char *key, int32_t *out, double low, double high) const
    {
        // Starts from the current value, so a missing key sends the default through the same range
        // check: a camera without "width" tests 640 against 1 to 65536.
        double value = *out;
        if (!number(key, &value))
            return false;
        // Must come before the cast, because converting a double outside int32_t's range is
        // undefined. 30.0 passes as 30, while 30.5 is refused rather than rounded.
        if (value != std::floor(value) || value < low || value > high)
            return fail(QStringLiteral("\"%1\" must be a whole number from %2 to %3")
                            .arg(QLatin1String(key)).arg(low).arg(high));
        *out = static_cast<int32_t>(value);
        return true;
    }

    // Reads an object of "min", "max" and "default", each of them optional: {"max": 8} changes the
    // maximum and keeps the other two. *out is written only after all three have been read, so a
    // failure leaves it whole.
    template <typename T>
    bool range(const char *key, Range<T> *out) const
    {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined())
            return true;
        if (!v.isObject())
            return fail(QStringLiteral("\"%1\" must be an object with min, max and default")
                            .arg(QLatin1String(key)));
        const QJsonObject o = v.toObject();
        // The longer path makes a message read, for example, cameras[0].exposure: "min" must be a
        // number.
        Reader inner{o, where + "." + QLatin1String(key), error};
        double values[3] = {double(out->min), double(out->max), double(out->defaultValue)};
        const char *names[3] = {"min", "max", "default"};
        for (int i = 0; i < 3; ++i) {
            // An ordinary `if`, so all branches compile for every T and one of them runs. Integers
            // travel through int32_t and back into the double array without loss, as a double
            // holds every 32-bit integer exactly.
            if (std::is_integral<T>::value) {
                int32_t n = static_cast<int32_t>(values[i]);
                if (!inner.integer(names[i], &n, -2147483648.0, 2147483647.0))
                    return false;
                values[i] = n;
            } else if (!inner.number(names[i], &values[i])) {
                // A finite double can still be too large for a float, and that conversion would be
                // undefined: 1e39 stops here, 1e38 goes through.
                return false;
            } else if (std::is_same<T, float>::value && std::fabs(values[i]) > double(FLT_MAX)) {
                return inner.fail(QStringLiteral("\"%1\" is beyond what a float holds")
                                      .arg(QLatin1String(names[i])));
            }
        }
        *out = Range<T>{static_cast<T>(values[0]), static_cast<T>(values[1]),
                        static_cast<T>(values[2])};
        return true;
    }
};

// Fills a camera that arrives with its defaults; "name" is the one required key. On failure the
// camera may be half filled, so the caller has to discard it, as parseScenario does.
bool parseCamera(const QJsonObject &o, const QString &where, CameraConfig *camera,
                 std::string *error)
{
    Reader r{o, where, error};
    // Checked apart from Reader::text, which would accept both a missing name and an empty one.
    if (!o.value("name").isString() || o.value("name").toString().isEmpty())
        return r.fail("a camera needs a non-empty \"name\"");
    camera->serialNumber.clear();
    // The chain stops at the first bad key, so the message in `error` is about that key.
    if (!r.text("name", &camera->name) || !r.text("vendor", &camera->vendor)
        || !r.text("model", &camera->model) || !r.text("serialNumber", &camera->serialNumber)
        || !r.text("uniqueId", &camera->uniqueId)
        || !r.integer("width", &camera->width, 1, 65536)
        || !r.integer("height", &camera->height, 1, 65536) || !r.boolean("color", &camera->color)
        || !r.boolean("frameNumber", &camera->frameNumber)
        || !r.number("fps", &camera->fps) || !r.boolean("connected", &camera->connected)
        || !r.range("exposure", &camera->exposure) || !r.range("gain", &camera->gain)
        || !r.range("sharpness", &camera->sharpness) || !r.range("contrast", &camera->contrast)
        || !r.range("gamma", &camera->gamma))
        return false;
    // The frame period is a whole number of nanoseconds: rates below a frame in 1000 s would
    // not fit it.
    if (!(camera->fps >= 0.001 && camera->fps <= 1000.0))
        return r.fail("\"fps\" must be from 0.001 to 1000");
    // The mere presence of "network" makes this a network camera, even as an empty object. Without
    // it configEx answers DVP_STATUS_NOT_SUPPORTED for the camera.
    const QJsonValue network = o.value("network");
    if (!network.isUndefined()) {
        if (!network.isObject())
            return r.fail("\"network\" must be an object");
        const QJsonObject n = network.toObject();
        Reader nr{n, where + ".network", error};
        camera->hasNetwork = true;
        NetworkConfig &c = camera->network;
        c.mode = "TEMPORARY";
        if (!nr.text("mac", &c.mac) || !nr.text("address", &c.address)
            || !nr.text("netmask", &c.netmask) || !nr.text("gateway", &c.gateway)
            || !nr.text("mode", &c.mode) || !nr.text("hostAddress", &c.hostAddress))
            return false;
        const QJsonValue link = n.value("link");
        if (!link.isUndefined()) {
            // toObject gives an empty object for a value of another type, so the Reader can be
            // built first and report that case too. Whatever goes wrong in the link, lr.fail
            // replaces any narrower message with the one that shows the whole expected form.
            const QJsonObject l = link.toObject();
            Reader lr{l, where + ".network.link", error};
            if (!link.isObject() || !lr.text("namespace", &c.linkNamespace) || !lr.text("interface", &c.linkInterface)
                || !netlink::validName(c.linkNamespace) || !netlink::validName(c.linkInterface))
                return lr.fail("\"link\" must be {\"namespace\": NAME, \"interface\": NAME} with names of letters, "
                               "digits, '.', '_' and '-'");
        }
    }
    return true;
}

// A camera's identity, when the scenario gives none: unlike its name, as on a real camera, and
// unique within the scenario.
std::string defaultIdentity(const std::string &name, size_t position)
{
    // The multiplication wraps modulo 2^32, which is part of the hash and well defined for
    // unsigned integers.
    uint32_t hash = 2166136261u; // FNV-1a
    // Taken as unsigned char so that the bytes of a non-ASCII name are not sign-extended before
    // the XOR.
    for (const unsigned char c : name)
        hash = (hash ^ c) * 16777619u;
    char text[40];
    // The position keeps two names with the same hash apart: the third camera's text ends in
    // -0002. With a 20-digit position the text takes 33 characters and the terminator, which fits.
    std::snprintf(text, sizeof text, "DVP-%08X-%04zu", unsigned(hash), position);
    return text;
}

// Applies an "sdk" object over the choices already in *behaviour: a key left out keeps its current
// choice. Nothing is stored until the whole object has been accepted, so a failure leaves
// *behaviour as it was. Both a scenario's "sdk" value and the text of DVP_SIM_SDK end up here.
bool parseBehaviour(const QJsonValue &value, SdkBehaviour *behaviour, std::string *error)
{
    if (value.isUndefined())
        return true;
    const QJsonObject o = value.toObject();
    Reader r{o, QStringLiteral("sdk"), error};
    if (!value.isObject())
        return r.fail("must be an object");
    // Each choice: its key, its texts (the first is the default) and where the index goes.
    int lostHandle = behaviour->lostHandleValid, stoppedStream = behaviour->stoppedStreamWaits,
        afterPowerLoss = !behaviour->returnWithDefaults, lostCalls = behaviour->lostCallsWait,
        defaultRegion = int(behaviour->defaultRegion), failedCalls = behaviour->failedCallsWrite,
        locks = behaviour->globalLock;
    // The index of a text is the value stored, so the order of the texts matters. The
    // "defaultRegion" texts must follow the enum's order Same, Smaller, Larger. Rows with two
    // texts yield 0 or 1 and become a bool; "afterPowerLoss" is held inverted, because its first
    // text, "defaults", stands for returnWithDefaults being true.
    const struct {
        const char *key;
        std::vector<const char *> texts;
        int *choice;
    } choices[] = {
        {"lostHandle", {"invalid", "valid"}, &lostHandle},
        {"stoppedStream", {"fails", "waits"}, &stoppedStream},
        {"afterPowerLoss", {"defaults", "keeps"}, &afterPowerLoss},
        {"lostCalls", {"fail", "wait"}, &lostCalls},
        {"defaultRegion", {"same", "smaller", "larger"}, &defaultRegion},
        {"failedCalls", {"leave", "write"}, &failedCalls},
        {"locks", {"handle", "global"}, &locks},
    };
    // Reader says nothing about keys that nobody asks for, so without this loop a misspelt choice
    // would silently keep its default.
    for (const QString &key : o.keys()) {
        bool known = false;
        for (const auto &c : choices)
            known = known || key == QLatin1String(c.key);
        if (!known)
            return r.fail(QStringLiteral("unknown key \"%1\"").arg(key));
    }
    for (const auto &c : choices) {
        std::string text;
        if (!r.text(c.key, &text))
            return false;
        // Empty means the key is missing or holds ""; either way the current choice stays.
        if (text.empty())
            continue;
        const auto found = std::find_if(c.texts.begin(), c.texts.end(),
                                        [&](const char *t) { return text == t; });
        if (found == c.texts.end()) {
            QStringList quoted;
            for (const char *t : c.texts)
                quoted << QStringLiteral("\"%1\"").arg(QLatin1String(t));
            return r.fail(QStringLiteral("\"%1\" must be %2")
                              .arg(QLatin1String(c.key), quoted.join(QStringLiteral(" or "))));
        }
        *c.choice = int(found - c.texts.begin());
    }
    // All texts were valid, so the choices are stored together. For example "afterPowerLoss":
    // "keeps" has index 1, which makes returnWithDefaults false.
    behaviour->lostHandleValid = lostHandle;
    behaviour->stoppedStreamWaits = stoppedStream;
    behaviour->returnWithDefaults = !afterPowerLoss;
    behaviour->lostCallsWait = lostCalls;
    behaviour->defaultRegion = SdkBehaviour::DefaultRegion(defaultRegion);
    behaviour->failedCallsWrite = failedCalls;
    behaviour->globalLock = locks;
    return true;
}

} // namespace

// Reads "sdk", then the cameras, then the events, which come last because they refer to cameras by
// name. The results are collected in locals and handed over at the end, so on failure the caller's
// outputs keep their contents, apart from `error`. `error`, `events` and `behaviour` may be null;
// `cameras` may not.
bool parseScenario(const std::string &json, std::vector<CameraConfig> *cameras, std::string *error,
                   std::vector<ScenarioEvent> *events, SdkBehaviour *behaviour)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = QStringLiteral("%1 at offset %2")
                         .arg(parseError.errorString()).arg(parseError.offset).toStdString();
        return false;
    }
    if (!doc.isObject() || !doc.object().value("cameras").isArray()) {
        if (error)
            *error = "the document must be an object with a \"cameras\" array";
        return false;
    }
    // The base already includes the choices of DVP_SIM_SDK, so for a key given in both places the
    // document wins.
    SdkBehaviour sdk = baseBehaviour();
    if (!parseBehaviour(doc.object().value("sdk"), &sdk, error))
        return false;
    std::vector<CameraConfig> parsed;
    std::unordered_set<std::string> names;
    const QJsonArray list = doc.object().value("cameras").toArray();
    for (int i = 0; i < list.size(); ++i) {
        const QString where = QStringLiteral("cameras[%1]").arg(i);
        if (!list.at(i).isObject()) {
            if (error)
                *error = (where + ": must be an object").toStdString();
            return false;
        }
        CameraConfig camera;
        if (!parseCamera(list.at(i).toObject(), where, &camera, error))
            return false;
        // Names must be unique because events and openByName find a camera by its name. The set is
        // used again below to check the events.
        if (!names.insert(camera.name).second) {
            if (error)
                *error = (where + ": the name \"" + QString::fromStdString(camera.name)
                          + "\" is used twice").toStdString();
            return false;
        }
        // Every earlier camera has been pushed by now, so parsed.size() is this camera's index in
        // the list. configEx looks network cameras up by this identity.
        if (camera.uniqueId.empty())
            camera.uniqueId = defaultIdentity(camera.name, parsed.size());
        parsed.push_back(std::move(camera));
    }
    std::vector<ScenarioEvent> timed;
    const QJsonValue eventList = doc.object().value("events");
    // A missing "events" is fine and becomes an empty array below; null counts as present and is
    // refused.
    if (!eventList.isUndefined() && !eventList.isArray()) {
        if (error)
            *error = "\"events\" must be an array";
        return false;
    }
    const QJsonArray eventArray = eventList.toArray();
    for (int i = 0; i < eventArray.size(); ++i) {
        // An element that is not an object becomes an empty one. Its camera name then stays empty,
        // and the name check at the end of the loop refuses it, since no camera has an empty name.
        const QJsonObject o = eventArray.at(i).toObject();
        Reader r{o, QStringLiteral("events[%1]").arg(i), error};
        ScenarioEvent event;
        // "reconnect" decides the kind by being present; if "disconnect" stands beside it, that
        // key is not read.
        event.connect = o.contains("reconnect");
        int32_t after = 0;
        // At most 86400000 ms, which is 24 hours. Without "afterMs" the event is due as soon as
        // the scenario is loaded.
        if (!r.integer("afterMs", &after, 0, 86400000)
            || !r.text(event.connect ? "reconnect" : "disconnect", &event.camera))
            return false;
        event.afterMs = after;
        // A negative atUnixMs, the initial value, tells scheduleEvents to use afterMs instead,
        // which is why a negative time is refused here.
        if (o.contains("atUnixMs")) {
            if (o.contains("afterMs"))
                return r.fail("\"afterMs\" and \"atUnixMs\" exclude each other");
            double at = 0;
            // Up to 2^53 ms: every such number is a whole number exactly in a double.
            if (!r.number("atUnixMs", &at) || at != std::floor(at) || at < 0 || at > 9007199254740992.0)
                return r.fail("\"atUnixMs\" must be a whole number of milliseconds since 1970");
            event.atUnixMs = static_cast<int64_t>(at);
        }
        // Width 0 means that the camera returns at its old size: runEvent passes a size on only
        // when the width is positive. It then sets both dimensions, so one cannot be given without
        // the other.
        if (o.contains("width") || o.contains("height")) {
            if (!event.connect)
                return r.fail("\"width\" and \"height\" belong to a reconnect");
            if (!o.contains("width") || !o.contains("height")
                || !r.integer("width", &event.width, 1, 65536) || !r.integer("height", &event.height, 1, 65536))
                return r.fail("a reconnect at another size needs \"width\" and \"height\", 1 to 65536 each");
        }
        if (!names.count(event.camera))
            return r.fail("names no camera of the scenario (\"disconnect\" or \"reconnect\": a camera name)");
        timed.push_back(event);
    }
    *cameras = std::move(parsed);
    // Events are checked even when the caller passes null and does not want them.
    if (events)
        *events = std::move(timed);
    if (behaviour)
        *behaviour = sdk;
    return true;
}

// Text that is not JSON and JSON that is not an object give the same message. As in
// parseBehaviour, a failure leaves *behaviour unchanged.
bool parseBehaviourText(const std::string &json, SdkBehaviour *behaviour, std::string *error)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        if (error)
            *error = "sdk: must be an object";
        return false;
    }
    return parseBehaviour(doc.object(), behaviour, error);
}

SdkBehaviour baseBehaviour()
{
    // Read once: a whole test run can switch a choice on for every scenario it loads.
    static const SdkBehaviour base = [] {
        // Runs on the first call only, and the language makes that initialisation thread-safe.
        // Changing DVP_SIM_SDK later in the process has no effect.
        SdkBehaviour b;
        const char *text = std::getenv("DVP_SIM_SDK");
        std::string error;
        // An unset or empty variable means the defaults. There is no caller to hand an error to,
        // so a bad text is reported on stderr and does not stop the scenario from loading.
        if (text && *text && !parseBehaviourText(text, &b, &error)) {
            std::fprintf(stderr, "camsim: DVP_SIM_SDK: %s; the default choices are used\n",
                         error.c_str());
            b = SdkBehaviour();
        }
        return b;
    }();
    return base;
}

// The text has static storage: it stays valid for the whole run and is not the caller's to free.
const char *defaultScenario()
{
    return kDefaultScenario;
}

// Unlike in parseScenario, `error` must not be null. *text is assigned only after the whole file
// has been read.
bool readScenarioFile(const std::string &path, std::string *text, std::string *error)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    // Closes the descriptor on every return below. It is created after the check of open, so it
    // never holds -1, and strerror(errno) is evaluated before its close could change errno.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info{};
    // Asks about the open descriptor rather than the path, so the checks apply to the very file
    // that is read even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = "not a regular file";
        return false;
    }
    // The limit is inclusive: 4194304 bytes pass and one more is refused. Shifting by 20 turns the
    // limit into the 4 of the message.
    if (info.st_size > kMaxScenarioBytes) {
        *error = "larger than " + std::to_string(kMaxScenarioBytes >> 20) + " MiB";
        return false;
    }
    std::string all;
    char chunk[65536];
    // read may return fewer bytes than asked for, so only 0 means the end of the file. A call
    // interrupted by a signal is repeated.
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = std::strerror(errno);
            return false;
        }
        if (got == 0)
            break;
        // The file may grow while it is read.
        if (all.size() + size_t(got) > size_t(kMaxScenarioBytes)) {
            *error = "larger than " + std::to_string(kMaxScenarioBytes >> 20) + " MiB";
            return false;
        }
        all.append(chunk, size_t(got));
    }
    *text = std::move(all);
    return true;
}

} // namespace camsim
