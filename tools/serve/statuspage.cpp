// The status server's answers. Names come from the configuration and the cameras, so every one
// is escaped for where it goes: HTML text and attributes, JSON strings, Prometheus label values.
#include "statuspage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace statuspage {

// Non-ASCII characters are encoded as their UTF-8 bytes, so the result is pure ASCII and
// fromLatin1() loses nothing. A slash is encoded too, which keeps a name within one path segment:
// "Hall é/1" becomes "Hall%20%C3%A9%2F1".
QString urlName(const QString &name)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

namespace {

// An invalid time becomes JSON null, not an empty string or a missing key. The page's script
// relies on this: it tests frameTime and retryAt for truth before it makes a Date of them. A valid
// one goes out in UTC with its "Z", so the browser can convert it to local time.
QJsonValue isoTime(const QDateTime &t)
{
    return t.isValid() ? QJsonValue(t.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue(QJsonValue::Null);
}

// What the snapshot is, beside it: while the camera does not stream, the last image before the
// loss and its time; while a new attempt to open waits, when it comes. Times in UTC here; the
// page's script puts them in the viewer's own.
QString note(const CameraFeed::Status &s)
{
    // The single quotes inside the format keep UTC as literal text instead of letting it be read
    // as format characters.
    const auto hms = [](const QDateTime &t) { return t.toUTC().toString(QStringLiteral("HH:mm:ss 'UTC'")); };
    QString text;
    // The two parts are independent: either, both or none may appear. A lost camera with a frame
    // at 10:15:30 and a retry at 10:15:40 gives "last image before the loss at 10:15:30 UTC; next
    // attempt at 10:15:40 UTC". The page's script builds the same wording, so a change here
    // belongs there too.
    if (s.state != QLatin1String("streaming") && s.frameTime.isValid())
        text = QStringLiteral("last image before the loss at ") + hms(s.frameTime);
    if (s.retryAt.isValid())
        text += (text.isEmpty() ? QString() : QStringLiteral("; ")) + QStringLiteral("next attempt at ") + hms(s.retryAt);
    return text;
}

} // namespace

// The page's script reads this document by its key names, so renaming a key here means changing
// the script in page() as well. With no cameras the list is an empty array, not null.
QByteArray json(const QVector<CameraView> &cameras, const QString &version)
{
    QJsonArray list;
    for (const CameraView &c : cameras) {
        const CameraFeed::Status &s = c.status;
        QJsonObject urls, clients;
        for (int e = 0; e < kEncodings; ++e) {
            // An empty URL marks an encoding that is not served. It is left out of both objects,
            // so "urls" and "clients" carry the same keys, and a served encoding nobody watches
            // still shows 0.
            if (c.urls[e].isEmpty())
                continue;
            urls.insert(QLatin1String(encodingName(Encoding(e))), c.urls[e]);
            clients.insert(QLatin1String(encodingName(Encoding(e))), s.clients[e]);
        }
        // The frame rate is rounded to one decimal: 12.34 becomes 123.4, then 123, then 12.3. The
        // frame counters are passed as double, which holds whole numbers exactly up to 2^53.
        list.append(QJsonObject{
            {QStringLiteral("name"), c.name},
            {QStringLiteral("camera"), c.camera},
            {QStringLiteral("state"), s.state},
            {QStringLiteral("color"), c.color},
            {QStringLiteral("width"), s.width},
            {QStringLiteral("height"), s.height},
            {QStringLiteral("fps"), qRound(s.fps * 10) / 10.0},
            {QStringLiteral("frames"), double(s.delivered)},
            {QStringLiteral("framesPublished"), double(s.published)},
            {QStringLiteral("framesMissed"), double(s.missed)},
            {QStringLiteral("losses"), int(s.losses)},
            {QStringLiteral("reconnections"), int(s.reconnections)},
            {QStringLiteral("clients"), clients},
            {QStringLiteral("urls"), urls},
            {QStringLiteral("snapshot"), c.snapshot},
            {QStringLiteral("error"), s.error},
            // The time of the frame the snapshot shows, and of the next attempt to open.
            {QStringLiteral("frameTime"), isoTime(s.frameTime)},
            {QStringLiteral("retryAt"), isoTime(s.retryAt)},
        });
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("version"), version}, {QStringLiteral("cameras"), list}})
        .toJson(QJsonDocument::Indented);
}

