// The window on a scaled screen: Qt's scale factor 1.25, 1.5 and 2, and a 192 dpi display (Xft.dpi, or
// QT_FONT_DPI), each in a run of its own on a private X server, against the same run at scale 1. The layout
// keeps its logical sizes; every text fits the control that shows it, no text or control covers another, and
// the screenshot shows the panels' texts whole, inside their frames.
//
// Usage: scaling_tests --screen=NAME [gtest options], NAME one of the keys of kScreens.
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QPixmap>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QStyleOptionComboBox>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/CaptionStrip.h"
#include "app/frmmain.h"
#include "controls/qt/JVslider.h"
#include "keys/VirtualKeys.h"
#include "tests/support/program/WholeProgram.h"
#include "tests/support/qt/ButtonText.h"
#include "tests/support/qt/Controls.h"
#include "tests/support/qt/QtTestApp.h"
#include "tests/support/qt/WindowUnderTest.h"

namespace tastrel::test {
namespace {

struct Screen {
  const char* name;
  const char* scaleFactor;  // QT_SCALE_FACTOR, or null
  int dpi;                  // the X server's resolution, 0 for Xvfb's own
  bool xftDpi;              // the desktop's Xft.dpi resource says the same
  const char* fontDpi;      // QT_FONT_DPI, or null
  double pixelRatio;        // what Qt makes of it
};

const Screen kScreens[] = {
    {"1", nullptr, 0, false, nullptr, 1.0},       {"1.25", "1.25", 0, false, nullptr, 1.25},
    {"1.5", "1.5", 0, false, nullptr, 1.5},       {"2", "2", 0, false, nullptr, 2.0},
    {"xft192", nullptr, 192, true, nullptr, 2.0}, {"fontdpi192", nullptr, 192, false, "192", 2.0},
};

const Screen* g_screen = nullptr;

int ceilOf(double value) {
  return static_cast<int>(std::ceil(value - 1e-6));
}

// Where a widget shows text (or, for a slider, itself), in the window's coordinates.
struct Shown {
  QWidget* widget;
  QRect rect;
  std::string what;
};

class ScalingTest : public ::testing::Test, protected WindowUnderTest {
 protected:
  void SetUp() override {
    midi->devices = {"built-in synthesizer", "midi-monitor:input"};
    open();
    form->show();
    ASSERT_TRUE(waitUntil(
        [&] {
          processEvents();
          return form->windowHandle() && form->windowHandle()->isExposed();
        },
        std::chrono::seconds(10)));
    // A long chord in the status line: Major9th on the highest note key, at the highest octave that has it.
    control<QButtonGroup>(*form, "playmodeItems")->button(8)->setChecked(true);
    std::uint16_t key = vk::Z;
    form->FormKeyDown(key, {});
    form->FormKeyUp(key, {});
    control<TJVslider>(*form, "velocity")->SetPosition(127);
    control<TJVslider>(*form, "Velrandom")->SetPosition(64);
    control<TJVslider>(*form, "Channel")->SetPosition(15);
    processEvents();
  }

  QPoint inWindow(const QWidget* widget, QPoint point) const { return widget->mapTo(form.get(), point); }
  QRect inWindow(const QWidget* widget, QRect rect) const {
    return QRect(inWindow(widget, rect.topLeft()), rect.size());
  }

