// camviewer's window.
#include "mainwindow.h"

#include "imageview.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QThread>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// The plug-in publishes at most 20 images a second; polling twice as often takes each of them.
constexpr int kPollMs = 25;

// Keys of the settings files (InitSetting's) and of what RestoreDefaultSettings writes back.
const QMap<QString, QString> kFileKeys{{"exposure", "exposetime"}, {"gain", "gain"},      {"sharp", "sharp"},
                                       {"contrast", "contrast"},   {"gamma", "gammma"},   {"hmirror", "HMirror"},
                                       {"vmirror", "VMirror"},     {"wdr", "WDR"},        {"trigger", "sysUsage"}};
const QMap<QString, QString> kDefaultKeys{{"exposure", "exposeTime"}, {"gain", "adjustPlus"}, {"sharp", "sharp"},
                                          {"contrast", "contrast"},   {"gamma", "gamma"}};

} // namespace

MainWindow::MainWindow(const QString &pluginPath, QWidget *parent)
    : QMainWindow(parent), plugin_(pluginPath)
{
    setWindowTitle("camviewer");

    auto *left = new QWidget;
    auto *leftLayout = new QVBoxLayout(left);
    list_ = new QListWidget;
    list_->setObjectName("cameraList");
    refreshButton_ = new QPushButton("Find cameras");
    busy_ = new QProgressBar;
    busy_->setRange(0, 0); // indeterminate while discovery probes addresses
    busy_->setVisible(false);
    colorBox_ = new QCheckBox("Colour");
    colorBox_->setObjectName("colorBox");
    openButton_ = new QPushButton("Open");
    openButton_->setObjectName("openButton");
    startButton_ = new QPushButton("Stop");
    startButton_->setObjectName("startButton");
    leftLayout->addWidget(new QLabel("Cameras"));
    leftLayout->addWidget(list_, 1);
    leftLayout->addWidget(busy_);
    leftLayout->addWidget(refreshButton_);
    leftLayout->addWidget(colorBox_);
    leftLayout->addWidget(openButton_);
    leftLayout->addWidget(startButton_);

    controlsBox_ = new QWidget;
    auto *form = new QFormLayout(controlsBox_);
    Q_UNUSED(form);
    addControl("exposure", "Exposure", 1000, &CameraInterface::SetExposeTime);
    addControl("gain", "Gain", 64, &CameraInterface::SetAdjustPlus);
    addControl("sharp", "Sharpness", 100, &CameraInterface::SetSharp);
    addControl("contrast", "Contrast", 200, &CameraInterface::SetContrast);
    addControl("gamma", "Gamma", 250, &CameraInterface::SetGamma);
    addToggle("hmirror", "Mirror horizontally", &CameraInterface::SetHMirror);
    addToggle("vmirror", "Mirror vertically", &CameraInterface::SetVMirror);
    addToggle("wdr", "Wide dynamic range", &CameraInterface::SetWDR);
    addToggle("trigger", "Trigger mode", &CameraInterface::CameraChangeTrig);
    leftLayout->addWidget(controlsBox_);

    loadButton_ = new QPushButton("Load settings…");
    saveButton_ = new QPushButton("Save settings…");
    defaultsButton_ = new QPushButton("Restore defaults");
    defaultsButton_->setObjectName("defaultsButton");
    snapshotButton_ = new QPushButton("Snapshot…");
    for (QPushButton *b : {loadButton_, saveButton_, defaultsButton_, snapshotButton_})
        leftLayout->addWidget(b);

    auto *right = new QWidget;
    auto *rightLayout = new QVBoxLayout(right);
    banner_ = new QLabel;
    banner_->setObjectName("lossBanner");
    banner_->setStyleSheet("QLabel { background: #b00020; color: white; font-weight: bold; padding: 6px; }");
    banner_->setVisible(false);
    fitBox_ = new QCheckBox("Scale to fit (off: 1:1)");
    fitBox_->setChecked(true);
    view_ = new ImageView;
    view_->setObjectName("imageView");
    auto *scroll = new QScrollArea;
    scroll->setWidget(view_);
    scroll->setWidgetResizable(true);
    rightLayout->addWidget(banner_);
    rightLayout->addWidget(fitBox_);
    rightLayout->addWidget(scroll, 1);

    auto *splitter = new QSplitter;
    splitter->addWidget(left);
    splitter->addWidget(right);
    splitter->setStretchFactor(1, 1);
    setCentralWidget(splitter);
    statusText_ = new QLabel("closed");
    statusText_->setObjectName("statusText");
    statusBar()->addWidget(statusText_, 1);
    resize(1100, 720);

    connect(refreshButton_, &QPushButton::clicked, this, &MainWindow::discover);
    connect(openButton_, &QPushButton::clicked, this, [this] { isOpen() ? closeCamera() : openSelected(); });
    connect(startButton_, &QPushButton::clicked, this, &MainWindow::toggleStreaming);
    connect(fitBox_, &QCheckBox::toggled, view_, &ImageView::setFit);
    connect(loadButton_, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, "Load settings", QString(), "Settings (*.json)");
        if (!path.isEmpty())
            loadSettingsFile(path);
    });
    connect(saveButton_, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, "Save settings", "settings.json", "Settings (*.json)");
        if (!path.isEmpty())
            saveSettingsFile(path);
    });
    connect(defaultsButton_, &QPushButton::clicked, this, &MainWindow::restoreDefaults);
    connect(snapshotButton_, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, "Snapshot", "snapshot.png", "PNG (*.png)");
        if (!path.isEmpty())
            saveSnapshot(path);
    });
    pollTimer_.setInterval(kPollMs);
    connect(&pollTimer_, &QTimer::timeout, this, &MainWindow::poll);
    secondTimer_.setInterval(1000);
    connect(&secondTimer_, &QTimer::timeout, this, &MainWindow::everySecond);

    setControlsEnabled(false);
    updateButtons();
    if (!plugin_.root()) {
        refreshButton_->setEnabled(false);
        showError("Plug-in", plugin_.error());
    }
}