namespace {

// Escapes byte by byte in a single pass, so a backslash added for a quote is not itself escaped
// again. Working on bytes is sound because UTF-8 uses no ASCII values inside multi-byte
// characters. For example, a"b\c becomes a\"b\\c.
QByteArray label(const QString &value)
{
    QByteArray out;
    for (const char c : value.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// toHtmlEscaped() converts <, >, & and the double quote but not the single quote, so attributes
// filled through this must be written in double quotes.
QString html(const QString &text)
{
    return text.toHtmlEscaped();
}

} // namespace

QByteArray metrics(const QVector<CameraView> &cameras)
{
    QByteArray out;
    // Writes one metric's HELP and TYPE lines, then its samples for all cameras, because the text
    // format wants the lines of a metric in one group. That is why the camera loop sits inside
    // each family. The series is handed over with its brace still open, so the callback can append
    // further labels; it may write several lines or none. The help text goes out unescaped and
    // must stay on one line.
    auto family = [&](const char *name, const char *type, const char *help, auto value) {
        out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
        for (const CameraView &c : cameras)
            value(c, QByteArray(name) + "{camera=\"" + label(c.name) + '"');
    };
    // Closes the brace that family() left open. The 15 digits matter: with the default of 6, a
    // counter at 1234567 would be written as 1.23457e+06.
    auto number = [&](const QByteArray &series, double v) {
        out += series + "} " + QByteArray::number(v, 'g', 15) + '\n';
    };
    family("do3think_camera_up", "gauge", "1 while the camera streams, else 0.",
           [&](const CameraView &c, const QByteArray &s) { number(s, c.status.state == QLatin1String("streaming")); });
    // Each camera gets one line per listed state, with 1 on the match, as in
    // do3think_camera_state{camera="A",state="lost"} 1. A state absent from this list would give 0
    // on every line, so a new one must be added here.
    family("do3think_camera_state", "gauge", "The camera's state: 1 for the one it is in.",
           [&](const CameraView &c, const QByteArray &s) {
               for (const char *state : {"opening", "streaming", "lost", "reconnecting", "gone", "retrying"})
                   number(s + ",state=\"" + state + '"', c.status.state == QLatin1String(state));
           });
    family("do3think_camera_frames_total", "counter", "Frames the camera's element delivered.",
           [&](const CameraView &c, const QByteArray &s) { number(s, double(c.status.delivered)); });
    family("do3think_camera_frames_published_total", "counter", "Frames the camera plug-in published.",
           [&](const CameraView &c, const QByteArray &s) { number(s, double(c.status.published)); });
    family("do3think_camera_frames_missed_total", "counter", "Frames published but replaced by a newer one before the element took them.",
           [&](const CameraView &c, const QByteArray &s) { number(s, double(c.status.missed)); });
    family("do3think_camera_losses_total", "counter", "Times the camera was lost.",
           [&](const CameraView &c, const QByteArray &s) { number(s, c.status.losses); });
    family("do3think_camera_reconnections_total", "counter", "Times the lost camera came back.",
           [&](const CameraView &c, const QByteArray &s) { number(s, c.status.reconnections); });
    // Unrounded here, unlike the one decimal in json() and on the page.
    family("do3think_camera_frames_per_second", "gauge", "Frames delivered a second, over the last second.",
           [&](const CameraView &c, const QByteArray &s) { number(s, c.status.fps); });
    family("do3think_camera_clients", "gauge", "RTSP clients watching, by encoding.",
           [&](const CameraView &c, const QByteArray &s) {
               for (int e = 0; e < kEncodings; ++e)
                   if (!c.urls[e].isEmpty())
                       number(s + ",encoding=\"" + encodingName(Encoding(e)) + '"', c.status.clients[e]);
           });
    return out;
}

// Fills in the current values on the server, so the page is complete before its script first runs.
// The script then overwrites the same elements in place.
QByteArray page(const QVector<CameraView> &cameras, const QString &version)
{
    QString body;
    for (const CameraView &c : cameras) {
        const CameraFeed::Status &s = c.status;
        // Concatenated, not QString::arg(): a value such as "%2F" must not be taken for a
        // place holder of the next one.
        QString urls;
        for (int e = 0; e < kEncodings; ++e)
            if (!c.urls[e].isEmpty())
                urls += QStringLiteral("<div><span class=k>") + QLatin1String(encodingName(Encoding(e)))
                        + QStringLiteral("</span> <code>") + html(c.urls[e]) + QStringLiteral("</code></div>");
        // The value goes in unescaped, so callers may pass only numbers or fixed text. The key is
        // what the script looks up through data-key.
        auto row = [](const char *title, const char *key, const QString &value) {
            return QStringLiteral("<tr><th>") + QLatin1String(title) + QStringLiteral("</th><td data-key=")
                   + QLatin1String(key) + QLatin1Char('>') + value + QStringLiteral("</td></tr>");
        };
        const bool stale = s.state != QLatin1String("streaming");
        // The data-src value is left without its closing quote on purpose. The next piece either
        // closes it and opens class="stale, or adds nothing; the quote before the figcaption then
        // closes whichever attribute is open. The bare path in data-src lets the script append a
        // fresh ?t= every time without the address growing.
        body += QStringLiteral("<section class=\"camera ") + html(s.state) + QStringLiteral("\" data-name=\"") + html(c.name)
                + QStringLiteral("\"><figure><img alt=\"latest image of ") + html(c.name) + QStringLiteral("\" src=\"")
                + html(c.snapshot) + QStringLiteral("\" data-src=\"") + html(c.snapshot)
                + (stale ? QStringLiteral("\" class=\"stale") : QString())
                + QStringLiteral("\"><figcaption class=note>") + html(note(s))
                + QStringLiteral("</figcaption></figure><div class=info><h2>") + html(c.name) + QStringLiteral("</h2><div class=state>")
                + html(s.state) + QStringLiteral("</div><table>")
                + row("frame rate", "fps", QString::number(s.fps, 'f', 1))
                + row("frames", "frames", QString::number(s.delivered))
                + row("losses", "losses", QString::number(s.losses))
                + row("clients", "clients", QString::number(s.clients[0] + s.clients[1]))
                + row("size", "size", s.width ? QStringLiteral("%1 x %2").arg(s.width).arg(s.height) : QStringLiteral("-"))
                + QStringLiteral("</table>") + urls
                + (s.error.isEmpty() ? QString() : QStringLiteral("<div class=error>") + html(s.error) + QStringLiteral("</div>"))
                + QStringLiteral("</div></section>\n");
    }
    if (cameras.isEmpty())
        body = QStringLiteral("<p>No camera is served.</p>");
    // The version and body are filled in by one arg() call with two arguments, which replaces both
    // in a single pass; chained calls would also scan the inserted text, where a "%2F" from a URL
    // would count as a place holder. The text must not contain a closing parenthesis directly
    // followed by a double quote, as that ends the raw string. In the script, a data-key without
    // its row throws, and the catch then skips the remaining cameras for that round.
    const QString text = QStringLiteral(R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>do3think-serve</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
body{font-family:sans-serif;margin:1em;background:#f4f4f4;color:#222}
h1{font-size:1.3em;margin:0 0 .6em}
main{display:flex;flex-wrap:wrap;gap:1em}
section{background:#fff;border:1px solid #ccc;border-left:6px solid #999;border-radius:4px;padding:.6em;display:flex;gap:.8em;width:40em}
section.streaming{border-left-color:#2a2}section.lost,section.reconnecting{border-left-color:#e90}section.gone,section.retrying{border-left-color:#c22}
figure{margin:0;width:16em}img{width:16em;height:12em;object-fit:contain;background:#000}
img.stale{opacity:.35}.note{font-size:.8em;color:#a60}
h2{font-size:1.05em;margin:0;word-break:break-all}
.state{font-weight:bold;text-transform:uppercase;font-size:.85em;margin:.2em 0 .4em}
table{border-collapse:collapse;font-size:.9em}th{text-align:left;font-weight:normal;color:#666;padding-right:1em}
code{font-size:.8em;word-break:break-all}.k{color:#666;font-size:.8em}.error{color:#c22;font-size:.85em}
</style></head><body>
<h1>do3think-serve %1</h1>
<main>
%2</main>
<script>
// Read-only: the page only fetches status.json and the snapshots.
async function refresh() {
  try {
    const status = await (await fetch('status.json', {cache: 'no-store'})).json();
    for (const c of status.cameras) {
      const s = [...document.querySelectorAll('section')].find(e => e.dataset.name === c.name);
      if (!s) continue;
      s.className = 'camera ' + c.state;
      s.querySelector('.state').textContent = c.state;
      const set = (k, v) => { s.querySelector('[data-key=' + k + ']').textContent = v; };
      set('fps', c.fps.toFixed(1)); set('frames', c.frames); set('losses', c.losses);
      set('clients', Object.values(c.clients).reduce((a, b) => a + b, 0));
      set('size', c.width ? c.width + ' x ' + c.height : '-');
      // Not streaming: the picture is the last before the loss, dimmed, with its time.
      const stale = c.state !== 'streaming';
      s.querySelector('img').classList.toggle('stale', stale);
      const time = t => new Date(t).toLocaleTimeString();
      const notes = [];
      if (stale && c.frameTime) notes.push('last image before the loss at ' + time(c.frameTime));
      if (c.retryAt) notes.push('next attempt at ' + time(c.retryAt));
      s.querySelector('.note').textContent = notes.join('; ');
    }
  } catch (e) {}
}
setInterval(refresh, 2000);
setInterval(() => {
  for (const img of document.querySelectorAll('img[data-src]'))
    img.src = img.dataset.src + '?t=' + Date.now();
}, 3000);
</script></body></html>
)")
                             .arg(html(version), body);
    // Must stay UTF-8 to match the charset the page declares in its head.
    return text.toUtf8();
}

} // namespace statuspage