  // Every visible text of the window and every slider, checking on the way that each text fits its place.
  std::vector<Shown> shownTexts() {
    std::vector<Shown> shown;
    for (QWidget* widget : form->findChildren<QWidget*>()) {
      if (!widget->isVisibleTo(form.get()) || widget->window() != form.get()) continue;
      const QFontMetricsF metrics(widget->font(), widget);
      const std::string name = widget->objectName().toStdString();
      if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (label->text().isEmpty()) continue;
        const QRect room = label->contentsRect();
        // The line's width, and the height of what its glyphs cover.
        const QSize size(ceilOf(metrics.horizontalAdvance(label->text())),
                         ceilOf(metrics.tightBoundingRect(label->text()).height()));
        EXPECT_LE(size.width(), room.width()) << name << ": " << label->text().toStdString();
        EXPECT_LE(size.height(), room.height()) << name;
        shown.push_back(
            {label, inWindow(label, QStyle::alignedRect(Qt::LeftToRight, label->alignment(), size, room)),
             name});
      } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        const QRect room = buttonTextRoom(*button);
        const QString text = shownButtonText(*button);
        const QSize size(ceilOf(metrics.horizontalAdvance(text)), ceilOf(metrics.height()));
        EXPECT_LE(room.left() + size.width(), button->width()) << name;
        EXPECT_LE(size.height(), button->height()) << name;
        const QRect text_rect(room.left(), (button->height() - size.height()) / 2, size.width(),
                              size.height());
        shown.push_back({button, inWindow(button, text_rect), name});
      } else if (auto* list = qobject_cast<QComboBox*>(widget)) {
        QStyleOptionComboBox option;
        option.initFrom(list);
        option.rect = list->rect();
        option.editable = list->isEditable();
        const QRect field =
            list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list);
        for (int i = 0; i < list->count(); ++i)
          EXPECT_LE(ceilOf(metrics.horizontalAdvance(list->itemText(i))), field.width() - 2)
              << name << ": " << list->itemText(i).toStdString();
        EXPECT_LE(ceilOf(metrics.height()), field.height()) << name;
        // The step boxes' frames share their edges, as in the form; their text fields must not.
        shown.push_back({list, inWindow(list, field), name});
      } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.textAlignment = group->alignment();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect title =
            group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
        EXPECT_LE(ceilOf(metrics.horizontalAdvance(group->title())), title.width()) << name;
        EXPECT_TRUE(group->rect().contains(title)) << name;
        shown.push_back({group, inWindow(group, title), name + " title"});
      } else if (auto* slider = qobject_cast<TJVslider*>(widget)) {
        shown.push_back({slider, inWindow(slider, slider->rect()), name});
      } else if (auto* menu = qobject_cast<QMenuBar*>(widget)) {
        for (QAction* action : menu->actions()) {
          const QString text = QString(action->text()).remove(QLatin1Char('&'));
          const QRect place = menu->actionGeometry(action);
          EXPECT_LE(ceilOf(metrics.horizontalAdvance(text)), place.width()) << text.toStdString();
          shown.push_back({menu, inWindow(menu, place), "menu " + text.toStdString()});
        }
      } else if (auto* caption = qobject_cast<CaptionStrip*>(widget)) {
        for (const char* text : {"Tastrel", TForm1::kCreditLine.c_str()})
          EXPECT_LE(ceilOf(metrics.horizontalAdvance(QString::fromLatin1(text))), caption->width()) << text;
      }
    }
    return shown;
  }
};

TEST_F(ScalingTest, TheScreenScalesTheWindowAndKeepsItsLayout) {
  EXPECT_DOUBLE_EQ(form->devicePixelRatioF(), g_screen->pixelRatio);
  // The layout is the same in logical pixels on every screen.
  EXPECT_EQ(control<QWidget>(*form, "client")->size(), QSize(TForm1::kClientWidth, TForm1::kClientHeight));
  EXPECT_EQ(control<QLabel>(*form, "show")->geometry(), QRect(0, 0, 517, 25));
  EXPECT_EQ(control<TJVslider>(*form, "bend")->geometry(), QRect(195, 162, 162, 17));
  EXPECT_EQ(control<QComboBox>(*form, "interval")->geometry(), QRect(445, 148, 66, 19));
  // The whole window fits the screen it is on.
  EXPECT_TRUE(form->screen()->availableGeometry().contains(form->frameGeometry()));
}

TEST_F(ScalingTest, EveryTextFitsItsControlAndNothingCoversAnything) {
  const std::vector<Shown> shown = shownTexts();
  ASSERT_GT(shown.size(), 60u);  // the labels, sliders, play modes, lists and menu entries
  const QRect client(inWindow(control<QWidget>(*form, "client"), QPoint(0, 0)),
                     QSize(TForm1::kClientWidth, TForm1::kClientHeight));
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i].widget != control<QMenuBar>(*form, "MainMenu1")) {
      EXPECT_TRUE(client.contains(shown[i].rect)) << shown[i].what << " leaves the window";
    }
    for (std::size_t j = i + 1; j < shown.size(); ++j) {
      const Shown& a = shown[i];
      const Shown& b = shown[j];
      if (a.widget == b.widget || a.widget->isAncestorOf(b.widget) || b.widget->isAncestorOf(a.widget))
        continue;
      EXPECT_FALSE(a.rect.intersects(b.rect)) << a.what << " and " << b.what << " overlap";
    }
  }
}

