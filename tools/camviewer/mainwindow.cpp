// camviewer's window.
#include "mainwindow.h"

#include "hostmessages.h"

#include "hostedge.h"
#include "histogramview.h"
#include "imageview.h"
#include "settingsfile.h"
#include "wholefile.h"

#include <QBuffer>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImageWriter>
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
#include <QVBoxLayout>

// Runs the viewer's window: finds cameras, opens one in a session and shows its frames, values and
// losses. Discovery and the session work on other threads; their results come back as queued
// calls, discoveryFinished() and takeInbox(), so widgets are touched on the window's thread.
// takeInbox() hands events to sessionEvent() and images to showFrame(), which refills frame_, the
// image the view draws from. Moving a control sends its value to the session, while showValues()
// brings the camera's values back with signals blocked. setControlsEnabled() and updateButtons()
// decide what can be clicked.
MainWindow::MainWindow(const QString &pluginPath, QWidget *parent)
    : MainWindow(hostedge::commandLineChoice(pluginPath, false, QString()), parent)
{
}

// Loading the plug-in writes into loadError_ during initialisation, so the class must declare
// loadError_ before plugin_: members are initialised in the order of their declaration, not of
// this list.
MainWindow::MainWindow(const pluginloader::Choice &choice, QWidget *parent)
    : QMainWindow(parent), choice_(choice), plugin_(pluginloader::load(choice, &loadError_))
{
    setWindowTitle("camviewer");
    auto *splitter = new QSplitter;
    splitter->addWidget(buildCameraColumn());
    splitter->addWidget(buildImageColumn());
    splitter->setStretchFactor(1, 1);
    setCentralWidget(splitter);
    buildStatusBar();
    resize(1100, 720);
    // Connects widgets that the three build functions have made, so it has to come after them; the
    // two calls below also read the view and the list.
    connectActions();

    setControlsEnabled(false);
    updateButtons();
    sdkChooser_->setVisible(!plugin_);
    if (!plugin_) {
        refreshButton_->setEnabled(false);
        showError("Plug-in", loadError_);
    }
}

bool MainWindow::useSdk(const QString &sdkPath)
{
    if (plugin_)
        return false; // one SDK serves the process
    // Works on a copy, so that a path that fails to load leaves choice_ as it was. choice_ is what
    // openSelected() hands to the session, and must name the SDK that was really loaded. After a
    // failure plugin_ is still null and another path can be tried.
    pluginloader::Choice choice = choice_;
    choice.sdkPath = sdkPath;
    QString error;
    plugin_ = pluginloader::load(choice, &error);
    if (!plugin_) {
        showError("Plug-in", error);
        return false;
    }
    choice_ = choice;
    sdkChooser_->setVisible(false);
    updateButtons();
    discover();
    return true;
}

bool MainWindow::useSimulator()
{
    return useSdk(CameraPlugin::simulatorPath());
}

MainWindow::~MainWindow()
{
    // Discovery and the session use the plug-in and call back into this window.
    discovery_.reset();
    session_.reset();
    // frame_ is a member and is destroyed before the base class deletes the child widgets, so the
    // view must let go of its pointer to frame_ here.
    view_->setSource(nullptr);
}

