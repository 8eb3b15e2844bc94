// Capturing the plug-in's log lines on one thread.
#include "pluginlog.h"

#include <QtGlobal>

#include <atomic>
#include <mutex>

namespace {

thread_local PluginLogCapture *t_capture = nullptr;
// Atomic: the handler is live, on every thread, a moment before this is written.
std::atomic<QtMessageHandler> g_previous{nullptr};

// Installed once and never removed: a handler put in and taken out per call would race with
// other threads' captures and with a host's own handler.
void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

void install()
{
    static std::once_flag once;
    std::call_once(once, [] { g_previous = qInstallMessageHandler(handler); });
}

} // namespace

// On the capture's own thread, its one writer.
void pluginLogLine(const QString &line)
{
    t_capture->lines_ << line;
}

namespace {

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtInfoMsg && t_capture)
        pluginLogLine(message);
    if (const QtMessageHandler previous = g_previous.load()) // Qt's default when the host had none
        previous(type, context, message);
}

} // namespace

PluginLogCapture::PluginLogCapture() : outer_(t_capture)
{
    install();
    t_capture = this;
}

PluginLogCapture::~PluginLogCapture()
{
    t_capture = outer_;
}