MainWindow::~MainWindow() = default;

void MainWindow::addControl(const QString &key, const QString &label, int maximum, void (CameraInterface::*set)(int))
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(key + "Slider");
    slider->setRange(0, maximum);
    auto *spin = new QSpinBox;
    spin->setRange(0, maximum);
    layout->addWidget(slider, 1);
    layout->addWidget(spin);
    static_cast<QFormLayout *>(controlsBox_->layout())->addRow(label, row);
    connect(slider, &QSlider::valueChanged, spin, &QSpinBox::setValue);
    connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), slider, &QSlider::setValue);
    connect(slider, &QSlider::valueChanged, this, [this, set](int value) {
        if (isOpen() && !session_->recovering())
            (session_->camera()->*set)(value);
    });
    controls_[key] = Control{slider, spin};
}

void MainWindow::addToggle(const QString &key, const QString &label, void (CameraInterface::*set)(bool))
{
    auto *box = new QCheckBox(label);
    box->setObjectName(key + "Toggle");
    static_cast<QFormLayout *>(controlsBox_->layout())->addRow(QString(), box);
    connect(box, &QCheckBox::toggled, this, [this, set](bool on) {
        if (isOpen() && !session_->recovering())
            (session_->camera()->*set)(on);
    });
    toggles_[key] = box;
}

