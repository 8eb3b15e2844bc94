// camviewer's window: camera list from discovery, open/close and start/stop, the live image,
// the parameters on the host's scales, settings files, defaults, snapshots, and the loss banner
// with automatic reconnection. Reaches the camera only through a CameraSession.
#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "cameraplugin.h"
#include "camerasession.h"
#include "discovery.h"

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
    explicit MainWindow(const QString &pluginPath, QWidget *parent = nullptr);
    ~MainWindow() override;

    bool pluginLoaded() const { return plugin_.isLoaded(); }
    bool isOpen() const { return session_ && session_->isOpen(); }
    // From discover() until its result is in the list.
    bool discovering() const { return discovery_->running(); }
    ImageView *view() const { return view_; }
    const HistogramView *histogram() const { return histogram_; }
    qint64 framesShown() const { return fetched_; }

public slots:
    void discover();
    void openSelected();
    void closeCamera();
    void toggleStreaming();
    bool loadSettingsFile(const QString &path);
    bool saveSettingsFile(const QString &path);
    void restoreDefaults();
    bool saveSnapshot(const QString &path);

private:
    struct Control {
        QSlider *slider;
        QSpinBox *spin;
    };
    void addControl(const hostvocabulary::Entry &entry);
    void addToggle(const hostvocabulary::Entry &entry);
    void discoveryFinished();
    void showValues();
    void setControlsEnabled(bool enabled);
    void updateButtons();
    void poll();
    void everySecond();
    void showError(const QString &title, const QString &text);
    void showBanner(const QString &text);

    CameraPlugin plugin_;
    QVector<_cameraInfo> cameras_;
    Discovery *discovery_; // child object
    std::unique_ptr<CameraSession> session_;
    settingsfile::Settings settings_;
    bool hasSettings_ = false;
    qint64 fetched_ = 0, fetchedThisSecond_ = 0;

    QListWidget *list_;
    QPushButton *refreshButton_, *openButton_, *startButton_;
    QCheckBox *colorBox_, *fitBox_, *histogramBox_;
    QProgressBar *busy_;
    QLabel *banner_, *triggerNote_, *statusText_, *pixelText_;
    ImageView *view_;
    HistogramView *histogram_;
    QElapsedTimer sinceHistogram_;
    QWidget *controlsBox_;
    // By InitSetting's key of the value they show (see CameraSession::values()).
    QMap<QString, Control> controls_;
    QMap<QString, QCheckBox *> toggles_;
    QPushButton *loadButton_, *saveButton_, *defaultsButton_, *snapshotButton_;
    QTimer pollTimer_, secondTimer_;
};

#endif