// The camera list, the buttons, and a control for every entry of the host vocabulary.
QWidget *MainWindow::buildCameraColumn()
{
    auto *left = new QWidget;
    auto *leftLayout = new QVBoxLayout(left);
    list_ = new QListWidget;
    list_->setObjectName("cameraList");
    refreshButton_ = new QPushButton("Find cameras");
    refreshButton_->setObjectName("refreshButton");
    busy_ = new QProgressBar;
    busy_->setRange(0, 0); // indeterminate while discovery probes addresses
    busy_->setVisible(false);
    colorBox_ = new QCheckBox("Colour (off: 1-byte monochrome)");
    colorBox_->setObjectName("colorBox");
    colorBox_->setChecked(true); // a colour camera gives colour, a monochrome one grey
    openButton_ = new QPushButton("Open");
    openButton_->setObjectName("openButton");
    // Only a first text: updateButtons(), called at the end of the constructor, sets Start or Stop
    // from the session's state.
    startButton_ = new QPushButton("Stop");
    startButton_->setObjectName("startButton");
    leftLayout->addWidget(new QLabel("Cameras"));
    leftLayout->addWidget(list_, 1);
    leftLayout->addWidget(busy_);
    leftLayout->addWidget(refreshButton_);
    // Without a usable SDK: the simulator or a libdvp.so of the user's, without a restart.
    sdkChooser_ = new QWidget;
    sdkChooser_->setObjectName("sdkChooser");
    auto *chooserLayout = new QHBoxLayout(sdkChooser_);
    chooserLayout->setContentsMargins(0, 0, 0, 0);
    auto *simulatorButton = new QPushButton("Use the simulator");
    simulatorButton->setObjectName("useSimulatorButton");
    auto *sdkButton = new QPushButton("Choose an SDK…");
    sdkButton->setObjectName("chooseSdkButton");
    chooserLayout->addWidget(simulatorButton);
    chooserLayout->addWidget(sdkButton);
    sdkChooser_->setVisible(false);
    leftLayout->addWidget(sdkChooser_);
    connect(simulatorButton, &QPushButton::clicked, this, &MainWindow::useSimulator);
    connect(sdkButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, "The camera maker's SDK", "/usr/lib",
                                                          "libdvp.so (libdvp.so*);;All files (*)");
        if (!path.isEmpty())
            useSdk(path);
    });
    leftLayout->addWidget(colorBox_);
    leftLayout->addWidget(openButton_);
    leftLayout->addWidget(startButton_);

    controlsBox_ = new QWidget;
    // The layout installs itself on controlsBox_. addControl() and addToggle() fetch it back with
    // a static_cast, so it must exist before the loop below and stay a QFormLayout.
    new QFormLayout(controlsBox_);
    // A slider for every parameter and a toggle for every switch of the host vocabulary.
    for (const hostvocabulary::Entry &e : hostvocabulary::entries()) {
        if (e.isParameter())
            addControl(e);
        else if (e.isSwitch())
            addToggle(e);
    }
    leftLayout->addWidget(controlsBox_);

    loadButton_ = new QPushButton("Load settings…");
    saveButton_ = new QPushButton("Save settings…");
    saveButton_->setObjectName("saveButton");
    defaultsButton_ = new QPushButton("Restore defaults");
    defaultsButton_->setObjectName("defaultsButton");
    snapshotButton_ = new QPushButton("Snapshot…");
    snapshotButton_->setObjectName("snapshotButton");
    for (QPushButton *b : {loadButton_, saveButton_, defaultsButton_, snapshotButton_})
        leftLayout->addWidget(b);
    return left;
}

// The banners, the view's options, the live image and the histogram.
QWidget *MainWindow::buildImageColumn()
{
    auto *right = new QWidget;
    auto *rightLayout = new QVBoxLayout(right);
    banner_ = new QLabel;
    banner_->setObjectName("lossBanner");
    banner_->setStyleSheet("QLabel { background: #b00020; color: white; font-weight: bold; padding: 6px; }");
    banner_->setVisible(false);
    triggerNote_ = new QLabel("Trigger mode is on. The plug-in sends no software trigger, so a camera in trigger "
                              "mode delivers no frames until it is triggered by other means.");
    triggerNote_->setObjectName("triggerNote");
    triggerNote_->setWordWrap(true);
    triggerNote_->setStyleSheet("QLabel { background: #8a6d00; color: white; padding: 6px; }");
    triggerNote_->setVisible(false);
    fitBox_ = new QCheckBox("Scale to fit (off: 1:1; the wheel zooms, dragging pans)");
    fitBox_->setObjectName("fitBox");
    fitBox_->setChecked(true);
    histogramBox_ = new QCheckBox("Histogram");
    histogramBox_->setObjectName("histogramBox");
    histogram_ = new HistogramView;
    histogram_->setObjectName("histogram");
    histogram_->setVisible(false);
    view_ = new ImageView;
    view_->setObjectName("imageView");
    auto *scroll = new QScrollArea;
    scroll->setWidget(view_);
    scroll->setWidgetResizable(true);
    rightLayout->addWidget(banner_);
    rightLayout->addWidget(triggerNote_);
    auto *viewOptions = new QHBoxLayout;
    viewOptions->addWidget(fitBox_);
    viewOptions->addWidget(histogramBox_);
    viewOptions->addStretch(1);
    rightLayout->addLayout(viewOptions);
    rightLayout->addWidget(scroll, 1);
    rightLayout->addWidget(histogram_);
    return right;
}

