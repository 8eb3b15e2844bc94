// The plug-in's log lines while one of its calls runs, so that a host can put the plug-in's own
// reason into its error ("open Do3think fail, error is : -6"). A capture takes the lines logged
// on the thread that made it, while it lives; every line still goes on to the handler that was
// there before.
#ifndef PLUGINLOG_H
#define PLUGINLOG_H

#include <QStringList>

class PluginLogCapture
{
public:
    PluginLogCapture();
    ~PluginLogCapture();
    PluginLogCapture(const PluginLogCapture &) = delete;
    PluginLogCapture &operator=(const PluginLogCapture &) = delete;

    const QStringList &lines() const { return lines_; }

private:
    friend void pluginLogLine(const QString &line);
    PluginLogCapture *outer_;
    QStringList lines_;
};

#endif
