#include "app/frmmain.h"

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Accessibility.h"
#include "app/ArpeggiatorPanel.h"
#include "app/CaptionStrip.h"
#include "app/CompactStyle.h"
#include "app/DropDownList.h"
#include "app/HintTracker.h"
#include "app/KeyPreview.h"
#include "app/MidiKeyboard.h"
#include "app/PlayedKeyGuard.h"
#include "app/SettingsStore.h"
#include "app/StoredKeys.h"
#include "app/x11/X11KeyTap.h"
#include "app/x11/X11WindowEvents.h"
#include "arpeggiator/TransportGrid.h"
#include "controls/qt/JVslider.h"
#include "engine/KeyMap.h"
#include "engine/LatencyProbe.h"
#include "engine/MidiBytes.h"
#include "engine/MidiInput.h"
#include "engine/MidiMessages.h"
#include "engine/RandomSource.h"
#include "engine/Tastrel.h"
#include "engine/VelocitySpread.h"
#include "text/ErrorReporter.h"
#include "text/IntText.h"
#include "text/qt/Win1252.h"

namespace tastrel {

namespace {

using namespace midi;
constexpr std::uint8_t kBendLowBits = 127;  // the bend slider sets only the high seven bits

constexpr std::int32_t kStartOctave = 4;
constexpr int kPlayModeInterval = 10;  // the "Interval" item; its play modes follow from 10 on
constexpr int kPlayModeItems = 11;

const char* const kPlayModeTexts[kPlayModeItems] = {"Note",     "Major",     "Minor",      "Major7th",
                                                    "Minor7th", "Minor7th5", "Diminished", "Dominant7th",
                                                    "Major9th", "Minor9th",  "Interval"};
const char* const kIntervalTexts[] = {"2nd", "3rd", "4th", "5th", "6th", "7th", "8th"};

// The device to select at start-up: the stored number when that device has the stored name, else the first
// device of that name, else the stored number as it stands.
std::int32_t deviceOfName(const std::vector<std::string>& items, const std::optional<std::string>& name,
                          std::int32_t number) {
  if (!name) return number;
  if (number >= 0 && static_cast<std::size_t>(number) < items.size() && items[number] == *name) return number;
  const auto found = std::find(items.begin(), items.end(), *name);
  return found == items.end() ? number : static_cast<std::int32_t>(found - items.begin());
}

// The command line's device: a device of that name, else the device of that number from 0; nothing when
// none fits.
std::optional<std::int32_t> chosenDevice(const std::vector<std::string>& items,
                                         const std::optional<std::string>& choice) {
  if (!choice) return std::nullopt;
  const auto found = std::find(items.begin(), items.end(), *choice);
  if (found != items.end()) return static_cast<std::int32_t>(found - items.begin());
  if (choice->empty() || choice->size() > 9 ||
      !std::all_of(choice->begin(), choice->end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const std::int32_t number = std::stoi(*choice);
  if (static_cast<std::size_t>(number) >= items.size()) return std::nullopt;
  return number;
}

// Whether the settings file keeps `text` as it stands (it trims blanks and holds no control characters).
bool storableText(const std::string& text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The first of `families` that the system has, at `pixels`. A font database that names faces by their
// typographic family (Qt's own FreeType one, DirectWrite) has no family "DejaVu Sans Condensed", only the
// style "Condensed" of "DejaVu Sans": a name missing as a family is taken as such a style where it is one,
// so that the narrow face the layout is made for is not passed over for the wide one after it.
QFont firstFace(const QStringList& families, int pixels) {
  QFont font;
  font.setPixelSize(pixels);
  font.setFamilies(families);
  for (qsizetype i = 0; i < families.size(); ++i) {
    const QString& family = families[i];
    if (QFontDatabase::hasFamily(family)) break;
    const qsizetype space = family.lastIndexOf(QLatin1Char(' '));
    if (space <= 0) continue;
    const QString base = family.left(space);
    const QString style = family.mid(space + 1);
    if (QFontDatabase::hasFamily(base) && QFontDatabase::styles(base).contains(style)) {
      QStringList rest = families.mid(i);
      rest.front() = base;
      font.setFamilies(rest);
      font.setStyleName(style);
      break;
    }
  }
  return font;
}

// "MS Sans Serif" where it exists, else the nearest sans-serif faces of Linux and macOS.
QFont formFont(int pixels) {
  return firstFace(
      {QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma"),
       QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Helvetica"),
       QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")},
      pixels);
}

// "Small Fonts" where it exists, else narrow faces that stay legible at 9 px.
QFont smallFont() {
  return firstFace({QStringLiteral("Small Fonts"), QStringLiteral("DejaVu Sans Condensed"),
                    QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Arial Narrow"),
                    QStringLiteral("DejaVu Sans")},
                   9);
}

QLabel* makePanel(QWidget* parent, const char* name, QRect geometry, int fontPixels, const QString& text) {
  auto* panel = new QLabel(text, parent);
  panel->setObjectName(QString::fromLatin1(name));
  // Panels show device names and hints as they stand, never as markup.
  panel->setTextFormat(Qt::PlainText);
  panel->setGeometry(geometry);
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  panel->setAlignment(Qt::AlignCenter);
  panel->setAutoFillBackground(true);
  QPalette palette = panel->palette();
  palette.setColor(QPalette::Window, Qt::black);
  palette.setColor(QPalette::WindowText, QColor(0x00, 0xFF, 0x00));
  panel->setPalette(palette);
  panel->setFont(formFont(fontPixels));
  panel->setFocusPolicy(Qt::NoFocus);
  return panel;
}

QLabel* makeLabel(QWidget* parent, const char* name, QPoint place, const char* text) {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  label->setObjectName(QString::fromLatin1(name));
  label->adjustSize();
  label->move(place);
  return label;
}

struct SliderForm {
  const char* name;
  QRect geometry;
  std::int32_t max;
  std::int32_t position;
  std::int32_t positionDefault;
  std::uint16_t largeChange;
  const char* hint;  // the hint the slider carries until it first moves
};

// Applies the form's values in the order a loaded form does: the inherited properties first, then the
// slider's own. No handler is attached yet, so nothing runs.
TJVslider* makeSlider(QWidget* parent, ErrorReporter& errors, const SliderForm& form,
                      std::optional<TShowValueKind> showvalue = {}) {
  auto* slider = new TJVslider(errors, parent);
  slider->setObjectName(QString::fromLatin1(form.name));
  slider->setGeometry(form.geometry);
  slider->SetHint(form.hint);
  slider->SetLargeChange(form.largeChange);
  slider->SetMax(form.max);
  slider->SetMin(0);
  slider->SetPosition(form.position);
  if (showvalue) slider->SetShowvalue(*showvalue);
  slider->SetPositionDefault(form.positionDefault);
  slider->SetHint(form.hint);
  return slider;
}

// A radio group is one stop of the tab order: tabbing into it lands on the checked item, from either side.
class RadioGroupTabStop : public QObject {
 public:
  explicit RadioGroupTabStop(QButtonGroup* group) : QObject(group), m_group(group) {
    for (QAbstractButton* button : group->buttons()) button->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::FocusIn) return false;
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    QAbstractButton* checked = m_group->checkedButton();
    if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) && checked && checked != watched)
      checked->setFocus(reason);
    return false;
  }

 private:
  QButtonGroup* m_group;
};

// Another client may destroy the window's X window (`xdotool windowclose`); Qt then runs on without a
// window. Its destruction while the window is shown ends the event loops, so that the exit sequence runs
// as after a close. Only then: a destruction of that id is also seen while the exit runs.
class WindowDestroyedWatch : public QAbstractNativeEventFilter {
 public:
  explicit WindowDestroyedWatch(QWidget& window) : m_window(window) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~WindowDestroyedWatch() override {
    if (QCoreApplication* application = QCoreApplication::instance())
      application->removeNativeEventFilter(this);
  }
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (m_gone || !m_window.isVisible() ||
        !isX11DestroyNotifyOf(eventType, message, static_cast<std::uintptr_t>(m_window.internalWinId())))
      return false;
    m_gone = true;
    QCoreApplication::exit(0);
    return false;
  }

 private:
  QWidget& m_window;
  bool m_gone = false;
};

ErrorReporter& requireReporter(ErrorReporter* errors) {
  if (!errors) throw std::invalid_argument("TForm1 needs an error reporter");
  return *errors;
}

std::string lowerAsciiLetters(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

const std::string TForm1::kCreditLine =
    "version 3.0 - keyboard to MIDI, by the Tastrel developers - free software, GPL 3 or later";

TForm1::TForm1(TForm1Collaborators collaborators, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_collaborators(std::move(collaborators)),
      m_refusals(requireReporter(m_collaborators.errors),
                 [this](const std::string& why) { showNoSound(why); }),
      m_errors(m_refusals) {
  if (!m_collaborators.random) m_collaborators.random = std::make_unique<Mt19937RandomSource>();
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Tastrel"));
  setFont(formFont(11));
  installCompactStyle();
  installWindowAccessibility();
  createMenu();
  createControls();
  createArpeggiator();
  applyTabOrder();
  nameControls(*this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(RxGradientCaption1);
  layout->addWidget(MainMenu1);
  layout->addWidget(client);

  // Key preview: the window's own QWindow sees each key once, before the focused control; the keys it
  // plays go no further. Once the exit sequence has run while the event loop goes on (Windows' session end),
  // keys and the focus loss's releases find no engine, and do nothing.
  winId();
  m_destroyedWatch = std::make_unique<WindowDestroyedWatch>(*this);
  new PlayedKeyGuard(windowHandle());
  m_keyPreview = new KeyPreview(
      windowHandle(),
      [this](std::uint16_t& key, ShiftState shift) {
        if (!m_destroyed) guarded([&] { FormKeyDown(key, shift); });
      },
      [this](std::uint16_t& key, ShiftState shift) {
        if (!m_destroyed) guarded([&] { FormKeyUp(key, shift); });
      },
      x11KeyPlatform(), this);

  FormCreate();
  playmodeItems->button(0)->setFocus();
}

TForm1::~TForm1() {
  m_anyWindowKeys.reset();
  delete m_keyPreview;
  m_keyPreview = nullptr;
  FormDestroy();
}

void TForm1::createMenu() {
  MainMenu1 = new QMenuBar(this);
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  File1 = MainMenu1->addMenu(QStringLiteral("&File"));
  File1->setObjectName(QStringLiteral("File1"));
  LoadArpeg1 = File1->addAction(QStringLiteral("Load Arpeg.."));
  LoadArpeg1->setObjectName(QStringLiteral("LoadArpeg1"));
  SaveArpeg1 = File1->addAction(QStringLiteral("Save Arpeg.."));
  SaveArpeg1->setObjectName(QStringLiteral("SaveArpeg1"));
  // The arpeggiator group enables them once it can load and save patterns.
  LoadArpeg1->setEnabled(false);
  SaveArpeg1->setEnabled(false);
  File1->addSeparator();
  AnyWindowKeys1 = File1->addAction(QStringLiteral("Keys from &any window"));
  AnyWindowKeys1->setObjectName(QStringLiteral("AnyWindowKeys1"));
  AnyWindowKeys1->setCheckable(true);
  {
    const std::string unavailable =
        m_collaborators.anyWindowKeys ? std::string() : anyWindowKeysUnavailable();
    const QString hint =
        unavailable.empty()
            ? QStringLiteral("Play the keys typed into any window, without taking them from it")
            : fromWin1252(unavailable);
    AnyWindowKeys1->setStatusTip(hint);
    AnyWindowKeys1->setToolTip(hint);
    AnyWindowKeys1->setEnabled(unavailable.empty());
  }
  connect(AnyWindowKeys1, &QAction::toggled, this,
          [this](bool on) { guarded([&] { AnyWindowKeys1Click(on); }); });
  connect(LoadArpeg1, &QAction::triggered, this, [this] { guarded([this] { LoadArpeg1Click(); }); });
  connect(SaveArpeg1, &QAction::triggered, this, [this] { guarded([this] { SaveArpeg1Click(); }); });
  File1->addSeparator();
  FollowTransport1 = File1->addAction(QStringLiteral("Follow JACK &Transport"));
  FollowTransport1->setObjectName(QStringLiteral("FollowTransport1"));
  FollowTransport1->setCheckable(true);
  FollowTransport1->setStatusTip(QStringLiteral("Arpeggiator steps on the JACK transport's sixteenths"));
  connect(FollowTransport1, &QAction::toggled, this,
          [this](bool checked) { guarded([&] { apeggiator->setFollowTransport(checked); }); });

  panic1 = MainMenu1->addAction(QStringLiteral("&Panic"));
  panic1->setObjectName(QStringLiteral("panic1"));
  panic1->setStatusTip(QStringLiteral("Send All Sound Off"));
  About1 = MainMenu1->addAction(QStringLiteral("&About"));
  About1->setObjectName(QStringLiteral("About1"));
  Exit1 = MainMenu1->addAction(QStringLiteral("E&xit"));
  Exit1->setObjectName(QStringLiteral("Exit1"));
  connect(panic1, &QAction::triggered, this, [this] { guarded([this] { panic1Click(); }); });
  connect(About1, &QAction::triggered, this, [this] { guarded([this] { About1Click(); }); });
  connect(Exit1, &QAction::triggered, this, [this] { guarded([this] { Exit1Click(); }); });

  RxGradientCaption1 = new CaptionStrip(this);
  RxGradientCaption1->setObjectName(QStringLiteral("RxGradientCaption1"));
}

void TForm1::createControls() {
  client = new QWidget(this);
  client->setObjectName(QStringLiteral("client"));
  client->setFixedSize(kClientWidth, kClientHeight);

  statusLine = makePanel(client, "show", {0, 0, 517, 25}, 20, {});
  devname = makePanel(client, "devname", {2, 32, 176, 17}, 12, {});
  channelname = makePanel(client, "channelname", {2, 53, 176, 17}, 12, QStringLiteral(" channel 1"));
  Velocityname = makePanel(client, "Velocityname", {2, 72, 176, 17}, 12, QStringLiteral("velocity: 90"));

  device = makeSlider(client, m_errors, {"device", {196, 31, 162, 18}, 127, 0, 0, 16, "Change MIDI output"});
  device->SetChangeToHint(false);
  Channel = makeSlider(client, m_errors, {"Channel", {196, 52, 162, 17}, 15, 0, 0, 1, "Out of Range"},
                       TShowValueKind::svkItems);
  {
    std::vector<std::string> channels;
    for (int n = 1; n <= 16; ++n) channels.push_back(" channel " + decimal(n));
    Channel->SetItems(channels);
  }
  velocity = makeSlider(client, m_errors, {"velocity", {196, 71, 162, 17}, 127, 90, 0, 16, "90/127"});
  Velrandom = makeSlider(client, m_errors, {"Velrandom", {195, 92, 162, 18}, 64, 10, 10, 16, "10/64"});
  modulation = makeSlider(client, m_errors, {"modulation", {195, 119, 162, 17}, 127, 0, 0, 16, "0/100"});
  tone = makeSlider(client, m_errors, {"tone", {195, 140, 162, 17}, 127, 0, 0, 16, "0/100"});
  bend = makeSlider(client, m_errors, {"bend", {195, 162, 162, 17}, 127, 64, 64, 10, "MID"},
                    TShowValueKind::svkPan);

  Label4 = makeLabel(client, "Label4", {77, 96}, "Velocity Random Rate");
  Label1 = makeLabel(client, "Label1", {139, 120}, "Modulation");
  Label2 = makeLabel(client, "Label2", {139, 141}, "Tone No");
  Label3 = makeLabel(client, "Label3", {139, 163}, "Pitch Bend");

  playmode = new QGroupBox(QStringLiteral("PlayMode"), client);
  playmode->setObjectName(QStringLiteral("playmode"));
  playmode->setGeometry(360, 30, 156, 147);
  playmode->setFont(smallFont());
  playmodeItems = new QButtonGroup(playmode);
  playmodeItems->setObjectName(QStringLiteral("playmodeItems"));
  playmodeItems->setExclusive(true);
  // Two columns filled top to bottom, as a radio group lays out its items.
  const int rows = (kPlayModeItems + 1) / 2;
  const int top = 14;
  const int rowHeight = (147 - top - 4) / rows;
  const int columnWidth = (156 - 8) / 2;
  for (int item = 0; item < kPlayModeItems; ++item) {
    auto* button = new QRadioButton(QString::fromLatin1(kPlayModeTexts[item]), playmode);
    button->setObjectName(QStringLiteral("playmode_") + QString::number(item));
    button->setGeometry(4 + (item / rows) * columnWidth, top + (item % rows) * rowHeight, columnWidth,
                        rowHeight);
    playmodeItems->addButton(button, item);
  }
  playmodeItems->button(0)->setChecked(true);
  new RadioGroupTabStop(playmodeItems);

  interval = new DropDownList(client);
  interval->setObjectName(QStringLiteral("interval"));
  interval->setEditable(false);
  interval->setFont(smallFont());
  interval->setGeometry(445, 148, 66, 19);
  for (const char* text : kIntervalTexts) interval->addItem(QString::fromLatin1(text));
  interval->raise();

  device->OnChange = [this](TJVslider& sender) { deviceChange(sender); };
  Channel->OnChange = [this](TJVslider& sender) { ChannelChange(sender); };
  velocity->OnChange = [this](TJVslider& sender) { velocityChange(sender); };
  Velrandom->OnChange = [this](TJVslider& sender) { velocityChange(sender); };
  modulation->OnChange = [this](TJVslider& sender) { modulationChange(sender); };
  tone->OnChange = [this](TJVslider& sender) { ToneChange(sender); };
  bend->OnChange = [this](TJVslider& sender) { bendChange(sender); };
}

void TForm1::applyTabOrder() {
  QWidget* chain[] = {
      playmodeItems->button(0), interval, device, Channel, velocity, Velrandom, modulation, tone, bend};
  for (std::size_t i = 1; i < std::size(chain); ++i) setTabOrder(chain[i - 1], chain[i]);
  for (int item = 1; item < kPlayModeItems; ++item)
    setTabOrder(playmodeItems->button(item - 1), playmodeItems->button(item));
  setTabOrder(playmodeItems->button(kPlayModeItems - 1), interval);
  apeggiator->chainTabOrder(bend);
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (m_centred) return;
  m_centred = true;
  if (const QScreen* screen = this->screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

void TForm1::reportGuarded(std::exception_ptr error) {
  reportException(m_errors, error);
}

TTastrel& TForm1::engine() {
  if (!m_engine) throw std::runtime_error("The MIDI engine is not available");
  return *m_engine;
}

SettingsStore& TForm1::store() {
  if (!m_store) throw std::runtime_error("The settings store is not available");
  return *m_store;
}

// ---------------------------------------------------------------------------------------------------------
// Start-up and exit.

void TForm1::FormCreate() {
  guarded([&] { device->SetAutoDefault(false); });
  guarded([&] {
    m_hints = new HintTracker(this);
    m_hints->watchMenuBar(MainMenu1);
    m_hints->watchMenu(File1);
    connect(m_hints, &HintTracker::hintChanged, this, &TForm1::AppHint);
  });
  guarded([&] { installInstantToolTips(); });
  guarded([&] { m_store = m_collaborators.settingsStore(); });
  guarded([&] {
    m_engine = std::make_unique<TTastrel>(
        std::make_unique<RefusalWatchedService>(m_collaborators.midiService(), m_refusals));
    apeggiator->setEngine(m_engine.get());
  });
  // After the engine has counted the devices, so that the program's own input port is not among them.
  guarded([&] {
    if (!m_collaborators.midiInput || !m_engine) return;
    std::unique_ptr<MidiInput> input = m_collaborators.midiInput();
    if (!input) return;
    // A keyboard sends streams (pressure, controllers): a device that refuses them is reported once, and
    // again only after a message has gone through.
    m_midiKeyboard = new MidiKeyboard(
        std::move(input),
        [this](const ShortMessage& message) {
          try {
            MidiIn(message);
            m_midiInFailing = false;
          } catch (...) {
            if (!m_midiInFailing) reportGuarded(std::current_exception());
            m_midiInFailing = true;
          }
        },
        this);
  });
  guarded([&] {
    const StoredKey& version = storedKey(Stored::Version);
    writeStored(store(), version, *version.fallback);
    store().flush();
  });
  guarded([&] {
    device->SetMin(0);
    device->SetMax(static_cast<std::int32_t>(engine().GetDeviceCount()) - 1);
  });
  guarded([&] {
    std::vector<std::string>& items = device->Items();
    items.clear();
    const std::int32_t count = engine().GetDeviceCount();
    for (std::int32_t n = 0; n < count; ++n) {
      engine().SetDevice(n);
      items.push_back(engine().GetDeviceName());
    }
  });
  guarded([&] {
    const std::int32_t number = readStored(store(), storedKey(Stored::Device));
    const StoredKey& nameKey = storedKey(Stored::DeviceName);
    const std::optional<std::string> name = store().read(nameKey.section, nameKey.key);
    const std::int32_t stored = deviceOfName(device->Items(), name, number);
    const std::optional<std::int32_t> chosen = chosenDevice(device->Items(), m_collaborators.choices.device);
    SelectDevice(chosen.value_or(stored));
    // A device missing in this run keeps its name until the user chooses another.
    if (name && !chosen) m_deviceName = *name;
    // The command line's device is for this run: the stored choice stays unless the user moves the slider.
    if (chosen) m_storedDevice.emplace(number, name.value_or(std::string()));
    if (m_collaborators.choices.device && !chosen)
      throw std::runtime_error("There is no MIDI output device \"" + *m_collaborators.choices.device + "\"");
  });
  guarded([&] {
    if (m_collaborators.choices.channel) Channel->SetPosition(*m_collaborators.choices.channel);
    engine().SetOctave(kStartOctave);
    ResetChannel();
  });
  guarded([&] {
    interval->setCurrentIndex(readStored(store(), storedKey(Stored::Interval)));
    m_intervalLoaded = true;
  });
  guarded([&] { apeggiator->startUp(); });
  guarded([&] {
    m_anyWindowKeysLoaded = true;
    if (readStored(store(), storedKey(Stored::AnyWindowKeys)) == 1 && AnyWindowKeys1->isEnabled())
      AnyWindowKeys1->setChecked(true);
  });
  guarded([&] {
    if (m_collaborators.transport) apeggiator->setTransport(m_collaborators.transport());
    FollowTransport1->setChecked(readStored(store(), storedKey(Stored::FollowTransport)) == 1);
    m_followLoaded = true;
  });
}

void TForm1::FormDestroy() {
  if (m_destroyed) return;
  m_destroyed = true;
  // What still sounds on another channel than the one the reset reaches ends first: the arpeggiator's last
  // note, and held keys' notes when the window goes without being hidden first.
  silenceBeforeClose();
  // A device that fails at exit (unplugged, its server gone) must not cost the user the settings: the
  // failed channel reset is shown, and the settings are written all the same. Errors are shown only once
  // the settings are written and the engine is released, so that whatever ends the program while a box
  // is open (a second signal, a logout) loses nothing.
  std::exception_ptr failures[2];
  try {
    ResetChannel();
  } catch (...) {
    failures[0] = std::current_exception();
  }
  try {
    SaveSettings();
  } catch (...) {
    failures[1] = std::current_exception();
  }
  releaseCollaborators();
  for (const std::exception_ptr& failure : failures)
    if (failure) reportGuarded(failure);
}

void TForm1::releaseCollaborators() {
  if (m_midiKeyboard) m_midiKeyboard->stop();
  guarded([&] { apeggiator->release(); });
  apeggiator->setEngine(nullptr);
  m_store.reset();
  m_engine.reset();
}

void TForm1::SaveSettings() {
  struct Release {
    TForm1& form;
    ~Release() { form.releaseCollaborators(); }
  } release{*this};
  SettingsStore& settings = store();
  if (m_spreadLoaded) writeStored(settings, storedKey(Stored::VelRandom), Velrandom->Position());
  const std::int32_t deviceNumber = m_storedDevice ? m_storedDevice->first : device->Position();
  const std::string& deviceName = m_storedDevice ? m_storedDevice->second : m_deviceName;
  if (m_deviceLoaded) writeStored(settings, storedKey(Stored::Device), deviceNumber);
  if (m_intervalLoaded) writeStored(settings, storedKey(Stored::Interval), interval->currentIndex());
  if (m_deviceLoaded && storableText(deviceName)) {
    const StoredKey& nameKey = storedKey(Stored::DeviceName);
    settings.write(nameKey.section, nameKey.key, deviceName);
  }
  if (m_anyWindowKeysLoaded)
    writeStored(settings, storedKey(Stored::AnyWindowKeys), AnyWindowKeys1->isChecked() ? 1 : 0);
  apeggiator->saveSettings();
  if (m_followLoaded)
    writeStored(settings, storedKey(Stored::FollowTransport), FollowTransport1->isChecked() ? 1 : 0);
  settings.flush();
}

void TForm1::SelectDevice(std::int32_t n) {
  m_refusals.deviceChosen();
  const std::int32_t count = engine().GetDeviceCount();
  const std::uint64_t opensBefore = m_deviceOpens;
  device->SetPosition(n > count - 1 ? 0 : n);
  // A position that changed has run deviceChange, which selected and opened this same device already:
  // closing and opening it again would only cost the time of two opens.
  const bool openedInside = m_deviceOpens != opensBefore;
  m_deviceLoaded = true;
  const std::int32_t position = device->Position();
  const std::vector<std::string>& items = device->Items();
  const std::string name = position >= 0 && static_cast<std::size_t>(position) < items.size()
                               ? items[static_cast<std::size_t>(position)]
                               : std::string();
  devname->setText(fromWin1252(lowerAsciiLetters(name)));
  m_deviceName = name;
  if (!openedInside) {
    silenceBeforeClose();
    engine().ClosePort();
    // With no device at all there is nothing to select or open.
    if (position < count) {
      engine().SetDevice(position);
      ++m_deviceOpens;
      engine().OpenPort();
    }
  }
  Velrandom->SetPosition(readStored(store(), storedKey(Stored::VelRandom)));
  m_spreadLoaded = true;
}

// What sounds on the device that is about to close is ended there: the notes and the pedal of held keys and
// the arpeggiator's note. A device that no longer takes messages cannot hold them either, so its refusal does
// not stop the change of device.
void TForm1::silenceBeforeClose() {
  if (!m_engine) return;
  try {
    engine().SilenceHeld();
  } catch (const EmidioutputError&) {
  }
  try {
    apeggiator->silence();
  } catch (const EmidioutputError&) {
  }
}

void TForm1::ResetChannel() {
  engine().SendShort(controlChange(Channel->Position(), kAllSoundOff, 0));
  engine().SendShort(controlChange(Channel->Position(), kResetAllControllers, 0));
}

std::int32_t TForm1::ChooseVelocity() {
  return spreadVelocity(velocity->Position(), Velrandom->Position(), *m_collaborators.random);
}

std::uint8_t TForm1::PlayModeNumber() const {
  const int item = std::max(playmodeItems->checkedId(), 0);
  if (item < kPlayModeInterval) return static_cast<std::uint8_t>(item);
  return static_cast<std::uint8_t>(kPlayModeInterval + interval->currentIndex());
}

// ---------------------------------------------------------------------------------------------------------
// Keys.

void TForm1::FormKeyDown(std::uint16_t& key, ShiftState shift) {
  TASTREL_LATENCY_MARK(FormKeyDown);
  if (const auto item = playModeItemOfKey(key)) playmodeItems->button(*item)->setChecked(true);
  TTastrel& keys = engine();
  keys.SetPlayMode(PlayModeNumber());
  keys.SetChannel(Channel->Position());
  keys.SetVelocity(ChooseVelocity());
  keys.KeyDown(key, shift);
  statusLine->setText(fromWin1252(keys.DisplayText()));
  TASTREL_LATENCY_MARK(StatusLine);
}

void TForm1::MidiIn(const ShortMessage& message) {
  TTastrel& keys = engine();
  keys.SetPlayMode(PlayModeNumber());
  keys.SetChannel(Channel->Position());
  if (keys.MidiIn(message)) statusLine->setText(fromWin1252(keys.DisplayText()));
}

MidiInput* TForm1::KeyboardInput() const {
  return m_midiKeyboard ? m_midiKeyboard->input() : nullptr;
}

void TForm1::FormKeyUp(std::uint16_t& key, ShiftState shift) {
  TTastrel& keys = engine();
  keys.SetChannel(Channel->Position());
  keys.KeyUp(key, shift);
}

// ---------------------------------------------------------------------------------------------------------
// The arpeggiator group: a widget of its own in the lower part of the window.

class TForm1::PanelHost : public ArpeggiatorPanel::Host {
 public:
  explicit PanelHost(TForm1& form) : m_form(form) {}
  TTastrel& engine() override { return m_form.engine(); }
  SettingsStore& store() override { return m_form.store(); }

 private:
  TForm1& m_form;
};

void TForm1::createArpeggiator() {
  m_panelHost = std::make_unique<PanelHost>(*this);
  apeggiator = new ArpeggiatorPanel(*m_panelHost, m_errors, client);
  // Every change of the channel's position, by the user or by code, reaches the ticks.
  apeggiator->setChannel(Channel->Position());
  connect(Channel, &QScrollBar::valueChanged, apeggiator, &ArpeggiatorPanel::setChannel);
  LoadArpeg1->setEnabled(true);
  SaveArpeg1->setEnabled(true);
}

void TForm1::LoadArpeg1Click() {
  apeggiator->chooseAndLoad();
}

void TForm1::SaveArpeg1Click() {
  apeggiator->chooseAndSave();
}

// ---------------------------------------------------------------------------------------------------------
// Controls and menu commands.

void TForm1::deviceChange(TJVslider&) {
  m_storedDevice.reset();
  SelectDevice(device->Position());
}

void TForm1::ChannelChange(TJVslider&) {
  channelname->setText(fromWin1252(Channel->Hint()));
}

void TForm1::velocityChange(TJVslider&) {
  Velocityname->setText(
      fromWin1252("Velocity: " + decimal(velocity->Position()) + "+-" + decimal(Velrandom->Position())));
}

void TForm1::modulationChange(TJVslider&) {
  engine().SendShort(controlChange(Channel->Position(), kModulationWheel,
                                   static_cast<std::uint8_t>(modulation->Position())));
}

void TForm1::ToneChange(TJVslider&) {
  engine().SendShort(programChange(Channel->Position(), static_cast<std::uint8_t>(tone->Position())));
}

void TForm1::bendChange(TJVslider&) {
  engine().SendShort(
      pitchBend(Channel->Position(), kBendLowBits, static_cast<std::uint8_t>(bend->Position())));
  statusLine->setText(QString::fromStdString(decimal(bend->Position())));
}

void TForm1::panic1Click() {
  engine().Panic();
}

void TForm1::About1Click() {
  const std::string& caption = RxGradientCaption1->FormCaption();
  const std::string title = "Tastrel";
  if (!caption.empty() && caption.front() == title.front())
    RxGradientCaption1->SetFormCaption(kCreditLine);
  else
    RxGradientCaption1->SetFormCaption(title);
}

void TForm1::Exit1Click() {
  close();
}

void TForm1::showNoSound(const std::string& why) {
  if (!statusLine) return;
  const QString text = QStringLiteral("No sound: ") + fromWin1252(why);
  // The whole text was in the box; the line shows what fits.
  statusLine->setText(
      statusLine->fontMetrics().elidedText(text, Qt::ElideRight, statusLine->contentsRect().width() - 4));
}

// Keys are read from other windows only while the item is on: switched off, the connection that reads them
// closes. They are played and never kept.
void TForm1::AnyWindowKeys1Click(bool on) {
  const QString title = QStringLiteral("Tastrel");
  if (!on) {
    m_anyWindowKeys.reset();
    if (m_keyPreview) m_keyPreview->setListening(false);
    setWindowTitle(title);
    return;
  }
  if (m_anyWindowKeys || !m_keyPreview) return;
  auto sink = [this](const AnyWindowKeys::Key& key) {
    if (m_keyPreview) m_keyPreview->anyWindowKey(key);
  };
  std::string why;
  m_anyWindowKeys = m_collaborators.anyWindowKeys ? m_collaborators.anyWindowKeys(sink, why)
                                                  : startAnyWindowKeys(sink, why);
  if (!m_anyWindowKeys) {
    const QSignalBlocker blocker(AnyWindowKeys1);
    AnyWindowKeys1->setChecked(false);
    throw std::runtime_error(why.empty() ? std::string("Keys from any window cannot be read") : why);
  }
  m_keyPreview->setListening(true);
  setWindowTitle(title + QStringLiteral(" (keys from any window)"));
  statusLine->setText(QStringLiteral("Listening to the keys of every window"));
}

void TForm1::AppHint(const QString& hint) {
  statusLine->setText(hint);
}

}  // namespace tastrel
