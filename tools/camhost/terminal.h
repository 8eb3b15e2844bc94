// What camhost does at its edges: the signals that end it (INT, TERM, HUP), text made safe for
// a terminal, and standard output that must have been written.
#ifndef CAMHOST_TERMINAL_H
#define CAMHOST_TERMINAL_H

#include <QObject>
#include <QString>
#include <QTextStream>

#include <memory>

class QSocketNotifier;

// Installed first thing: INT, TERM and HUP are remembered and end the event loop, if one runs,
// through a self-pipe; phases without an event loop look at received() when they end.
class SignalWatcher : public QObject
{
    Q_OBJECT

public:
    SignalWatcher();
    ~SignalWatcher() override;
    // The signal that asked camhost to end, or 0.
    static int received();

signals:
    void arrived(int signal);

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

// The text with control characters (C0, DEL, C1) written as \xNN, and a backslash as \\, so that
// a camera's name cannot move the cursor or start a new line.
QString printable(const QString &text);

QTextStream &out();
QTextStream &err();

// An error for people ("camhost: message"), or with JSON errors on (--json), one JSON object on
// standard error: {"error": message, "exitCode": code}. Returns `code`.
int sayError(int code, const QString &message);
void setJsonErrors(bool on);
// Flushes standard output; false if anything written to it was lost.
bool outputWritten();

#endif