void MainWindow::buildStatusBar()
{
    statusText_ = new QLabel("closed");
    statusText_->setObjectName("statusText");
    statusBar()->addWidget(statusText_, 1);
    pixelText_ = new QLabel;
    // Object names such as this one are how code outside the class can find a widget with
    // findChild(); renaming one breaks such a lookup without a compile error.
    pixelText_->setObjectName("pixelText");
    statusBar()->addPermanentWidget(pixelText_);
    scaleText_ = new QLabel;
    scaleText_->setObjectName("scaleText");
    scaleText_->setContentsMargins(12, 0, 0, 0); // apart from the pixel readout
    statusBar()->addPermanentWidget(scaleText_);
}

void MainWindow::connectActions()
{
    connect(refreshButton_, &QPushButton::clicked, this, &MainWindow::discover);
    // One button does both jobs. updateButtons() labels it by the same isOpen() test, so the text
    // and the action agree.
    connect(openButton_, &QPushButton::clicked, this, [this] { isOpen() ? closeCamera() : openSelected(); });
    connect(startButton_, &QPushButton::clicked, this, &MainWindow::toggleStreaming);
    connect(list_, &QListWidget::currentRowChanged, this, &MainWindow::updateButtons);
    // The box and the view follow each other, since zooming with the wheel leaves fitting without
    // a click on the box. The circle ends at the box: setChecked() with the state it already has
    // emits nothing.
    connect(fitBox_, &QCheckBox::toggled, view_, &ImageView::setFit);
    connect(view_, &ImageView::fitChanged, fitBox_, &QCheckBox::setChecked);
    // The pixel under the cursor, and its value, as the image changes under it too.
    connect(view_, &ImageView::hovered, this, [this](QPointF at) { pixelText_->setText(view_->describePixel(at)); });
    connect(view_, &ImageView::left, pixelText_, &QLabel::clear);
    connect(view_, &ImageView::scaleChanged, this, [this] { scaleText_->setText(view_->describeScale()); });
    connect(histogramBox_, &QCheckBox::toggled, this, [this](bool on) {
        histogram_->setVisible(on);
        // showFrame() skips a hidden histogram, so its counts are out of date when it is switched
        // on. Filling it here also covers a stopped or closed camera, from which no further frame
        // would come.
        if (on)
            histogram_->setImage(view_->image());
    });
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
        const QStringList filters = snapshotFilters();
        // Goes in as the preselected filter and comes back as the one the user picked, from which
        // saveSnapshot() can take a missing suffix. value(0) gives an empty string if no format is
        // offered.
        QString chosen = filters.value(0);
        const QString path = QFileDialog::getSaveFileName(this, "Snapshot", "snapshot.png", filters.join(";;"), &chosen);
        if (!path.isEmpty())
            saveSnapshot(path, chosen);
    });
    // Only the interval is set here; openSelected() starts the timer and closeCamera() stops it.
    secondTimer_.setInterval(1000);
    connect(&secondTimer_, &QTimer::timeout, this, &MainWindow::everySecond);
}

void MainWindow::addControl(const hostvocabulary::Entry &e)
{
    const int maximum = e.sliderMaximum;
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, maximum);
    auto *spin = new QSpinBox;
    spin->setRange(0, maximum);
    layout->addWidget(slider, 1);
    layout->addWidget(spin);
    slider->setObjectName(QLatin1String(e.id) + QStringLiteral("Slider"));
    static_cast<QFormLayout *>(controlsBox_->layout())->addRow(QLatin1String(e.label), row);
    // Slider and spin box mirror each other, and the loop ends because setting an unchanged value
    // emits no signal. Only the slider sends to the camera: typing 40 in the spin box moves the
    // slider to 40, and that one change reaches the session once.
    connect(slider, &QSlider::valueChanged, spin, &QSpinBox::setValue);
    connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), slider, &QSlider::setValue);
    // The entry is captured by reference and used long after this call, so
    // hostvocabulary::entries() has to give out objects that outlive the window's controls.
    connect(slider, &QSlider::valueChanged, this, [this, &e](int value) {
        if (session_ && session_->usable()) {
            session_->set(e, value);
            session_->settle();
        }
    });
    // Keyed by initName, the name under which showValues() looks a value up in the session's known
    // values. Another key would leave the control unchanged without any error.
    controls_[QLatin1String(e.initName)] = Control{slider, spin};
}

