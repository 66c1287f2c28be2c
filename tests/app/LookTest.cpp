// The window's look at its fixed sizes: font sizes, and every text fitting the control that shows it.
#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QStyleOptionComboBox>

#include "app/CaptionStrip.h"
#include "controls/qt/JVslider.h"
#include "tests/app/WindowFixture.h"
#include "tests/support/qt/ButtonText.h"
#include "tests/support/qt/Controls.h"

namespace tastrel::test {
namespace {

TEST_F(WindowTest, FontsHaveTheirPixelSizes) {
  open();
  struct Case {
    QWidget* widget;
    int pixels;
  };
  const Case cases[] = {
      {form.get(), 11},
      {control<TJVslider>(*form, "device"), 11},
      {control<QLabel>(*form, "show"), 20},
      {control<QLabel>(*form, "devname"), 12},
      {control<QLabel>(*form, "channelname"), 12},
      {control<QLabel>(*form, "Velocityname"), 12},
      {control<QLabel>(*form, "Label4"), 11},
      {control<QGroupBox>(*form, "playmode"), 9},
      {control<QButtonGroup>(*form, "playmodeItems")->button(10), 9},
      {control<QComboBox>(*form, "interval"), 9},
      {control<CaptionStrip>(*form, "RxGradientCaption1"), 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.widget->objectName().toStdString());
    EXPECT_EQ(c.widget->font().pixelSize(), c.pixels);
  }
  EXPECT_FALSE(control<CaptionStrip>(*form, "RxGradientCaption1")->font().bold());
}

TEST_F(WindowTest, PanelsAndLabelsHaveTheirPlacesTextsAndColours) {
  open();
  for (QLabel* panel : {control<QLabel>(*form, "show"), control<QLabel>(*form, "devname"),
                        control<QLabel>(*form, "channelname"), control<QLabel>(*form, "Velocityname")}) {
    SCOPED_TRACE(panel->objectName().toStdString());
    EXPECT_EQ(panel->palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_EQ(panel->palette().color(QPalette::WindowText), QColor(0x00, 0xFF, 0x00));
    EXPECT_TRUE(panel->autoFillBackground());
    EXPECT_EQ(panel->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(panel->alignment(), Qt::AlignCenter);
    EXPECT_EQ(panel->focusPolicy(), Qt::NoFocus);
  }
  struct Case {
    QLabel* label;
    QPoint place;
    const char* text;
  };
  const Case cases[] = {
      {control<QLabel>(*form, "Label1"), {139, 120}, "Modulation"},
      {control<QLabel>(*form, "Label2"), {139, 141}, "Tone No"},
      {control<QLabel>(*form, "Label3"), {139, 163}, "Pitch Bend"},
      {control<QLabel>(*form, "Label4"), {77, 96}, "Velocity Random Rate"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.label->pos(), c.place) << c.text;
    EXPECT_EQ(c.label->text().toStdString(), c.text);
  }
  EXPECT_EQ(control<QGroupBox>(*form, "playmode")->title().toStdString(), "PlayMode");
  const QList<QAction*> file = control<QMenu>(*form, "File1")->actions();
  ASSERT_EQ(file.size(), 6);
  EXPECT_EQ(file[0], control<QAction>(*form, "LoadArpeg1"));
  EXPECT_EQ(file[1], control<QAction>(*form, "SaveArpeg1"));
  EXPECT_TRUE(file[2]->isSeparator());
  EXPECT_EQ(file[3], control<QAction>(*form, "AnyWindowKeys1"));
  EXPECT_TRUE(file[4]->isSeparator());
  EXPECT_EQ(file[5], control<QAction>(*form, "FollowTransport1"));
  EXPECT_EQ(file[5]->text().toStdString(), "Follow JACK &Transport");
  EXPECT_TRUE(file[5]->isCheckable());
  EXPECT_FALSE(file[5]->isChecked());
  EXPECT_EQ(control<QAction>(*form, "LoadArpeg1")->text().toStdString(), "Load Arpeg..");
  EXPECT_EQ(control<QAction>(*form, "SaveArpeg1")->text().toStdString(), "Save Arpeg..");
  EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  // The painted caption starts black at its left end.
  form->show();
  const QImage caption = control<CaptionStrip>(*form, "RxGradientCaption1")->grab().toImage();
  EXPECT_EQ(QColor(caption.pixel(0, caption.height() - 1)), QColor(Qt::black));
  EXPECT_NE(QColor(caption.pixel(caption.width() - 1, caption.height() - 1)), QColor(Qt::black));
}

TEST_F(WindowTest, EveryEntryOfEveryDropDownListFitsItsTextField) {
  open();
  const QList<QComboBox*> lists = form->findChildren<QComboBox*>();
  ASSERT_GE(lists.size(), 2 + 32);  // interval, the tempo and the 32 step boxes
  for (QComboBox* list : lists) {
    SCOPED_TRACE(list->objectName().toStdString());
    ASSERT_GT(list->count(), 0);
    QStyleOptionComboBox option;
    option.initFrom(list);
    option.rect = list->rect();
    option.editable = list->isEditable();
    const QRect field =
        list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list);
    const QRect arrow =
        list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, list);
    EXPECT_LE(field.right(), arrow.left());
    // The label is drawn one pixel in from each side of the field.
    for (int i = 0; i < list->count(); ++i)
      ASSERT_LE(list->fontMetrics().horizontalAdvance(list->itemText(i)), field.width() - 2)
          << list->itemText(i).toStdString();
  }
}

TEST_F(WindowTest, LabelsEndBeforeTheSlidersAndChoicesFitTheirPlaces) {
  open();
  struct Case {
    QLabel* label;
    TJVslider* beside;
  };
  const Case cases[] = {
      {control<QLabel>(*form, "Label4"), control<TJVslider>(*form, "Velrandom")},
      {control<QLabel>(*form, "Label1"), control<TJVslider>(*form, "modulation")},
      {control<QLabel>(*form, "Label2"), control<TJVslider>(*form, "tone")},
      {control<QLabel>(*form, "Label3"), control<TJVslider>(*form, "bend")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label->text().toStdString());
    EXPECT_LE(c.label->x() + c.label->fontMetrics().horizontalAdvance(c.label->text()), c.beside->x());
  }
  for (QAbstractButton* button : form->findChildren<QAbstractButton*>()) {
    if (!qobject_cast<QRadioButton*>(button) && !qobject_cast<QCheckBox*>(button)) continue;
    SCOPED_TRACE(button->text().toStdString());
    const QRect contents = buttonTextRoom(*button);
    const QString shown = shownButtonText(*button);
    EXPECT_LE(contents.left() + button->fontMetrics().horizontalAdvance(shown), button->width());
  }
  // The longest texts that the window writes into the channel and velocity panels fit them.
  control<TJVslider>(*form, "Channel")->SetPosition(15);
  control<TJVslider>(*form, "velocity")->SetPosition(127);
  control<TJVslider>(*form, "Velrandom")->SetPosition(64);
  for (QLabel* panel : {control<QLabel>(*form, "channelname"), control<QLabel>(*form, "Velocityname")}) {
    SCOPED_TRACE(panel->objectName().toStdString());
    EXPECT_LE(panel->fontMetrics().horizontalAdvance(panel->text()), panel->contentsRect().width());
  }
}

// "Follow JACK Transport" is read from the settings at start-up and written back at exit; a file without the
// key starts with it off.
TEST_F(WindowTest, FollowingTheTransportIsAStoredChoice) {
  for (const char* stored : {"", "1", "0", "junk"}) {
    SCOPED_TRACE(stored);
    settings = std::make_shared<MemorySettings>();
    if (*stored) settings->set("setup", "FollowTransport", stored);
    open();
    QAction* follow = control<QAction>(*form, "FollowTransport1");
    const bool on = std::string(stored) == "1";
    EXPECT_EQ(follow->isChecked(), on);
    follow->trigger();
    close();
    EXPECT_EQ(settings->get("setup", "FollowTransport"), on ? "0" : "1");
  }
}

}  // namespace
}  // namespace tastrel::test