void MainWindow::discover()
{
    if (!plugin_.root())
        return;
    refreshButton_->setEnabled(false);
    busy_->setVisible(true);
    statusText_->setText("discovering cameras; network cameras may be given addresses first…");
    // Discovery blocks while addresses are probed; it runs apart so that the window stays alive.
    CameraInterface *root = plugin_.root();
    auto *found = new QVector<_cameraInfo>;
    QThread *worker = QThread::create([root, found] { *found = root->FindCameras(); });
    connect(worker, &QThread::finished, this, [this, worker, found] {
        cameras_ = *found;
        delete found;
        worker->deleteLater();
        list_->clear();
        for (const _cameraInfo &c : cameras_)
            list_->addItem(QString::fromUtf8(c.name));
        if (!cameras_.isEmpty())
            list_->setCurrentRow(0);
        busy_->setVisible(false);
        refreshButton_->setEnabled(true);
        statusText_->setText(QStringLiteral("%1 camera(s) found").arg(cameras_.size()));
        updateButtons();
    });
    worker->start();
}

void MainWindow::openSelected()
{
    const int row = list_->currentRow();
    if (row < 0 || row >= cameras_.size())
        return;
    session_ = std::make_unique<CameraSession>(plugin_.root(), cameras_[row], colorBox_->isChecked(), true);
    if (hasSettings_)
        session_->setSettings(settings_);
    connect(session_.get(), &CameraSession::lost, this, [this] {
        showBanner(QStringLiteral("Camera %1 lost — reconnecting…").arg(session_->name()));
        setControlsEnabled(false);
    });
    connect(session_.get(), &CameraSession::reconnectAttempt, this, [this](int attempt, int of) {
        showBanner(QStringLiteral("Camera %1 lost — reconnect attempt %2 of %3").arg(session_->name()).arg(attempt).arg(of));
    });
    connect(session_.get(), &CameraSession::recovered, this, [this] {
        banner_->setVisible(false);
        setControlsEnabled(true);
        streaming_ = true;
        updateButtons();
    });
    connect(session_.get(), &CameraSession::gone, this, [this] {
        showBanner(QStringLiteral("Camera %1 lost; it did not come back").arg(session_->name()));
        closeCamera();
        banner_->setVisible(true);
    });
    QString error;
    if (!session_->open(&error)) {
        session_.reset();
        showError("Open camera", error);
        updateButtons();
        return;
    }
    streaming_ = true;
    banner_->setVisible(false);
    const QImage::Format format = session_->color() ? QImage::Format_RGB32 : QImage::Format_Grayscale8;
    view_->setImage(QImage(session_->image(), session_->width(), session_->height(),
                           session_->width() * (session_->color() ? 4 : 1), format));
    setControlsEnabled(true);
    pollTimer_.start();
    secondTimer_.start();
    updateButtons();
}

void MainWindow::closeCamera()
{
    pollTimer_.stop();
    secondTimer_.stop();
    if (session_)
        session_->close();
    view_->setImage(view_->image().copy()); // keep the last image when its buffer goes
    session_.reset();
    streaming_ = false;
    setControlsEnabled(false);
    statusText_->setText("closed");
    updateButtons();
}

void MainWindow::toggleStreaming()
{
    if (!isOpen() || session_->recovering())
        return;
    if (streaming_) {
        session_->camera()->CameraStop();
        streaming_ = false;
    } else {
        streaming_ = session_->camera()->CameraStart();
        if (!streaming_)
            showError("Start", QStringLiteral("camera %1: start refused").arg(session_->name()));
    }
    updateButtons();
}

bool MainWindow::loadSettingsFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        showError("Load settings", QStringLiteral("%1: %2").arg(path, file.errorString()));
        return false;
    }
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        showError("Load settings", parse.error != QJsonParseError::NoError
                                       ? QStringLiteral("%1 is not JSON: %2 at offset %3").arg(path, parse.errorString()).arg(parse.offset)
                                       : QStringLiteral("%1 holds no JSON object").arg(path));
        return false;
    }
    settings_ = doc.object();
    hasSettings_ = true;
    showControlValues(settings_, kFileKeys);
    if (session_) {
        session_->setSettings(settings_);
        if (isOpen() && !session_->recovering())
            session_->camera()->InitSetting(settings_);
    }
    statusText_->setText(QStringLiteral("settings loaded from %1").arg(path));
    return true;
}

