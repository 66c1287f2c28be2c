// The window's sliders, labels, hints, status line and menu commands.
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QMenuBar>
#include <QRadioButton>
#include <QStyle>
#include <QTest>
#include <QToolTip>

#include <stdexcept>

#include "app/CaptionStrip.h"
#include "app/HintTracker.h"
#include "arpeggiator/qt/SuperTimer.h"
#include "controls/qt/JVslider.h"
#include "engine/Tastrel.h"
#include "tests/app/WindowFixture.h"
#include "tests/support/qt/Controls.h"

namespace tastrel::test {
namespace {

TEST_F(WindowTest, ControlsSitAtTheirPlacesWithTheirRangesAndStartValues) {
  open();
  struct Case {
    TJVslider* slider;
    QRect geometry;
    int max;
    int position;
    int positionDefault;
    int largeChange;
  };
  const Case cases[] = {
      {control<TJVslider>(*form, "device"), {196, 31, 162, 18}, 1, 0, 0, 16},
      {control<TJVslider>(*form, "Channel"), {196, 52, 162, 17}, 15, 0, 0, 1},
      {control<TJVslider>(*form, "velocity"), {196, 71, 162, 17}, 127, 90, 0, 16},
      {control<TJVslider>(*form, "Velrandom"), {195, 92, 162, 18}, 64, 20, 10, 16},
      {control<TJVslider>(*form, "modulation"), {195, 119, 162, 17}, 127, 0, 0, 16},
      {control<TJVslider>(*form, "tone"), {195, 140, 162, 17}, 127, 0, 0, 16},
      {control<TJVslider>(*form, "bend"), {195, 162, 162, 17}, 127, 64, 64, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slider->objectName().toStdString());
    EXPECT_EQ(c.slider->geometry(), c.geometry);
    EXPECT_EQ(c.slider->Min(), 0);
    EXPECT_EQ(c.slider->Max(), c.max);
    EXPECT_EQ(c.slider->Position(), c.position);
    EXPECT_EQ(c.slider->PositionDefault(), c.positionDefault);
    EXPECT_EQ(c.slider->LargeChange(), c.largeChange);
    EXPECT_EQ(c.slider->SmallChange(), 1);
    EXPECT_EQ(c.slider->CtrlNo(), 0);
    EXPECT_EQ(c.slider->parentWidget(), control<QWidget>(*form, "client"));
  }
  EXPECT_EQ(control<QWidget>(*form, "client")->size(), QSize(517, 354));
  EXPECT_EQ(control<QLabel>(*form, "show")->geometry(), QRect(0, 0, 517, 25));
  EXPECT_NO_THROW(control<QLabel>(*form, "show"));  // the status line's form name
  EXPECT_EQ(control<QLabel>(*form, "devname")->geometry(), QRect(2, 32, 176, 17));
  EXPECT_EQ(control<QLabel>(*form, "channelname")->geometry(), QRect(2, 53, 176, 17));
  EXPECT_EQ(control<QLabel>(*form, "Velocityname")->geometry(), QRect(2, 72, 176, 17));
  EXPECT_EQ(control<QGroupBox>(*form, "playmode")->geometry(), QRect(360, 30, 156, 147));
  EXPECT_EQ(control<QComboBox>(*form, "interval")->geometry(), QRect(445, 148, 66, 19));
  EXPECT_EQ(control<QLabel>(*form, "Label4")->pos(), QPoint(77, 96));
  EXPECT_EQ(control<QLabel>(*form, "Label3")->text().toStdString(), "Pitch Bend");
  EXPECT_EQ(control<QLabel>(*form, "channelname")->text().toStdString(), " channel 1");
  EXPECT_EQ(control<QButtonGroup>(*form, "playmodeItems")->checkedId(), 0);
  EXPECT_EQ(control<QButtonGroup>(*form, "playmodeItems")->buttons().size(), 11);
  EXPECT_EQ(control<QButtonGroup>(*form, "playmodeItems")->button(10)->text().toStdString(), "Interval");
  EXPECT_EQ(control<QComboBox>(*form, "interval")->count(), 7);
  EXPECT_EQ(control<QComboBox>(*form, "interval")->itemText(6).toStdString(), "8th");
  EXPECT_EQ(form->windowTitle().toStdString(), "Tastrel");
  EXPECT_FALSE(form->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  const QList<QAction*> bar = control<QMenuBar>(*form, "MainMenu1")->actions();
  ASSERT_EQ(bar.size(), 4);
  EXPECT_EQ(bar[0]->text().toStdString(), "&File");
  EXPECT_EQ(bar[1], control<QAction>(*form, "panic1"));
  EXPECT_EQ(bar[2], control<QAction>(*form, "About1"));
  EXPECT_EQ(bar[3], control<QAction>(*form, "Exit1"));
  EXPECT_EQ(control<QAction>(*form, "panic1")->statusTip().toStdString(), "Send All Sound Off");
}

// Tests reach the controls by their form names only; a name that is missing or names another kind of control
// fails the test instead of handing it a null pointer.
TEST_F(WindowTest, ControlsAreFoundByTheirFormNamesAndAWrongNameFails) {
  open();
  EXPECT_NO_THROW(control<TJVslider>(*form, "device"));
  EXPECT_NO_THROW(control<QButtonGroup>(*form, "playmodeItems"));
  EXPECT_NO_THROW(control<TSuperTimer>(*form, "timer1"));
  EXPECT_THROW(control<TJVslider>(*form, "Device"), std::logic_error);
  EXPECT_THROW(control<QLabel>(*form, "device"), std::logic_error);
  QLabel twin(control<QWidget>(*form, "client"));
  twin.setObjectName(QStringLiteral("devname"));
  EXPECT_THROW(control<QLabel>(*form, "devname"), std::logic_error);
}

// The window opens in the middle of the screen at a size that cannot change; once the user has moved it, it
// stays where it was put when shown again.
TEST_F(WindowTest, OpensCentredAtAFixedSizeAndKeepsAPlaceTheUserGaveIt) {
  open();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  const QRect screen = form->screen()->availableGeometry();
  const QPoint offCentre = form->frameGeometry().center() - screen.center();
  EXPECT_LE(offCentre.manhattanLength(), 2) << offCentre.x() << ", " << offCentre.y();
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  EXPECT_EQ(form->width(), TForm1::kClientWidth);

  form->move(form->pos() - QPoint(30, 20));
  const QPoint moved = form->pos();
  form->hide();
  form->show();
  EXPECT_EQ(form->pos(), moved);
}

TEST_F(WindowTest, SlidersCarryTheirInitialHintsUntilTheyMove) {
  open();
  struct Case {
    TJVslider* slider;
    const char* hint;
    int moveTo;
    const char* moved;
  };
  const Case cases[] = {
      {control<TJVslider>(*form, "device"), "Change MIDI output", 1, "Change MIDI output"},
      {control<TJVslider>(*form, "Channel"), "Out of Range", 1, " channel 2"},
      {control<TJVslider>(*form, "velocity"), "90/127", 91, "91/127"},
      {control<TJVslider>(*form, "Velrandom"), "20/64", 21, "21/64"},
      {control<TJVslider>(*form, "modulation"), "0/100", 5, "5/127"},
      {control<TJVslider>(*form, "tone"), "0/100", 5, "5/127"},
      {control<TJVslider>(*form, "bend"), "MID", 60, "L4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slider->objectName().toStdString());
    EXPECT_EQ(c.slider->Hint(), c.hint);
    EXPECT_EQ(c.slider->toolTip().toStdString(), c.hint);
    c.slider->SetPosition(c.moveTo);
    EXPECT_EQ(c.slider->Hint(), c.moved);
  }
  EXPECT_EQ(control<QLabel>(*form, "channelname")->text().toStdString(), " channel 2");
  EXPECT_TRUE(errors.messages.empty());
}

TEST_F(WindowTest, ControllerSlidersSendOnTheCurrentChannel) {
  open();
  control<TJVslider>(*form, "Channel")->SetPosition(9);
  newMessages();
  control<TJVslider>(*form, "tone")->SetPosition(5);
  control<TJVslider>(*form, "modulation")->SetPosition(100);
  control<TJVslider>(*form, "Channel")->SetPosition(0);
  control<TJVslider>(*form, "bend")->SetPosition(0);
  control<TJVslider>(*form, "bend")->SetPosition(64);
  EXPECT_EQ(newMessages(), (std::vector<ShortMessage>{msg(0xC9, 5, 0), msg(0xB9, 1, 100), msg(0xE0, 127, 0),
                                                      msg(0xE0, 127, 64)}));
  EXPECT_EQ(control<QLabel>(*form, "show")->text().toStdString(), "64");
}

TEST_F(WindowTest, EnterOnBendAndToneReturnsThemToTheirDefaultsAndSends) {
  open();
  form->show();
  control<TJVslider>(*form, "bend")->SetPosition(100);
  control<TJVslider>(*form, "tone")->SetPosition(7);
  newMessages();
  control<TJVslider>(*form, "bend")->setFocus();
  tap(x11::Return, Qt::Key_Return);
  control<TJVslider>(*form, "tone")->setFocus();
  tap(x11::Return, Qt::Key_Return);
  EXPECT_EQ(newMessages(), (std::vector<ShortMessage>{msg(0xE0, 127, 64), msg(0xC0, 0, 0)}));
}

TEST_F(WindowTest, AFailedBendShowsTheErrorAndTheStatusLineSaysWhy) {
  open();
  control<TJVslider>(*form, "bend")->SetPosition(70);
  midi->refuseSend = midi->sendCalls + 1;
  midi->refuseText = "Refused";
  form->show();
  // A click on the right arrow: a user action, whose error the slider reports.
  QTest::mouseClick(control<TJVslider>(*form, "bend"), Qt::LeftButton, {},
                    QPoint(control<TJVslider>(*form, "bend")->width() - 4,
                           control<TJVslider>(*form, "bend")->height() / 2));
  EXPECT_EQ(control<TJVslider>(*form, "bend")->Position(), 71);
  // The bend's own text never came; the line says why.
  EXPECT_EQ(control<QLabel>(*form, "show")->text().toStdString(), "No sound: Refused");
  EXPECT_EQ(errors.messages, (std::vector<std::string>{"Refused"}));
}

TEST_F(WindowTest, PanicSendsAllSoundOffOnAllSixteenChannels) {
  open();
  newMessages();
  control<QAction>(*form, "panic1")->trigger();
  std::vector<ShortMessage> expected;
  for (std::uint8_t ch = 0; ch < 16; ++ch)
    expected.push_back(msg(static_cast<std::uint8_t>(0xB0 + ch), 120, 0));
  EXPECT_EQ(newMessages(), expected);
}

TEST_F(WindowTest, AboutSwapsThePaintedCaptionAndBack) {
  open();
  EXPECT_EQ(control<CaptionStrip>(*form, "RxGradientCaption1")->FormCaption(), "Tastrel");
  control<QAction>(*form, "About1")->trigger();
  EXPECT_EQ(control<CaptionStrip>(*form, "RxGradientCaption1")->FormCaption().rfind("version 3", 0), 0u);
  EXPECT_EQ(form->windowTitle().toStdString(), "Tastrel");
  control<QAction>(*form, "About1")->trigger();
  EXPECT_EQ(control<CaptionStrip>(*form, "RxGradientCaption1")->FormCaption(), "Tastrel");
}

TEST_F(WindowTest, ExitClosesTheWindow) {
  open();
  form->show();
  ASSERT_TRUE(form->isVisible());
  control<QAction>(*form, "Exit1")->trigger();
  EXPECT_FALSE(form->isVisible());
}

TEST_F(WindowTest, TheStatusLineFollowsTheHintUnderThePointer) {
  open();
  form->show();
  const auto pointAt = [](QWidget* widget) {
    QCursor::setPos(widget->mapToGlobal(widget->rect().center()));
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(widget, &enter);
  };
  pointAt(control<TJVslider>(*form, "velocity"));
  EXPECT_EQ(control<QLabel>(*form, "show")->text().toStdString(), "90/127");
  // A hint that changes under a pointer at rest shows at once.
  control<TJVslider>(*form, "velocity")->SetPosition(95);
  processEvents();
  EXPECT_EQ(control<QLabel>(*form, "show")->text().toStdString(), "95/127");
  // A key press writes over it; the hint comes back only when it changes.
  tap(x11::Q, Qt::Key_Q);
  EXPECT_EQ(control<QLabel>(*form, "show")->text().toStdString().substr(0, 4), "C4  ");
  pointAt(control<TJVslider>(*form, "Channel"));
  EXPECT_EQ(control<QLabel>(*form, "show")->text().toStdString(), "Out of Range");
  pointAt(control<QLabel>(*form, "Label1"));
  EXPECT_EQ(control<QLabel>(*form, "show")->text().toStdString(), "");
  pointAt(control<TJVslider>(*form, "device"));
  EXPECT_EQ(control<QLabel>(*form, "show")->text().toStdString(), "Change MIDI output");
  // Dragging the bend slider under the pointer: the handler's number first, then the slider's value text.
  pointAt(control<TJVslider>(*form, "bend"));
  EXPECT_EQ(control<QLabel>(*form, "show")->text().toStdString(), "MID");
  control<TJVslider>(*form, "bend")->SetPosition(70);
  EXPECT_EQ(control<QLabel>(*form, "show")->text().toStdString(), "70");
  processEvents();
  EXPECT_EQ(control<QLabel>(*form, "show")->text().toStdString(), "R6");
}

TEST_F(WindowTest, AHighlightedMenuEntryShowsItsHint) {
  open();
  form->show();
  emit control<QMenuBar>(*form, "MainMenu1")->hovered(control<QAction>(*form, "panic1"));
  EXPECT_EQ(control<QLabel>(*form, "show")->text().toStdString(), "Send All Sound Off");
  emit control<QMenuBar>(*form, "MainMenu1")->hovered(control<QAction>(*form, "About1"));
  EXPECT_EQ(control<QLabel>(*form, "show")->text().toStdString(), "");
}

TEST_F(WindowTest, TooltipsShowAtOnceAndThePlayModeHasTheFocus) {
  open();
  form->show();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  EXPECT_EQ(QApplication::focusWidget(), control<QButtonGroup>(*form, "playmodeItems")->button(0));
  EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 0);
  const QPoint centre = control<TJVslider>(*form, "velocity")->rect().center();
  QHelpEvent help(QEvent::ToolTip, centre, control<TJVslider>(*form, "velocity")->mapToGlobal(centre));
  QCoreApplication::sendEvent(control<TJVslider>(*form, "velocity"), &help);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text().toStdString(), "90/127");
  QToolTip::hideText();
}

TEST_F(WindowTest, TabGoesThroughTheControlsInTheirOrderAndLandsOnTheCheckedPlayMode) {
  open();
  form->show();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  const auto tab = [](Qt::Key key) {
    QTest::keyClick(QApplication::focusWidget(), key,
                    key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
    return QApplication::focusWidget();
  };
  ASSERT_EQ(QApplication::focusWidget(), control<QButtonGroup>(*form, "playmodeItems")->button(0));
  const QWidget* order[] = {control<QComboBox>(*form, "interval"),  control<TJVslider>(*form, "device"),
                            control<TJVslider>(*form, "Channel"),   control<TJVslider>(*form, "velocity"),
                            control<TJVslider>(*form, "Velrandom"), control<TJVslider>(*form, "modulation"),
                            control<TJVslider>(*form, "tone"),      control<TJVslider>(*form, "bend"),
                            control<QCheckBox>(*form, "apeg"),      control<QComboBox>(*form, "bpm")};
  for (const QWidget* next : order) EXPECT_EQ(tab(Qt::Key_Tab), next) << next->objectName().toStdString();
  // The radio group is one stop: into it from either side lands on the checked item.
  control<QButtonGroup>(*form, "playmodeItems")->button(7)->setChecked(true);
  control<QComboBox>(*form, "interval")->setFocus(Qt::OtherFocusReason);
  EXPECT_EQ(tab(Qt::Key_Backtab), control<QButtonGroup>(*form, "playmodeItems")->button(7));
  EXPECT_EQ(tab(Qt::Key_Tab), control<QComboBox>(*form, "interval"));
  control<QButtonGroup>(*form, "playmodeItems")->button(2)->setChecked(true);
  // Round the whole chain, through the arpeggiator's controls, back into the group.
  control<TJVslider>(*form, "bend")->setFocus(Qt::OtherFocusReason);
  for (int i = 0;
       i < 100 && QApplication::focusWidget()->parentWidget() != control<QGroupBox>(*form, "playmode"); ++i)
    tab(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), control<QButtonGroup>(*form, "playmodeItems")->button(2));
  EXPECT_EQ(control<QButtonGroup>(*form, "playmodeItems")->checkedId(), 2);
}

TEST(HintTrackerTest, AWidgetWithoutAHintTakesItsNearestParents) {
  testApplication();
  QWidget top;
  auto* middle = new QWidget(&top);
  auto* inner = new QWidget(middle);
  EXPECT_EQ(HintTracker::hintOf(inner).toStdString(), "");
  top.setStatusTip(QStringLiteral("outer"));
  EXPECT_EQ(HintTracker::hintOf(inner).toStdString(), "outer");
  // The status tip is the long part of the hint already: a bar in it is text.
  middle->setStatusTip(QStringLiteral("long|text"));
  EXPECT_EQ(HintTracker::hintOf(inner).toStdString(), "long|text");
  // A hint "short|" has an empty long part: the control has a hint, and it is empty.
  middle->setStatusTip({});
  middle->setToolTip(QStringLiteral("short"));
  EXPECT_EQ(HintTracker::hintOf(inner).toStdString(), "");
  inner->setStatusTip(QStringLiteral("own"));
  EXPECT_EQ(HintTracker::hintOf(inner).toStdString(), "own");
}

TEST_F(WindowTest, OnlyThePartAfterTheFirstBarOfAHintReachesTheStatusLine) {
  open();
  form->show();
  struct Case {
    const char* hint;
    const char* tooltip;
    const char* status;
  };
  const Case cases[] = {
      {"plain", "plain", "plain"}, {"short|long", "short", "long"}, {"a|b|c", "a", "b|c"},
      {"|long", "", "long"},       {"short|", "short", ""},
  };
  control<QGroupBox>(*form, "playmode")->setStatusTip(QStringLiteral("group"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint);
    control<TJVslider>(*form, "velocity")->SetHint(c.hint);
    QCursor::setPos(control<TJVslider>(*form, "velocity")
                        ->mapToGlobal(control<TJVslider>(*form, "velocity")->rect().center()));
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(control<TJVslider>(*form, "velocity"), &enter);
    EXPECT_EQ(control<TJVslider>(*form, "velocity")->toolTip().toStdString(), c.tooltip);
    EXPECT_EQ(control<QLabel>(*form, "show")->text().toStdString(), c.status);
    // Away onto a control with a hint of its own, so that the next case shows even when it repeats a text.
    QCursor::setPos(control<QGroupBox>(*form, "playmode")->mapToGlobal(QPoint(2, 2)));
    QCoreApplication::sendEvent(control<QGroupBox>(*form, "playmode"), &enter);
    EXPECT_EQ(control<QLabel>(*form, "show")->text().toStdString(), "group");
  }
}

}  // namespace
}  // namespace tastrel::test