void MainWindow::addToggle(const hostvocabulary::Entry &e)
{
    // Compared by address, not by content: this holds only while entries() and entry() refer to
    // the same objects. With copies no toggle would count as the trigger, and the note would not
    // follow the box.
    const bool isTrigger = &e == &hostvocabulary::entry(hostvocabulary::Switch::TriggerMode);
    auto *box = new QCheckBox(QLatin1String(e.label));
    box->setObjectName(QLatin1String(e.id) + QStringLiteral("Toggle"));
    static_cast<QFormLayout *>(controlsBox_->layout())->addRow(QString(), box);
    connect(box, &QCheckBox::toggled, this, [this, &e, isTrigger](bool on) {
        if (session_ && session_->usable()) {
            session_->set(e, on);
            session_->settle();
        }
        // Outside the test above, so the note follows the box even when no usable session takes
        // the value.
        if (isTrigger)
            triggerNote_->setVisible(on);
    });
    toggles_[QLatin1String(e.initName)] = box;
}

void MainWindow::discover()
{
    // The plug-in is dereferenced below, and a second discovery must not replace one that is still
    // running.
    if (!plugin_ || discovering())
        return;
    busy_->setVisible(true);
    statusText_->setText("discovering cameras; network cameras may be given addresses first…");
    // Discovery blocks while addresses are probed; it runs apart so that the window stays alive,
    // and no camera is opened meanwhile (the plug-in also serialises the root object's use).
    discovery_ = std::make_unique<Discovery>(*plugin_, [this] {
        // Queued rather than called directly: discoveryFinished() destroys discovery_, which must
        // not happen inside discovery_'s own callback. It is invoked by name, so it has to stay a
        // slot or an invokable method.
        QMetaObject::invokeMethod(this, "discoveryFinished", Qt::QueuedConnection);
    });
    updateButtons();
}

void MainWindow::discoveryFinished()
{
    // The result is copied out before the discovery that holds it is destroyed.
    cameras_ = discovery_->cameras();
    discovery_.reset();
    list_->clear();
    // Rows are added in the order of cameras_, because openSelected() uses the row number as an
    // index into it. Sorting or filtering the list alone would open the wrong camera.
    for (const _cameraInfo &c : cameras_)
        list_->addItem(recordName(c));
    if (!cameras_.isEmpty())
        list_->setCurrentRow(0);
    busy_->setVisible(false);
    statusText_->setText(QStringLiteral("%1 camera(s) found").arg(cameras_.size()));
    updateButtons();
}

void MainWindow::openSelected()
{
    const int row = list_->currentRow();
    // currentRow() is -1 without a selection. The upper bound guards the index into cameras_
    // below.
    if (discovering() || isOpen() || row < 0 || row >= cameras_.size())
        return;
    // Told on the session's thread; handled on this one, in order. The session ends before the
    // window, and a call queued to a window that is gone is dropped with it.
    inbox_.clear();
    // Runs on the session's thread, so it touches only the inbox and queues a call, no widget.
    // takeInbox() takes all that has gathered by then, so a wake-up is queued only when post()
    // asks for one.
    const auto post = [this](SessionInbox::Item item) {
        if (inbox_.post(std::move(item)))
            QMetaObject::invokeMethod(this, "takeInbox", Qt::QueuedConnection);
    };
    session_ = std::make_unique<CameraSession>([post](const CameraSession::Event &e) { post(e); });
    // The sink's image is the session's own buffer, valid only during the call.
    session_->setFrameSink([post](const QImage &image) { post(image.copy()); });
    CameraSession::Options o;
    o.plugin = choice_;
    o.hasRecord = true;
    o.record = cameras_[row];
    o.color = colorBox_->isChecked();
    // The camera is reset to its defaults on open and after each recovery, so that every value
    // the window shows is the camera's.
    o.onOpen = CameraSession::OnOpen::KnownState;
    o.start = false; // Open opens; Start starts the stream.
    // Settings loaded from a file are kept in the window, so they apply to whichever camera is
    // opened next, also after a close.
    o.hasSettings = hasSettings_;
    o.settings = settings_;
    QString error;
    if (!session_->open(o, &error)) {
        // The session goes first, so that nothing can post any more when the inbox is emptied.
        session_.reset();
        inbox_.clear();
        showError("Open camera", error);
        updateButtons();
        return;
    }
    banner_->setVisible(false);
    // A null image has no size in common with a real frame, so the first frame counts as resized
    // in showFrame() and the view is told.
    frame_ = QImage();
    view_->setStale(false);
    // The view keeps the address of frame_, not a copy. showFrame() may assign new images to
    // frame_, but frame_ itself must stay where it is until the view gets another source.
    view_->setSource(&frame_);
    publishedAtSecond_ = 0;
    // Comes after setStale(false), because the snapshot button's state is worked out from the
    // view's stale mark.
    setControlsEnabled(true);
    showValues();
    secondTimer_.start();
    updateButtons();
}