bool MainWindow::saveSettingsFile(const QString &path)
{
    QFile file(path);
    const QByteArray text = QJsonDocument(currentSettings()).toJson(QJsonDocument::Indented);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        showError("Save settings", QStringLiteral("%1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

void MainWindow::restoreDefaults()
{
    if (!isOpen() || session_->recovering())
        return;
    QJsonObject values = currentSettings();
    session_->camera()->RestoreDefaultSettings(values, 0);
    streaming_ = true;
    showControlValues(values, kDefaultKeys);
    statusText_->setText(QStringLiteral("defaults: exposure %1, gain %2, sharpness %3, contrast %4, gamma %5")
                             .arg(values.value("exposeTime").toInt()).arg(values.value("adjustPlus").toInt())
                             .arg(values.value("sharp").toInt()).arg(values.value("contrast").toInt())
                             .arg(values.value("gamma").toInt()));
    updateButtons();
}

bool MainWindow::saveSnapshot(const QString &path)
{
    if (view_->image().isNull() || !view_->image().save(path, "PNG")) {
        showError("Snapshot", QStringLiteral("cannot write %1").arg(path));
        return false;
    }
    return true;
}

// Shows values without sending them to the camera again.
void MainWindow::showControlValues(const QJsonObject &values, const QMap<QString, QString> &keys)
{
    for (auto it = keys.constBegin(); it != keys.constEnd(); ++it) {
        if (!values.contains(it.value()))
            continue;
        if (controls_.contains(it.key())) {
            const Control &c = controls_[it.key()];
            QSignalBlocker a(c.slider), b(c.spin);
            c.slider->setValue(values.value(it.value()).toInt());
            c.spin->setValue(c.slider->value());
        } else if (toggles_.contains(it.key())) {
            QSignalBlocker blocker(toggles_[it.key()]);
            toggles_[it.key()]->setChecked(values.value(it.value()).toBool());
        }
    }
}

QJsonObject MainWindow::currentSettings() const
{
    QJsonObject o = settings_; // keys of a loaded file that the window does not show stay
    for (auto it = kFileKeys.constBegin(); it != kFileKeys.constEnd(); ++it) {
        if (controls_.contains(it.key()))
            o[it.value()] = controls_[it.key()].slider->value();
        else
            o[it.value()] = toggles_[it.key()]->isChecked();
    }
    return o;
}

void MainWindow::setControlsEnabled(bool enabled)
{
    controlsBox_->setEnabled(enabled);
    defaultsButton_->setEnabled(enabled);
    snapshotButton_->setEnabled(enabled || !view_->image().isNull());
}

void MainWindow::updateButtons()
{
    const bool open = isOpen();
    openButton_->setText(open ? "Close" : "Open");
    openButton_->setEnabled(open || list_->currentRow() >= 0);
    colorBox_->setEnabled(!open);
    startButton_->setEnabled(open);
    startButton_->setText(streaming_ ? "Stop" : "Start");
}

void MainWindow::poll()
{
    if (session_ && session_->poll()) {
        ++fetched_;
        ++fetchedThisSecond_;
        view_->update();
    }
}

void MainWindow::everySecond()
{
    if (!isOpen())
        return;
    int published = 0;
    session_->camera()->CheckFPS(published);
    statusText_->setText(QStringLiteral("%1 | %2 fps | shown %3 | missed %4%5")
                             .arg(session_->name()).arg(published).arg(fetchedThisSecond_)
                             .arg(qMax<qint64>(0, published - fetchedThisSecond_))
                             .arg(session_->recovering() ? " | reconnecting" : ""));
    fetchedThisSecond_ = 0;
}

void MainWindow::showError(const QString &title, const QString &text)
{
    // Window-modal, not blocking: the stream goes on behind it.
    auto *box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void MainWindow::showBanner(const QString &text)
{
    banner_->setText(text);
    banner_->setVisible(true);
}