// The panels are green text on black: on the screenshot, each one's text lies inside its frame, whole.
TEST_F(ScalingTest, TheScreenshotShowsThePanelTextsWhole) {
  const QPixmap shot = form->screen()->grabWindow(form->winId());
  const double ratio = g_screen->pixelRatio;
  ASSERT_EQ(shot.width(), static_cast<int>(std::lround(form->width() * ratio)));
  QDir().mkpath(QStringLiteral("screens"));
  shot.save(QStringLiteral("screens/window-%1.png").arg(QString::fromLatin1(g_screen->name)));
  const QImage image = shot.toImage();
  for (const char* name : {"show", "devname", "channelname", "Velocityname"}) {
    SCOPED_TRACE(name);
    const QLabel* panel = control<QLabel>(*form, name);
    const QRect inside = inWindow(panel, panel->contentsRect());
    const QRect pixels(static_cast<int>(std::ceil(inside.left() * ratio)),
                       static_cast<int>(std::ceil(inside.top() * ratio)),
                       static_cast<int>(std::floor(inside.width() * ratio)),
                       static_cast<int>(std::floor(inside.height() * ratio)));
    QRect text;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
      for (int x = pixels.left(); x <= pixels.right(); ++x) {
        const QColor colour = image.pixelColor(x, y);
        if (colour.green() > 24 && colour.red() < 48 && colour.blue() < 48) text |= QRect(x, y, 1, 1);
      }
    ASSERT_FALSE(text.isEmpty()) << "no text on the screenshot";
    // All of the glyphs' ink is there: as wide and as high as the font says (smoothing and the hinting at the
    // device's size aside, 2 pixels and 2 %), so the frame cuts nothing off.
    const QRectF ink = QFontMetricsF(panel->font(), panel).tightBoundingRect(panel->text().trimmed());
    const auto whole = [](double logical, double scale) { return std::floor(logical * scale * 0.98) - 2; };
    EXPECT_GE(text.width(), whole(ink.width(), ratio)) << panel->text().toStdString();
    EXPECT_GE(text.height(), whole(ink.height(), ratio)) << panel->text().toStdString();
  }
}

}  // namespace
}  // namespace tastrel::test

int main(int argc, char** argv) {
  using namespace tastrel::test;
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the cases needs no screen.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--screen=", 9) == 0)
      for (const Screen& screen : kScreens)
        if (std::strcmp(argv[i] + 9, screen.name) == 0) g_screen = &screen;
  if (!g_screen) {
    std::fprintf(stderr, "usage: scaling_tests --screen=1|1.25|1.5|2|xft192|fontdpi192\n");
    return 2;
  }
  for (const char* variable :
       {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_FONT_DPI", "QT_ENABLE_HIGHDPI_SCALING",
        "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_USE_PHYSICAL_DPI"})
    ::unsetenv(variable);
  // Room for the window at twice its size.
  Xvfb xvfb(XvfbScreen{"2560x1600x24", g_screen->dpi});
  // A desktop set to that resolution says so in the resource database, as `xrdb` writes it. The connection
  // stays open: the server forgets its properties when its last client goes.
  std::unique_ptr<XClient> resources;
  if (g_screen->xftDpi) {
    resources = std::make_unique<XClient>(xvfb.display());
    resources->setResources("Xft.dpi:\t" + std::to_string(g_screen->dpi) + "\n");
  }
  if (g_screen->scaleFactor) ::setenv("QT_SCALE_FACTOR", g_screen->scaleFactor, 1);
  if (g_screen->fontDpi) ::setenv("QT_FONT_DPI", g_screen->fontDpi, 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  testApplication();
  return RUN_ALL_TESTS();
}