void MainWindow::takeInbox()
{
    for (SessionInbox::Item &item : inbox_.take()) {
        // Tested again for each item: sessionEvent() may close the camera halfway through the
        // batch, and what follows then belongs to a session that is gone.
        if (!session_)
            return; // closed meanwhile (a camera gone for good closes it)
        if (const auto *event = std::get_if<CameraSession::Event>(&item))
            sessionEvent(*event);
        else
            showFrame(std::get<QImage>(item));
    }
}

void MainWindow::sessionEvent(const CameraSession::Event &e)
{
    if (!session_)
        return; // closed meanwhile
    switch (e.kind) {
    case CameraSession::Event::Lost:
        showBanner(QStringLiteral("Camera %1 lost — reconnecting…").arg(e.camera));
        // Has to precede setControlsEnabled(false): the image is still there, and only the stale
        // mark keeps the snapshot button off.
        view_->setStale(true); // until the camera is back: no snapshot of an old image
        setControlsEnabled(false);
        updateButtons();
        break;
    case CameraSession::Event::Attempt:
        showBanner(QStringLiteral("Camera %1 lost — reconnect attempt %2 of %3").arg(e.camera).arg(e.attempts).arg(e.of));
        break;
    case CameraSession::Event::Back:
        banner_->setVisible(false);
        // Cleared before the controls are enabled, or the snapshot button would stay off after the
        // recovery.
        view_->setStale(false);
        setControlsEnabled(true);
        updateButtons();
        break;
    case CameraSession::Event::Gone: {
        const QString text = QStringLiteral("Camera %1 lost; it did not come back").arg(e.camera);
        // closeCamera() leaves the banner and the stale mark alone, so the message shown next
        // stays up until another camera opens, and an image already marked stale cannot be saved
        // as a snapshot.
        closeCamera();
        showBanner(text);
        break;
    }
    case CameraSession::Event::Closed: {
        const QString text = hostmessages::closedAtReset(e.camera, e.reason);
        closeCamera();
        showBanner(text);
        break;
    }
    case CameraSession::Event::Values:
        showValues();
        break;
    }
}

void MainWindow::showFrame(const QImage &image)
{
    if (!session_)
        return; // a frame queued before the close
    // Compared before frame_ is overwritten; afterwards the old size is lost.
    const bool resized = image.size() != frame_.size();
    frame_ = image;
    ++fetched_;
    ++fetchedThisSecond_;
    // The view only holds a pointer to frame_ and has to be told that the size behind it changed.
    if (resized)
        view_->sizeChanged();
    // Schedules a repaint rather than painting now, so frames that arrive close together may share
    // one paint.
    view_->update();
    if (view_->hovering())
        pixelText_->setText(view_->describePixel(view_->cursor()));
    // A few times a second is enough for the eye, whatever the frame rate.
    constexpr int kHistogramEveryMs = 200;
    // The timer is invalid until its first start, so the first frame is counted at once. At 50
    // frames a second, one every 20 ms, about every tenth frame is counted after that.
    if (histogram_->isVisible() && (!sinceHistogram_.isValid() || sinceHistogram_.elapsed() >= kHistogramEveryMs)) {
        histogram_->setImage(frame_);
        sinceHistogram_.start();
    }
}

void MainWindow::closeCamera()
{
    secondTimer_.stop();
    if (session_)
        session_->close();
    // The session ends before the inbox is cleared; in the other order it could still post an item
    // that would be left for the next session.
    session_.reset();
    inbox_.clear();
    // Gives the view an image of its own in place of the pointer to frame_, which the next
    // openSelected() empties.
    view_->setImage(frame_); // the last image stays
    setControlsEnabled(false);
    triggerNote_->setVisible(false);
    statusText_->setText("closed");
    updateButtons();
}

void MainWindow::toggleStreaming()
{
    if (!session_ || !session_->usable())
        return;
    // Stopping reports nothing, while a refused start is shown to the user. The button's text is
    // refreshed in both cases, so that it tells what the stream really does.
    if (session_->streaming())
        session_->stop();
    else if (!session_->start())
        showError("Start", QStringLiteral("camera %1: start refused").arg(session_->cameraName()));
    updateButtons();
}

