// camviewer's window: camera list from discovery, open/close and start/stop, the live image,
// the parameters on the host's scales, settings files, defaults, snapshots, and the loss banner
// with automatic reconnection. Reaches the camera only through a CameraSession, whose frames
// and events, told on the session's thread, come to the window's thread through an inbox.
#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "cameraplugin.h"
#include "camerasession.h"
#include "discovery.h"
#include "pluginloader.h"
#include "sessioninbox.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMap>
#include <QTimer>

#include <memory>

class HistogramView;
class ImageView;
class QCheckBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(const pluginloader::Choice &choice, QWidget *parent = nullptr);
    // The plug-in at `pluginPath`, with the libdvp.so the library path gives.
    explicit MainWindow(const QString &pluginPath, QWidget *parent = nullptr);
    ~MainWindow() override;

    bool pluginLoaded() const { return plugin_ != nullptr; }
    bool isOpen() const { return session_ && session_->isOpen(); }
    // From discover() until its result is in the list.
    bool discovering() const { return discovery_ != nullptr; }
    ImageView *view() const { return view_; }
    const HistogramView *histogram() const { return histogram_; }
    qint64 framesShown() const { return fetched_; }
    // The snapshot dialog's formats: those this Qt can write.
    static QStringList snapshotFilters();

public slots:
    void discover();
    // With no plug-in loaded (no SDK found): loads it with this libdvp.so, or the simulator, and
    // discovers; false, with a message, when it does not load.
    bool useSdk(const QString &sdkPath);
    bool useSimulator();
    void openSelected();
    void closeCamera();
    void toggleStreaming();
    bool loadSettingsFile(const QString &path);
    bool saveSettingsFile(const QString &path);
    void restoreDefaults();
    // `filter`, one of snapshotFilters(), gives a name without a suffix its format.
    bool saveSnapshot(const QString &path, const QString &filter = QString());

private slots:
    // Called by name from other threads: a queued call that carries nothing of this project's.
    void discoveryFinished();
    void takeInbox();

private:
    struct Control {
        QSlider *slider;
        QSpinBox *spin;
    };
    QWidget *buildCameraColumn();
    QWidget *buildImageColumn();
    void buildStatusBar();
    void connectActions();
    void addControl(const hostvocabulary::Entry &entry);
    void addToggle(const hostvocabulary::Entry &entry);
    void sessionEvent(const CameraSession::Event &event);
    void showFrame(const QImage &image);
    void showValues();
    void setControlsEnabled(bool enabled);
    void updateButtons();
    void everySecond();
    void showError(const QString &title, const QString &text);
    void showBanner(const QString &text);

    pluginloader::Choice choice_;
    QString loadError_; // before plugin_, which the constructor loads into it
    const CameraPlugin *plugin_ = nullptr; // the process's, from its loader
    QVector<_cameraInfo> cameras_;
    std::unique_ptr<Discovery> discovery_; // while one runs
    std::unique_ptr<CameraSession> session_;
    SessionInbox inbox_; // what session_ told, not yet handled
    QImage frame_; // the newest image, shown
    qint64 publishedAtSecond_ = 0;
    settingsfile::Settings settings_;
    bool hasSettings_ = false;
    qint64 fetched_ = 0, fetchedThisSecond_ = 0;

    QListWidget *list_;
    QPushButton *refreshButton_, *openButton_, *startButton_;
    QWidget *sdkChooser_;
    QCheckBox *colorBox_, *fitBox_, *histogramBox_;
    QProgressBar *busy_;
    QLabel *banner_, *triggerNote_, *statusText_, *pixelText_, *scaleText_;
    ImageView *view_;
    HistogramView *histogram_;
    QElapsedTimer sinceHistogram_;
    QWidget *controlsBox_;
    // By InitSetting's key of the value they show (see CameraSession::knownValues()).
    QMap<QString, Control> controls_;
    QMap<QString, QCheckBox *> toggles_;
    QPushButton *loadButton_, *saveButton_, *defaultsButton_, *snapshotButton_;
    QTimer secondTimer_;
};

#endif