bool MainWindow::loadSettingsFile(const QString &path)
{
    QJsonObject document;
    settingsfile::Settings settings;
    QString error;
    if (!settingsfile::read(path, &document, &error)) {
        showError("Load settings", error);
        return false;
    }
    // The check's message is shown with the path in front, the read error as it comes. settings_
    // is replaced only once both steps have passed, so a bad file leaves the earlier settings in
    // force.
    if (!settingsfile::check(document, &settings, &error)) {
        showError("Load settings", QStringLiteral("%1: %2").arg(path, error));
        return false;
    }
    settings_ = settings;
    hasSettings_ = true;
    // An open session gets the settings now; without one they wait in settings_ for
    // openSelected().
    if (session_)
        session_->setSettings(settings_);
    statusText_->setText(QStringLiteral("settings loaded from %1").arg(path));
    return true;
}

bool MainWindow::saveSettingsFile(const QString &path)
{
    if (!session_) {
        showError("Save settings", "no camera is open: there are no values to save");
        return false;
    }
    // knownValues() uses the names of the camera record, the ones showValues() looks up. They are
    // turned into the file's names before writing.
    const QByteArray text =
        QJsonDocument(settingsfile::toFileNames(session_->knownValues())).toJson(QJsonDocument::Indented);
    QString error;
    // The file dialog has asked before replacing a file.
    if (!wholefile::write(path, text, wholefile::Existing::Replace, &error)) {
        showError("Save settings", error);
        return false;
    }
    statusText_->setText(QStringLiteral("settings saved to %1").arg(path));
    return true;
}

void MainWindow::restoreDefaults()
{
    if (!session_ || !session_->usable())
        return;
    const QJsonObject values = session_->restoreDefaults(hostvocabulary::defaultsRequest());
    if (!session_->isOpen())
        return; // the plug-in closed the camera at the reset: its event says so
    // Every parameter of the vocabulary, as the reset reported it.
    QStringList said;
    // The reset's answer is read by fileName(), unlike the known values, which go by initName.
    // Switches and parameters missing from the answer are left out of the message.
    for (const hostvocabulary::Entry &e : hostvocabulary::entries())
        if (e.isParameter() && values.contains(QLatin1String(e.fileName())))
            said << QStringLiteral("%1 %2").arg(QLatin1String(e.id)).arg(values.value(QLatin1String(e.fileName())).toInt());
    statusText_->setText(QStringLiteral("defaults: ") + said.join(", "));
    showValues();
    updateButtons();
}

namespace {

// The suffix a filter of snapshotFilters() names: "PNG (*.png)" gives "png".
QString filterSuffix(const QString &filter)
{
    // In "PNG (*.png)" the match starts at 4, so mid(7) is "png)" and the part before the bracket
    // is "png". A filter without "(*." gives an empty string, and saveSnapshot() then adds no
    // suffix.
    const int star = filter.indexOf(QLatin1String("(*."));
    return star < 0 ? QString() : filter.mid(star + 3).section(QLatin1Char(')'), 0, 0);
}

} // namespace

QStringList MainWindow::snapshotFilters()
{
    // Offered only where this Qt writes them: TIFF needs Qt's image formats plug-ins.
    static const std::pair<const char *, const char *> offered[] = {
        {"PNG", "png"}, {"BMP", "bmp"}, {"JPEG", "jpg"}, {"PPM", "ppm"}, {"PGM", "pgm"}, {"TIFF", "tif"}};
    const QList<QByteArray> formats = QImageWriter::supportedImageFormats();
    QStringList filters;
    for (const auto &f : offered)
        if (formats.contains(f.second))
            filters << QStringLiteral("%1 (*.%2)").arg(QLatin1String(f.first), QLatin1String(f.second));
    return filters;
}

bool MainWindow::saveSnapshot(const QString &chosenPath, const QString &filter)
{
    // A name without a suffix takes the one of the format chosen in the dialog.
    QString path = chosenPath;
    // "shot" with the filter "PNG (*.png)" becomes "shot.png", while "shot.bmp" stays a BMP
    // whatever filter was chosen: a suffix typed by the user wins.
    if (QFileInfo(path).suffix().isEmpty() && !filterSuffix(filter).isEmpty())
        path += QLatin1Char('.') + filterSuffix(filter);
    // The format the name asks for; a name without a format Qt can write is refused.
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    const QList<QByteArray> formats = QImageWriter::supportedImageFormats();
    // Lower case was applied above, so "shot.PNG" passes as png. A name still without a suffix
    // gives an empty format and is turned down here with the list of known ones.
    if (!formats.contains(format)) {
        QStringList known;
        for (const QByteArray &f : formats)
            known << "." + QString::fromLatin1(f);
        showError("Snapshot", QStringLiteral("cannot write %1: no image format for \".%2\" (this Qt writes %3)")
                                  .arg(path, QString::fromLatin1(format), known.join(", ")));
        return false;
    }
    const QImage image = view_->image().copy();
    QByteArray bytes;
    // The image is encoded in memory first, so a failed encoding returns before any file of that
    // name is touched.
    QBuffer buffer(&bytes);
    QImageWriter writer(&buffer, format);
    QString error;
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !writer.write(image)) {
        showError("Snapshot", QStringLiteral("cannot write %1: %2").arg(path, image.isNull() ? "no image" : writer.errorString()));
        return false;
    }
    if (!wholefile::write(path, bytes, wholefile::Existing::Replace, &error)) {
        showError("Snapshot", error);
        return false;
    }
    return true;
}

// Shows the camera's known values without sending them to the camera again.
void MainWindow::showValues()
{
    if (!session_)
        return;
    const QJsonObject values = session_->knownValues();
    for (auto it = controls_.constBegin(); it != controls_.constEnd(); ++it) {
        if (!values.contains(it.key()))
            continue;
        // Both widgets are silenced, or setting the slider would send the value straight back to
        // the camera. The blockers last until the end of this pass of the loop.
        QSignalBlocker a(it->slider), b(it->spin);
        it->slider->setValue(values.value(it.key()).toInt());
        // With signals blocked the slider no longer moves the spin box, so it is set by hand. It
        // takes the slider's value, already limited to the range: with a maximum of 100, a
        // reported 120 shows as 100 in both.
        it->spin->setValue(it->slider->value());
    }
    for (auto it = toggles_.constBegin(); it != toggles_.constEnd(); ++it) {
        if (!values.contains(it.key()))
            continue;
        QSignalBlocker blocker(it.value());
        it.value()->setChecked(values.value(it.key()).toBool());
    }
    // The trigger box was set with its signals blocked, so its handler did not update the note. A
    // missing value reads as false and hides it.
    triggerNote_->setVisible(values.value("sysUsage").toBool());
}

void MainWindow::setControlsEnabled(bool enabled)
{
    controlsBox_->setEnabled(enabled);
    defaultsButton_->setEnabled(enabled);
    saveButton_->setEnabled(enabled);
    // Looser than the other buttons: the last image can still be saved after a close, when enabled
    // is false, but not once it is marked stale. The load button is not handled here, because
    // settings may be loaded with no camera open.
    snapshotButton_->setEnabled((enabled || !view_->image().isNull()) && !view_->stale());
}

void MainWindow::updateButtons()
{
    const bool open = isOpen();
    const bool busy = discovering();
    refreshButton_->setEnabled(plugin_ && !busy);
    openButton_->setText(open ? "Close" : "Open");
    // An open camera can be closed at any time, even while it is being recovered; opening needs a
    // selected row and no discovery running.
    openButton_->setEnabled(open || (!busy && list_->currentRow() >= 0));
    // The colour mode is read once, when the camera is opened, so it cannot be changed until the
    // camera is closed.
    colorBox_->setEnabled(!open);
    // The order of the test matters: session_ is dereferenced only once isOpen() has said yes, so
    // isOpen() must not be true without a session.
    startButton_->setEnabled(open && session_->usable());
    startButton_->setText(open && session_->streaming() ? "Stop" : "Start");
}

void MainWindow::everySecond()
{
    if (!session_)
        return;
    // The session's count is a running total, so the rate is the difference from the last tick:
    // 130 now and 100 before gives 30 fps. With 25 of them shown, 5 are missed.
    const qint64 publishedNow = session_->counts().published;
    const int published = int(publishedNow - publishedAtSecond_);
    publishedAtSecond_ = publishedNow;
    statusText_->setText(QStringLiteral("%1 | %2 fps | shown %3 | missed %4%5")
                             .arg(session_->cameraName()).arg(published).arg(fetchedThisSecond_)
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
